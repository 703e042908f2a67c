// Entry point of the desktop launcher.
#include "main/app_settings.hpp"
#include "main/shell_setup.hpp"
#include "platform/os/process.hpp"
#include "provision/install_relay.hpp"

#ifdef _WIN32
#include <objbase.h>

#include "platform/win32/shortcut.hpp"

namespace {

// The installer has the program write its own Start-menu shortcut, which
// then carries the AppUserModelID its window takes.
constexpr std::string_view SHORTCUT_FLAG = "--write-shortcut";

int write_own_shortcut(const std::string& shortcut) {
    using namespace sp;
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const auto program = os::own_executable();
    return program && os::write_shortcut(os::path_from_utf8(shortcut), *program, std::string(PRODUCT_NAME),
                                            std::string(APP_IDENTIFIER)) ? 0 : 1;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    using namespace sp;
    os::restrict_library_search();
    os::reset_child_signal();
    os::ensure_standard_streams();
    // Before any thread: it forks.
    os::watch_groups_after_death();
    const std::vector<std::string> arguments = os::program_arguments(argc, argv);
    if (arguments.size() > 1 && arguments[1] == INSTALL_RELAY_FLAG) return run_install_relay(arguments);
#ifdef _WIN32
    if (arguments.size() == 3 && arguments[1] == SHORTCUT_FLAG) return write_own_shortcut(arguments[2]);
#endif
    shell::prepare_process();
    shell::AppConfig config = app_config();
    ProvisionSettings settings = shipped_provision_settings();
    settings.installer_relay = os::own_executable();
    Startup startup{launcher_app(settings), settings.layout, nullptr};
    // Finding and starting the engine costs it an interpreter's start; begun
    // now, that overlaps the toolkit's and the web view's own start.
    // Without a thread now, setup tries again and stops the program if it
    // cannot either.
    (void)start_bootstrap(startup);
    const int code = shell::run(
        config, [&startup, &config] { return setup_shell(startup, config); },
        [&startup](shell::RunEvent event) { handle_run_event(startup, event); });
    // The engine is stopped and the logs written; detached workers may still
    // run, so no static object may be destroyed under them.
    os::end_process(code);
}
