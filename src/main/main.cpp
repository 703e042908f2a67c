// Entry point of the desktop launcher.
#include "main/app_settings.hpp"
#include "main/shell_setup.hpp"
#include "platform/os.hpp"
#include "provision/bootstrap.hpp"

int main() {
    using namespace sp;
    shell::AppConfig config = app_config();
    auto app = std::make_shared<App>();
    if (auto roaming = os::roaming_data_dir()) app->data_dir = *roaming / APP_IDENTIFIER;
    ProvisionSettings provision = shipped_provision_settings();
    app->bootstrap = [provision](const WindowHandle& window, const AppHandle& app) {
        bootstrap_engine(window, app, provision);
    };
    return shell::run(
        config, [app, &config] { return setup_shell(app, config); },
        [app](shell::RunEvent event) { handle_run_event(app, event); });
}
