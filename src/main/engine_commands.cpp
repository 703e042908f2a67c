/*
 * Carries out the commands that reload, restart or reinstall the engine, or change where it is
 * installed from and to. A changed setting goes through keep_setting first, and a fresh start
 * follows only once it is saved; a failure ends in a note on the page. Fresh starts go through
 * start_over_for, which tells the user when start_over declines. Nothing here asks for
 * confirmation: that has to happen before these functions are called.
 */
#include "main/engine_commands.hpp"

#include <optional>
#include <vector>

#include "page/page_messaging.hpp"
#include "page/texts.hpp"
#include "platform/os/loopback.hpp"
#include "provision/install_folder.hpp"
#include "provision/install_source.hpp"
#include "platform/os/text.hpp"
#include "runtime/restart.hpp"

namespace sp {

// Gives back the shown address, path and query included, only if it is the engine's own page. Port
// 0 stands for no engine and matches nothing.
std::optional<std::string> engine_page_address(const std::optional<std::string>& shown, std::uint16_t engine_port) {
    if (!shown || engine_port == 0) return std::nullopt;
    const std::optional<shell::Url> url = shell::parse_url(*shown);
    // Host and port are compared as text: with engine_port 8188 the parsed port must be exactly
    // "8188", so another local server's page is refused.
    if (!url || url->scheme != "http" || url->host != os::LOOPBACK_ADDRESS || url->port != std::to_string(engine_port))
        return std::nullopt;
    return *shown;
}

void reload_command(const WindowHandle& window, const AppHandle& app) {
    // Reloading the page helps only while an engine is there to answer; in any other state the
    // command becomes a restart.
    if (!std::holds_alternative<Running>(child_status(app->engine)))
        return restart_engine(window, app, texts::NOT_RUNNING, "user reload, no engine running: restart");
    log_event(app->logs.get(), "user reload: the page reloads");
    reload_page(window);
}

void restart_command(const WindowHandle& window, const AppHandle& app) {
    restart_engine(window, app, texts::RESTARTING, "user restart");
}

namespace {

// A start from scratch a user asked for: carried out, or the user told why
// not; either way one line in the log.
void start_over_for(const WindowHandle& window, const AppHandle& app, std::string_view what, StartIntent intent = {}) {
    if (!start_over(window, app, intent, what)) show_note(window, texts::NOT_DONE_WHILE_RESTARTING);
}

}  // namespace

void upgrade_command(const WindowHandle& window, const AppHandle& app) {
    start_over_for(window, app, "user retry of the upgrade");
}

void reinstall_command(const WindowHandle& window, const AppHandle& app) {
    start_over_for(window, app, "user reinstall", StartIntent{true});
}

void reinstall_again_command(const WindowHandle& window, const AppHandle& app) {
    // The same intent as reinstall_command; only the reason passed along differs, which keeps a
    // retry apart from a first request.
    start_over_for(window, app, "user retry of the reinstall", StartIntent{true});
}

// The unused parameter keeps the signature that the command table's function pointers share.
void close_notice_command(const WindowHandle& window, const AppHandle&) { take_notice_back(window); }

namespace {

// Sets `key = value` in the user's settings, logged as `what`; false, with
// the user told why, when the file could not be written.
bool keep_setting(const WindowHandle& window, const AppHandle& app, std::string_view key, std::string_view value,
                  std::string_view what) {
    const std::string setting = std::string(what) + " " + std::string(value);
    // Having no settings file counts as a failed save, so the user is told in that case too.
    const SettingsSave saved = app->settings_file ? save_setting(*app->settings_file, key, value) : SettingsSave::Failed;
    if (saved == SettingsSave::Saved) {
        log_event(app->logs.get(), std::string(what) + " set to " + std::string(value));
        return true;
    }
    // Without a path the note falls back to the bare file name.
    const std::string file = app->settings_file ? os::utf8_from_path(*app->settings_file) : std::string(INSTALL_SETTINGS_FILE);
    if (saved == SettingsSave::TooLarge) {
        log_event(app->logs.get(), setting + " not saved: settings.ini is larger than 1 MiB");
        show_note(window, texts::settings_too_large(file));
    } else {
        log_event(app->logs.get(), setting + " could not be saved");
        show_note(window, texts::settings_not_saved(file));
    }
    return false;
}

}  // namespace

bool keep_install_source(const WindowHandle& window, const AppHandle& app, bool mirror) {
    if (!keep_setting(window, app, "source", mirror ? "mirror" : "official", "install source")) return false;
    // Changed only after the save succeeded, so a failed write leaves the flag at the source used
    // so far.
    app->mirror_in_use = mirror;
    return true;
}

void install_into(const WindowHandle& window, const AppHandle& app, const std::string& folder) {
    // Checked before anything is written: a refused folder leaves the settings and the engine
    // untouched, and the refusal itself is the note's text.
    if (auto refusal = install_folder_refusal(folder)) {
        log_event(app->logs.get(), "install folder refused: " + *refusal);
        return show_note(window, *refusal);
    }
    if (keep_setting(window, app, "install_folder", folder, "install folder")) start_over_for(window, app, "user chose the install folder");
}

void retry_mirror_command(const WindowHandle& window, const AppHandle& app) {
    // Unlike the change to the official source, this starts over even while an engine is running.
    if (keep_install_source(window, app, true)) start_over_for(window, app, "user retry with the mirrors");
}

void use_official_command(const WindowHandle& window, const AppHandle& app) {
    if (!keep_install_source(window, app, false)) return;
    // A running engine stays; the next install uses the official hosts.
    if (std::holds_alternative<Running>(child_status(app->engine))) return show_note(window, texts::NOW_OFFICIAL);
    // Reached only when no engine is running, typically after a failed install, so the saved
    // source is tried at once.
    start_over_for(window, app, "user retry from the official hosts");
}

}  // namespace sp
