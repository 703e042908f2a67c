#include "main/shell_setup.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "diagnostics/collect.hpp"
#include "main/app_settings.hpp"
#include "main/commands.hpp"
#include "main/downloads.hpp"
#include "main/page_policy.hpp"
#include "page/texts.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "provision/bootstrap.hpp"
#include "provision/locate.hpp"
#include "runtime/launch.hpp"
#include "runtime/loopback.hpp"
#include "runtime/machine_state.hpp"
#include "runtime/page_trouble.hpp"
#include "runtime/renderer_fallback.hpp"

namespace sp {

bool start_detached(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

namespace {

// More than any line the launcher writes; a longer file is not its own.
constexpr std::size_t WINDOW_PLACE_FILE_LIMIT = 128;

// Runs the command on a thread of its own against the current main window.
void spawn_command(const AppHandle& app, Command command) {
    WindowHandle window = shell::find_window(MAIN_WINDOW);
    if (!window) return;
    // Without a thread the command is dropped; the user can ask again.
    (void)start_detached([window, app, command] { command(window, app); });
}

// Says what an action came to, over whichever of our pages is shown.
void tell_on_page(std::string_view text) { show_note(shell::find_window(MAIN_WINDOW), text); }

// With the logs turned off (no folder could be made) there is nothing to open.
void open_logs_folder(const AppHandle& app) {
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
void copy_diagnostics(const AppHandle& app) {
    (void)start_detached([app] {
        log_event(app->logs.get(), "diagnostics copied");
        if (app->logs) flush_logs(*app->logs, LOG_FLUSH_UI_LIMIT);
        const std::string report =
            diagnostics_report(collect_diagnostics(*app, std::string(PRODUCT_VERSION) + BUILD_KIND), home_dir(process_env()));
        std::optional<std::filesystem::path> saved;
        if (app->logs)
            if (auto file = app->logs->dir / os::path_from_utf8(DIAGNOSTICS_FILE); os::write_file(file, report)) saved = file;
        shell::copy_text(report);
        tell_on_page(saved ? texts::diagnostics_copied(os::utf8_from_path(*saved))
                           : std::string(texts::DIAGNOSTICS_COPIED_NOT_SAVED));
    });
}

// The engine's page in the default browser; a built-in page is never handed out.
void open_in_browser(const AppHandle& app) {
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
void reinstall_engine(const AppHandle& app) {
    shell::confirm(MAIN_WINDOW, texts::reinstall_question(ENGINE_PIN), std::string(texts::REINSTALL),
                   [app] { spawn_command(app, reinstall_command); });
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

// The chosen folder is checked and kept off the UI thread.
void choose_install_folder(const AppHandle& app) {
    shell::choose_folder(MAIN_WINDOW, std::string(texts::INSTALL_FOLDER_TITLE), std::string(texts::INSTALL_HERE),
                         [app](std::optional<std::string> folder) {
                             if (!folder) return log_event(app->logs.get(), "install folder chooser cancelled");
                             (void)start_detached([app, folder = *folder] {
                                 install_into(shell::find_window(MAIN_WINDOW), app, folder);
                             });
                         });
}

// The commands carried out on the UI thread, from the menu and from links;
// false for any other id.
bool ui_command(const AppHandle& app, std::string_view id) {
    if (id == LOGS_COMMAND) open_logs_folder(app);
    else if (id == DIAGNOSTICS_COMMAND) copy_diagnostics(app);
    else if (id == OPEN_IN_BROWSER_COMMAND) open_in_browser(app);
    else if (id == REINSTALL_COMMAND) reinstall_engine(app);
    else if (id == RETRY_MIRROR_COMMAND) change_source(app, true);
    else if (id == USE_OFFICIAL_COMMAND) change_source(app, false);
    else if (id == CHOOSE_FOLDER_COMMAND) choose_install_folder(app);
    else return false;
    return true;
}

void handle_menu_event(const AppHandle& app, std::string_view id) {
    if (ui_command(app, id)) return;
    if (Command command = command_named(id)) spawn_command(app, command);
}

}  // namespace

AppHandle launcher_app(const ProvisionSettings& provision) {
    // Before the toolkit and any thread start: the web view's network process
    // and every child inherit the environment.
    // The browser or file manager opened for the user gets the user's own.
    auto outside_environment = exclude_loopback_from_proxies();
    // WebKitGTK's; no Windows system has the driver's file.
    const bool dmabuf_off = dmabuf_renderer_to_turn_off(NVIDIA_DRIVER_FILE, os::env_raw(DMABUF_RENDERER_OFF));
    if (dmabuf_off) {
        (void)os::set_env(DMABUF_RENDERER_OFF, "1");
        outside_environment.emplace_back(DMABUF_RENDERER_OFF, std::nullopt);
    }
    shell::set_outside_environment(std::move(outside_environment));

    auto app = std::make_shared<App>();
    const std::filesystem::path identifier = os::path_from_utf8(APP_IDENTIFIER);
    if (auto machine = os::machine_data_dir()) app->data_dir = *machine / identifier;
    // Earlier versions kept it in the roaming folder, which a roaming profile
    // carries to other machines.
    if (auto roaming = os::roaming_data_dir(); roaming && app->data_dir && *roaming / identifier != *app->data_dir)
        move_machine_state(*roaming / identifier, *app->data_dir);
    if (auto config = os::config_dir())
        app->settings_file = *config / os::path_from_utf8(APP_IDENTIFIER) / os::path_from_utf8(INSTALL_SETTINGS_FILE);
    app->mirror_in_use = load_install_source(app->settings_file, provision.mirror_defaults).mirror;
    if (auto logs = logs_folder(APP_IDENTIFIER)) app->logs = open_logs(*logs);
    // A page's link to another site that the desktop could not open.
    shell::on_outside_failure([logs = app->logs](const std::string& uri, const std::string& failure) {
        log_event(logs.get(), "a page's link could not be opened in the browser: " + failure);
        tell_on_page(texts::browser_not_opened(failure, uri));
    });
    if (auto state = os::state_data_dir())
        app->place_file = *state / os::path_from_utf8(APP_IDENTIFIER) / os::path_from_utf8(WINDOW_PLACE_FILE);
    log_event(app->logs.get(), "start " + std::string(PRODUCT_NAME) + " " + std::string(PRODUCT_VERSION) + " on " +
                                   os::system_description());
    log_event(app->logs.get(), "loopback added to no_proxy and NO_PROXY");
    if (dmabuf_off)
        log_event(app->logs.get(), "NVIDIA driver loaded: " + std::string(DMABUF_RENDERER_OFF) +
                                       "=1 against a blank window");
    // A start that fails before the window leaves its reason where users look.
    // Its engine may already run: the bootstrap starts before the window.
    shell::on_fatal([weak = std::weak_ptr<App>(app), logs = app->logs](std::string_view message) {
        if (auto app = weak.lock()) end_engine_for_exit(*app);
        if (!logs) return;
        log_event(logs.get(), "fatal: " + std::string(message));
        flush_logs(*logs, LOG_FLUSH_EXIT_LIMIT);
    });
    app->bootstrap = [provision](const WindowHandle& window, const AppHandle& app, const StartIntent& intent) {
        bootstrap_engine(window, app, provision, intent);
    };
    app->find_uv_exe = [] { return find_uv_exe(); };
    return app;
}

os::Result<void> setup_shell(const AppHandle& app, const shell::AppConfig& config) {
    shell::install_menu(engine_menu([app] { return app->mirror_in_use.load(); }),
                        [app](std::string_view id) { handle_menu_event(app, id); });

    const shell::WindowSettings* settings = nullptr;
    for (const auto& window : config.windows) {
        if (window.label == MAIN_WINDOW) {
            settings = &window;
            break;
        }
    }
    if (settings == nullptr) shell::fatal("main window config");
    shell::WindowSettings placed = *settings;
    if (app->place_file) {
        const std::filesystem::path file = *app->place_file;
        // Anything but one well-formed line leaves the window at its default.
        if (auto text = os::read_small_file(file, WINDOW_PLACE_FILE_LIMIT)) placed.place = shell::parse_window_place(*text);
        placed.place_left = [file](const shell::WindowPlace& place) {
            (void)os::create_private_folders(file.parent_path());
            (void)os::write_file(file, shell::window_place_text(place));
        };
    }

    auto policy = std::make_shared<PagePolicy>();
    policy->app = app;
    auto downloads = std::make_shared<DownloadNotes>();
    policy->run_command = [app, downloads](std::string_view id) {
        if (!ui_command(app, id) && !download_command(app, *downloads, id))
            if (Command command = command_named(id)) spawn_command(app, command);
    };
    auto created = shell::create_window(
        placed, [policy](const shell::Url& url, const shell::Requester& from) { return on_navigation(*policy, url, from); },
        [policy](const shell::Url& target, const shell::Requester& from) { return on_new_window(*policy, target, from); },
        [app](const shell::PageTrouble& trouble) { return handle_page_trouble(*app, trouble); },
        [policy](const shell::PermissionRequest& request) { return on_permission(*policy, request); },
        [app, downloads](const shell::DownloadReport& report) { on_download(*app, *downloads, report); });
    if (!created) return created.error();
    WindowHandle window = *created;
    app->web_view = shell::web_view_description();
    log_event(app->logs.get(), "web view " + app->web_view);

    // Before the window can show anything, a missing thread ends the program.
    if (!app->give_main_window && !start_bootstrap(app)) return os::Error{0, "cannot start the bootstrap thread"};
    // Given once, and not kept: the window's hooks hold the application.
    std::exchange(app->give_main_window, nullptr)(window);
    return {};
}

bool start_bootstrap(const AppHandle& app) {
    shell::WindowToCome window = shell::window_to_come();
    if (!start_detached([handle = window.handle, app] {
            if (app->bootstrap) app->bootstrap(handle, app, StartIntent{});
        }))
        return false;
    app->give_main_window = std::move(window.give);
    return true;
}

void handle_run_event(const AppHandle& app, shell::RunEvent event) {
    if (event != shell::RunEvent::Exit) return;
    // The launch's own threads then end quietly, as after a restart, instead
    // of reporting the engine they lost.
    end_engine_for_exit(*app);
    // A bootstrap still waiting for a window that never came ends quietly.
    if (app->give_main_window) app->give_main_window(nullptr);
    log_event(app->logs.get(), "exit");
    if (app->logs) flush_logs(*app->logs, LOG_FLUSH_EXIT_LIMIT);
}

}  // namespace sp
