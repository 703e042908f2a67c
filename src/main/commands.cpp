#include "main/commands.hpp"

#include <optional>
#include <vector>

#include "page/page_messaging.hpp"
#include "page/texts.hpp"
#include "platform/os/loopback.hpp"
#include "provision/install_source.hpp"
#include "runtime/launch.hpp"

namespace sp {

std::vector<shell::Submenu> engine_menu() {
    return {{std::string(texts::ENGINE_MENU),
             {{"reload", std::string(texts::RELOAD), "CmdOrCtrl+R"},
              {"restart", std::string(texts::RESTART), "CmdOrCtrl+Shift+R"},
              {"", "", ""},
              {std::string(OPEN_IN_BROWSER_COMMAND), std::string(texts::OPEN_IN_BROWSER), ""},
              {std::string(DIAGNOSTICS_COMMAND), std::string(texts::COPY_DIAGNOSTICS), ""},
              {std::string(REINSTALL_COMMAND), std::string(texts::REINSTALL_ENGINE), ""},
              {"", "", ""},
              {"retry-mirror", std::string(texts::RETRY_WITH_MIRROR), ""},
              {"use-official", std::string(texts::USE_OFFICIAL_SOURCE), ""},
              {"", "", ""},
              {std::string(LOGS_COMMAND), std::string(texts::OPEN_LOGS), ""}}}};
}

// Byte-exact: "RESTART" or "reload " are not commands.
Command command_named(std::string_view id) {
    if (id == "reload") return reload_command;
    if (id == "restart") return restart_command;
    if (id == "upgrade") return upgrade_command;
    if (id == "close-notice") return close_notice_command;
    if (id == "retry-mirror") return retry_mirror_command;
    if (id == "use-official") return use_official_command;
    return nullptr;
}

std::optional<std::string> engine_page_address(const std::optional<std::string>& shown, std::uint16_t engine_port) {
    if (!shown || engine_port == 0) return std::nullopt;
    const std::optional<shell::Url> url = shell::parse_url(*shown);
    if (!url || url->scheme != "http" || url->host != os::LOOPBACK_ADDRESS || url->port != std::to_string(engine_port))
        return std::nullopt;
    return *shown;
}

void reload_command(const WindowHandle& window, const AppHandle& app) {
    log_event(app->logs.get(), "user reload");
    if (std::holds_alternative<Running>(child_status(app->engine)))
        reload_page(window);
    else
        restart_engine(window, app, texts::NOT_RUNNING);
}

void restart_command(const WindowHandle& window, const AppHandle& app) {
    log_event(app->logs.get(), "user restart");
    restart_engine(window, app, texts::RESTARTING);
}

void upgrade_command(const WindowHandle& window, const AppHandle& app) {
    log_event(app->logs.get(), "user retry of the upgrade");
    start_over(window, app);
}

void reinstall_command(const WindowHandle& window, const AppHandle& app) {
    log_event(app->logs.get(), "user reinstall");
    app->reinstall_asked = true;
    start_over(window, app);
}

void close_notice_command(const WindowHandle& window, const AppHandle&) { take_notice_back(window); }

namespace {

// Kept for every later install; false when it could not be.
bool keep_install_source(const AppHandle& app, bool mirror) {
    const char* name = mirror ? "mirror" : "official";
    if (app->settings_file && save_install_source(*app->settings_file, mirror)) {
        log_event(app->logs.get(), std::string("install source set to ") + name);
        return true;
    }
    log_event(app->logs.get(), std::string("install source ") + name + " could not be saved");
    return false;
}

}  // namespace

void retry_mirror_command(const WindowHandle& window, const AppHandle& app) {
    (void)keep_install_source(app, true);
    start_over(window, app);
}

void use_official_command(const WindowHandle& window, const AppHandle& app) {
    (void)keep_install_source(app, false);
    // A running engine stays; the next install uses the official hosts.
    if (!std::holds_alternative<Running>(child_status(app->engine))) start_over(window, app);
}

}  // namespace sp
