#include "main/shell_setup.hpp"

#include <utility>

#include "main/app_settings.hpp"
#include "main/commands.hpp"
#include "main/downloads.hpp"
#include "main/loopback.hpp"
#include "main/machine_state.hpp"
#include "main/page_policy.hpp"
#include "main/page_trouble.hpp"
#include "main/renderer_fallback.hpp"
#include "page/texts.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "provision/bootstrap.hpp"
#include "provision/locate.hpp"
#include "runtime/launch.hpp"

namespace sp {

namespace {

// More than any line the launcher writes; a longer file is not its own.
constexpr std::size_t WINDOW_PLACE_FILE_LIMIT = 128;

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
    app->find_uv_exe = [layout = provision.layout] { return find_uv_exe(layout); };
    return app;
}

os::Result<void> setup_shell(Startup& startup, const shell::AppConfig& config) {
    const AppHandle& app = startup.app;
    const auto commands =
        std::make_shared<CommandContext>(CommandContext{app, startup.layout, std::make_shared<DownloadNotes>()});
    shell::install_menu(engine_menu([app] { return app->mirror_in_use.load(); }),
                        [commands](std::string_view id) {
                            if (auto command = command_named(id)) run_command(*commands, *command);
                        });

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
    policy->run_command = [commands](CommandId id) { run_command(*commands, id); };
    auto created = shell::create_window(
        placed, [policy](const shell::Url& url, const shell::Requester& from) { return on_navigation(*policy, url, from); },
        [policy](const shell::Url& target, const shell::Requester& from) { return on_new_window(*policy, target, from); },
        [policy](const shell::PageTrouble& trouble) {
            return handle_page_trouble(*policy->app, policy->last_page_reload, trouble);
        },
        [policy](const shell::PermissionRequest& request) { return on_permission(*policy, request); },
        [app, downloads = commands->downloads](const shell::DownloadReport& report) { on_download(*app, *downloads, report); });
    if (!created) return created.error();
    WindowHandle window = *created;
    app->web_view = shell::web_view_description();
    log_event(app->logs.get(), "web view " + app->web_view);

    // Before the window can show anything, a missing thread ends the program.
    if (!startup.give_main_window && !start_bootstrap(startup)) return os::Error{0, "cannot start the bootstrap thread"};
    // Given once, and not kept: the window's hooks hold the application.
    std::exchange(startup.give_main_window, nullptr)(window);
    return {};
}

bool start_bootstrap(Startup& startup) {
    shell::WindowToCome window = shell::window_to_come();
    if (!start_detached([handle = window.handle, app = startup.app] {
            if (app->bootstrap) app->bootstrap(handle, app, StartIntent{});
        }))
        return false;
    startup.give_main_window = std::move(window.give);
    return true;
}

void handle_run_event(Startup& startup, shell::RunEvent event) {
    if (event != shell::RunEvent::Exit) return;
    const AppHandle& app = startup.app;
    // The launch's own threads then end quietly, as after a restart, instead
    // of reporting the engine they lost.
    end_engine_for_exit(*app);
    // A bootstrap still waiting for a window that never came ends quietly.
    if (startup.give_main_window) startup.give_main_window(nullptr);
    log_event(app->logs.get(), "exit");
    if (app->logs) flush_logs(*app->logs, LOG_FLUSH_EXIT_LIMIT);
}

}  // namespace sp
