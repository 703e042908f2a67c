// Entry point of the desktop launcher.
#include "main/app_settings.hpp"
#include "main/shell_setup.hpp"

int main() {
    using namespace sp;
    os::restrict_library_search();
    os::ensure_standard_streams();
    shell::AppConfig config = app_config();
    AppHandle app = launcher_app(shipped_provision_settings());
    return shell::run(
        config, [app, &config] { return setup_shell(app, config); },
        [app](shell::RunEvent event) { handle_run_event(app, event); });
}
