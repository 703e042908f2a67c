#include "main/commands.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "diagnostics/collect.hpp"
#include "main/app_settings.hpp"
#include "page/page_messaging.hpp"
#include "page/texts.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "provision/install.hpp"
#include "provision/locate.hpp"
#include "runtime/launch.hpp"

namespace sp {

bool start_detached(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void tell_on_page(std::string_view text) { show_note(shell::find_window(MAIN_WINDOW), text); }

namespace {

// Runs the command on a thread of its own against the current main window.
void spawn_command(const AppHandle& app, Command command) {
    WindowHandle window = shell::find_window(MAIN_WINDOW);
    if (!window) return;
    // Without a thread the command is dropped; the user can ask again.
    (void)start_detached([window, app, command] { command(window, app); });
}

// With the logs turned off (no folder could be made) there is nothing to open.
void open_logs_folder(const CommandContext& context) {
    const AppHandle& app = context.app;
    if (!app->logs) return;
    flush_logs(*app->logs, LOG_FLUSH_UI_LIMIT);
    const std::string folder = os::utf8_from_path(app->logs->dir);
    shell::open_path(app->logs->dir, [app, folder](std::optional<std::string> failure) {
        if (!failure) return log_event(app->logs.get(), "logs folder opened");
        log_event(app->logs.get(), "the logs folder could not be opened: " + *failure);
        tell_on_page(texts::folder_not_opened(*failure, folder));
    });
}

#ifdef NDEBUG
constexpr const char* BUILD_KIND = " (release build)";
#else
constexpr const char* BUILD_KIND = " (debug build)";
#endif

// Off the UI thread: the report runs uv and reads the logs.
void copy_diagnostics(const CommandContext& context) {
    (void)start_detached([app = context.app, layout = context.layout] {
        log_event(app->logs.get(), "diagnostics copied");
        if (app->logs) flush_logs(*app->logs, LOG_FLUSH_UI_LIMIT);
        const std::string report =
            diagnostics_report(collect_diagnostics(*app, layout, std::string(PRODUCT_VERSION) + BUILD_KIND), home_dir(process_env()));
        std::optional<std::filesystem::path> saved;
        if (app->logs)
            if (auto file = app->logs->dir / os::path_from_utf8(DIAGNOSTICS_FILE); os::write_file(file, report)) saved = file;
        shell::copy_text(report);
        tell_on_page(saved ? texts::diagnostics_copied(os::utf8_from_path(*saved))
                           : std::string(texts::DIAGNOSTICS_COPIED_NOT_SAVED));
    });
}

// The engine's page in the default browser; a built-in page is never handed out.
void open_in_browser(const CommandContext& context) {
    const AppHandle& app = context.app;
    auto address = engine_page_address(shell::shown_address(MAIN_WINDOW), app->engine.port.load());
    if (!address) {
        log_event(app->logs.get(), "no engine page to open in the browser");
        shell::tell(MAIN_WINDOW, std::string(texts::NO_ENGINE_PAGE));
        return;
    }
    // The address stays out of the log: its path and query may be the user's.
    shell::open_outside(*address, [app, address = *address](std::optional<std::string> failure) {
        if (!failure) return log_event(app->logs.get(), "engine page opened in the browser");
        log_event(app->logs.get(), "the browser could not be opened: " + *failure);
        tell_on_page(texts::browser_not_opened(*failure, address));
    });
}

// Asked once; the engine stops and is installed anew off the UI thread.
void ask_reinstall(const CommandContext& context) {
    shell::confirm(MAIN_WINDOW, texts::reinstall_question(ENGINE_PIN), std::string(texts::REINSTALL),
                   [app = context.app] { spawn_command(app, reinstall_command); });
}

// A change of the install source while the engine's page shows (a healthy
// engine) is asked first; from a failure screen it is the retry asked for.
void change_source(const AppHandle& app, bool mirror) {
    const Command command = mirror ? retry_mirror_command : use_official_command;
    if (!engine_page_address(shell::shown_address(MAIN_WINDOW), app->engine.port.load()))
        return spawn_command(app, command);
    shell::confirm(MAIN_WINDOW, std::string(mirror ? texts::MIRROR_QUESTION : texts::OFFICIAL_QUESTION),
                   std::string(mirror ? texts::RETRY_WITH_MIRROR : texts::USE_OFFICIAL_SOURCE),
                   [app, command] { spawn_command(app, command); });
}
void ask_retry_mirror(const CommandContext& context) { change_source(context.app, true); }
void ask_use_official(const CommandContext& context) { change_source(context.app, false); }

// The chosen folder is checked and kept off the UI thread.
void choose_install_folder(const CommandContext& context) {
    shell::choose_folder(MAIN_WINDOW, std::string(texts::INSTALL_FOLDER_TITLE), std::string(texts::INSTALL_HERE),
                         [app = context.app](std::optional<std::string> folder) {
                             if (!folder) return log_event(app->logs.get(), "install folder chooser cancelled");
                             (void)start_detached([app, folder = *folder] {
                                 install_into(shell::find_window(MAIN_WINDOW), app, folder);
                             });
                         });
}

void open_for_user(const AppHandle& app, const std::filesystem::path& path) {
    shell::open_path(path, [app, where = os::utf8_from_path(path)](std::optional<std::string> failure) {
        if (!failure) return;
        log_event(app->logs.get(), "a download could not be opened: " + *failure);
        tell_on_page(texts::download_not_opened(*failure, where));
    });
}
void open_download(const CommandContext& context) {
    if (context.downloads && context.downloads->last_file) open_for_user(context.app, *context.downloads->last_file);
}
void open_download_folder(const CommandContext& context) {
    if (context.downloads && context.downloads->last_file)
        open_for_user(context.app, context.downloads->last_file->parent_path());
}

// Which install source a menu item stands for: marked while it is in use.
enum class SourceMark { None, Mirror, Official };

struct CommandEntry {
    CommandId id;
    // Exactly one: carried out on the UI thread, or on a thread of its own.
    void (*on_ui)(const CommandContext&);
    Command on_worker;
    std::string_view menu_label;  // "": not in the menu
    std::string_view accelerator;
    int menu_group = 0;  // a separator between groups
    SourceMark mark = SourceMark::None;
};

// The menu's items in its order, then the commands only pages give.
const CommandEntry COMMANDS[] = {
    {CommandId::Reload, nullptr, reload_command, texts::RELOAD, "CmdOrCtrl+R", 1},
    {CommandId::Restart, nullptr, restart_command, texts::RESTART, "CmdOrCtrl+Shift+R", 1},
    {CommandId::OpenInBrowser, open_in_browser, nullptr, texts::OPEN_IN_BROWSER, "", 2},
    {CommandId::CopyDiagnostics, copy_diagnostics, nullptr, texts::COPY_DIAGNOSTICS, "", 2},
    {CommandId::Reinstall, ask_reinstall, nullptr, texts::REINSTALL_ENGINE, "", 2},
    {CommandId::RetryMirror, ask_retry_mirror, nullptr, texts::RETRY_WITH_MIRROR, "", 3, SourceMark::Mirror},
    {CommandId::UseOfficial, ask_use_official, nullptr, texts::USE_OFFICIAL_SOURCE, "", 3, SourceMark::Official},
    {CommandId::OpenLogs, open_logs_folder, nullptr, texts::OPEN_LOGS, "", 4},
    {CommandId::Upgrade, nullptr, upgrade_command, "", ""},
    {CommandId::ReinstallAgain, nullptr, reinstall_again_command, "", ""},
    {CommandId::CloseNotice, nullptr, close_notice_command, "", ""},
    {CommandId::ChooseInstallFolder, choose_install_folder, nullptr, "", ""},
    {CommandId::OpenDownload, open_download, nullptr, "", ""},
    {CommandId::OpenDownloadFolder, open_download_folder, nullptr, "", ""},
};

std::function<bool()> marked_while(SourceMark mark, const std::function<bool()>& mirror_in_use) {
    if (!mirror_in_use || mark == SourceMark::None) return nullptr;
    if (mark == SourceMark::Mirror) return mirror_in_use;
    return [mirror_in_use] { return !mirror_in_use(); };
}

}  // namespace

std::vector<shell::Submenu> engine_menu(std::function<bool()> mirror_in_use) {
    shell::Submenu menu{std::string(texts::ENGINE_MENU), {}};
    int group = 0;
    for (const CommandEntry& entry : COMMANDS) {
        if (entry.menu_label.empty()) continue;
        if (group != 0 && entry.menu_group != group) menu.items.push_back({"", "", ""});
        group = entry.menu_group;
        menu.items.push_back({std::string(command_id_text(entry.id)), std::string(entry.menu_label),
                              std::string(entry.accelerator), marked_while(entry.mark, mirror_in_use)});
    }
    return {std::move(menu)};
}

void run_command(const CommandContext& context, CommandId id) {
    for (const CommandEntry& entry : COMMANDS) {
        if (entry.id != id) continue;
        if (entry.on_ui) entry.on_ui(context);
        else spawn_command(context.app, entry.on_worker);
        return;
    }
}

}  // namespace sp
