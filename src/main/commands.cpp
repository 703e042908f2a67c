#include "main/commands.hpp"

#include "main/app_settings.hpp"
#include "main/shell_setup.hpp"
#include "page/page_messaging.hpp"
#include "runtime/supervise.hpp"

namespace sp {

std::vector<shell::Submenu> engine_menu() {
    return {{"引擎",
             {{"reload", "重新加载", "CmdOrCtrl+R"},
              {"restart", "重启引擎", "CmdOrCtrl+Shift+R"}}}};
}

namespace {

// Byte-exact: "RESTART" or "reload " are not commands.
Command command_named(std::string_view id) {
    if (id == "reload") return reload_command;
    if (id == "restart") return restart_command;
    return nullptr;
}

}  // namespace

void handle_menu_event(const AppHandle& app, std::string_view id) {
    if (Command command = command_named(id)) spawn_command(app, command);
}

shell::Navigation handle_navigation(const AppHandle& app, const shell::Url& url) {
    if (url.scheme != "tandor") return shell::Navigation::Allow;
    if (url.host)
        if (Command command = command_named(*url.host)) spawn_command(app, command);
    return shell::Navigation::Deny;
}

void spawn_command(const AppHandle& app, Command command) {
    WindowHandle window = shell::find_window(MAIN_WINDOW);
    if (!window) return;
    // Without a thread the command is dropped; the user can ask again.
    (void)start_detached([window, app, command] { command(window, app); });
}

void reload_command(const WindowHandle& window, const AppHandle& app) {
    if (std::holds_alternative<Running>(child_status(app->engine)))
        reload_page(window);
    else
        restart_engine(window, app, NOT_RUNNING_MESSAGE);
}

void restart_command(const WindowHandle& window, const AppHandle& app) {
    restart_engine(window, app, RESTART_MESSAGE);
}

}  // namespace sp
