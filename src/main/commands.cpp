#include "main/commands.hpp"

#include "page/page_messaging.hpp"
#include "runtime/supervise.hpp"

namespace sp {

std::vector<shell::Submenu> engine_menu() {
    return {{"引擎",
             {{"reload", "重新加载", "CmdOrCtrl+R"},
              {"restart", "重启引擎", "CmdOrCtrl+Shift+R"}}}};
}

// Byte-exact: "RESTART" or "reload " are not commands.
Command command_named(std::string_view id) {
    if (id == "reload") return reload_command;
    if (id == "restart") return restart_command;
    return nullptr;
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
