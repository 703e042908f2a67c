// Entry point of the desktop launcher.
#include "main/app_settings.hpp"
#include "main/shell_setup.hpp"
#include "platform/os/process.hpp"
#include "provision/install_relay.hpp"

int main(int argc, char** argv) {
    using namespace sp;
    os::restrict_library_search();
    os::reset_child_signal();
    os::ensure_standard_streams();
    // Before any thread: it forks.
    os::watch_groups_after_death();
    const std::vector<std::string> arguments = os::program_arguments(argc, argv);
    if (arguments.size() > 1 && arguments[1] == INSTALL_RELAY_FLAG) return run_install_relay(arguments);
    shell::prepare_process();
    shell::AppConfig config = app_config();
    ProvisionSettings settings = shipped_provision_settings();
    settings.installer_relay = os::own_executable();
    AppHandle app = launcher_app(settings);
    // Finding and starting the engine costs it an interpreter's start; begun
    // now, that overlaps the toolkit's and the web view's own start.
    // Without a thread now, setup tries again and stops the program if it
    // cannot either.
    (void)start_bootstrap(app);
    const int code = shell::run(
        config, [app, &config] { return setup_shell(app, config); },
        [app](shell::RunEvent event) { handle_run_event(app, event); });
    // The engine is stopped and the logs written; detached workers may still
    // run, so no static object may be destroyed under them.
    os::end_process(code);
}
