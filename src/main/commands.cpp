#include "main/commands.hpp"

#include <cctype>

#include "page/page_messaging.hpp"
#include "runtime/supervise.hpp"

namespace sp {

std::vector<shell::Submenu> engine_menu() {
    return {{"引擎",
             {{"reload", "重新加载", "CmdOrCtrl+R"},
              {"restart", "重启引擎", "CmdOrCtrl+Shift+R"},
              {"", "", ""},
              {std::string(LOGS_COMMAND), "打开日志文件夹", ""}}}};
}

// Byte-exact: "RESTART" or "reload " are not commands.
Command command_named(std::string_view id) {
    if (id == "reload") return reload_command;
    if (id == "restart") return restart_command;
    return nullptr;
}

namespace {

// 127.0.0.0/8, localhost and [::1]: addresses of this machine.
bool loopback_host(std::string host) {
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    return host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

shell::NewWindow new_window_action(const shell::Url& target, const std::optional<shell::Url>& shown) {
    if ((target.scheme != "http" && target.scheme != "https") || !target.host || target.host->empty())
        return shell::NewWindow::Refuse;
    if (!loopback_host(*target.host)) return shell::NewWindow::OpenOutside;
    // The one window stays on the engine: only its own origin loads there.
    bool engine_origin = shown && shown->host == "127.0.0.1" && shown->scheme == target.scheme &&
                         shown->host == target.host && shown->port == target.port;
    return engine_origin ? shell::NewWindow::LoadHere : shell::NewWindow::Refuse;
}

void reload_command(const WindowHandle& window, const AppHandle& app) {
    log_event(app->logs.get(), "user reload");
    if (std::holds_alternative<Running>(child_status(app->engine)))
        reload_page(window);
    else
        restart_engine(window, app, NOT_RUNNING_MESSAGE);
}

void restart_command(const WindowHandle& window, const AppHandle& app) {
    log_event(app->logs.get(), "user restart");
    restart_engine(window, app, RESTART_MESSAGE);
}

}  // namespace sp
