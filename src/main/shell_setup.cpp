#include "main/shell_setup.hpp"

#include <system_error>
#include <thread>

#include "main/app_settings.hpp"
#include "main/commands.hpp"

namespace sp {

void start_detached(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        shell::fatal(std::string("cannot start a thread: ") + error.what());
    }
}

std::optional<std::string> setup_shell(const AppHandle& app, const shell::AppConfig& config) {
    if (auto error = shell::install_menu(engine_menu(), [app](std::string_view id) {
            handle_menu_event(app, id);
        }))
        return error;

    const shell::WindowSettings* settings = nullptr;
    for (const auto& window : config.windows) {
        if (window.label == MAIN_WINDOW) {
            settings = &window;
            break;
        }
    }
    if (settings == nullptr) shell::fatal("main window config");

    auto created = shell::create_window(
        *settings, [app](const shell::Url& url) { return handle_navigation(app, url); });
    if (auto* error = std::get_if<std::string>(&created)) return *error;
    WindowHandle window = std::get<WindowHandle>(created);

    start_detached([window, app] {
        if (app->bootstrap) app->bootstrap(window, app);
    });
    return std::nullopt;
}

void handle_run_event(const AppHandle& app, shell::RunEvent event) {
    if (event == shell::RunEvent::Exit) stop_child(app->engine, StopWait::No);
}

}  // namespace sp
