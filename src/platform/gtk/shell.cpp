// The shell on GTK 3 and WebKitGTK: the run loop, the window and its handle.
// The page is web_view.cpp's, the menu bar menu.cpp's.
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/gtk/css.hpp"
#include "platform/gtk/shell_state.hpp"
#include "platform/shell_testing.hpp"

// After the toolkit's own headers, which say which backends it has.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace sp::shell {

namespace gtk {

ShellState& shell_state() {
    static ShellState state;
    return state;
}

}  // namespace gtk

using namespace gtk;

bool post_to_ui(std::function<void()> work) {
    ShellState& shell = shell_state();
    if (std::this_thread::get_id() == shell.ui_thread) {
        work();
        return true;
    }
    if (!shell.loop_running) return false;
    using Work = std::function<void()>;
    guint id = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
    return id != 0;
}

namespace {

// The web view's container gets the page colour too, so no light frame shows
// before the first paint; the menu bar keeps the system theme.
void apply_background(GtkWidget* widget, Rgba color) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, background_css_rule(color).c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

void apply_icon(GtkWidget* window) {
    const AppConfig& config = *shell_state().config;
    int size = config.window_icon_size;
    if (size <= 0 || config.window_icon_rgba.size() != static_cast<std::size_t>(size * size * 4))
        return;
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(
        reinterpret_cast<const guchar*>(config.window_icon_rgba.data()), GDK_COLORSPACE_RGB, TRUE,
        8, size, size, size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
}

// The place goes out once, at the window's end or the loop's.
void report_place(WindowState& state) {
    if (auto report = std::exchange(state.place_left, nullptr); report && state.place.width > 0) report(state.place);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    GdkWindow* window = gtk_widget_get_window(widget);
    const auto flags = window ? gdk_window_get_state(window) : GdkWindowState{};
    if (flags & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED))
        return FALSE;
    gtk_window_get_position(GTK_WINDOW(widget), &state->place.x, &state->place.y);
    gtk_window_get_size(GTK_WINDOW(widget), &state->place.width, &state->place.height);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
        state->place.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

// The screens' work areas now.
std::vector<ScreenArea> screen_areas() {
    std::vector<ScreenArea> areas;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0, n = display ? gdk_display_get_n_monitors(display) : 0; i < n; ++i) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        areas.push_back({area.x, area.y, area.width, area.height});
    }
    return areas;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* raw = static_cast<WindowState*>(data);
    report_place(*raw);
    raw->alive = false;
    if (raw->page) raw->page->open = false;
    raw->view = nullptr;
    raw->window = nullptr;
    if (shell_state().windows.remove(raw)) gtk_main_quit();
}

}  // namespace

std::string background_css_rule(Rgba color) {
    // Whole numbers only: printf's "%f" would follow the user's locale and
    // write "1,000" where CSS needs "1.000".
    int thousandths = (color.alpha * 1000 + 127) / 255;
    char rule[96];
    std::snprintf(rule, sizeof rule, "* { background-color: rgba(%d,%d,%d,%d.%03d); }", color.red,
                  color.green, color.blue, thousandths / 1000, thousandths % 1000);
    return rule;
}

namespace {

// The desktop's startup-notification id. GTK reads and unsets it while it
// starts, which would race with the threads that already read the
// environment; so it is taken first and handed over once GTK runs.
std::optional<std::string>& startup_id() {
    static std::optional<std::string> id;
    return id;
}

void hand_over_startup_id() {
    const auto& id = startup_id();
    if (!id || id->empty() || !g_utf8_validate(id->data(), static_cast<gssize>(id->size()), nullptr)) return;
    GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, id->c_str());
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, id->c_str());
#endif
}

}  // namespace

void prepare_process() {
    static bool prepared = false;  // once per process, as a test may run twice
    if (prepared) return;
    prepared = true;
    // The locale is set here, not by GTK while the engine's thread already
    // formats system messages.
    std::setlocale(LC_ALL, "");
    gtk_disable_setlocale();
    if (const char* id = g_getenv("DESKTOP_STARTUP_ID")) startup_id() = id;
    g_unsetenv("DESKTOP_STARTUP_ID");
    // Logging out or Ctrl+C in a terminal ends the loop like closing the
    // window, so the exit handler still stops the engine.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_CONTINUE;
        }, nullptr);
    // GLib does not watch SIGQUIT (Ctrl+\ in a terminal); it comes through a
    // pipe to the same end.
    static int quit_pipe[2] = {-1, -1};
    if (::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action{};
        action.sa_handler = [](int) {
            const char byte = 1;
            (void)!::write(quit_pipe[1], &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGQUIT, &action, nullptr);
        g_unix_fd_add(quit_pipe[0], G_IO_IN, [](int fd, GIOCondition, gpointer) -> gboolean {
            char bytes[16];
            while (::read(fd, bytes, sizeof bytes) > 0) {
            }
            gtk_main_quit();
            return G_SOURCE_CONTINUE;
        }, nullptr);
    }
}

int run(const AppConfig& config, std::function<std::optional<std::string>()> setup,
        std::function<void(RunEvent)> on_run_event) {
    ShellState& shell = shell_state();
    shell.config = &config;
    shell.asset_origin = config.asset_host + "://app/";
    keep_identity(config);
    shell.ui_thread = std::this_thread::get_id();
    static bool initialised = false;  // the toolkit is set up once per process
    if (!initialised) {
        prepare_process();
        if (!gtk_init_check(nullptr, nullptr))
            fatal("building the application failed: cannot open a display");
        // A display that goes away (the X server ended, the window killed by
        // the window manager) ends the program as a fatal error does: the
        // engine stopped and the log written, not the toolkit's bare exit.
        if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
            XSetIOErrorHandler([](Display*) -> int {
                fatal("lost the connection to the display");
            });
        hand_over_startup_id();
        g_set_application_name(config.name.c_str());
        gtk_window_set_default_icon_name(config.identifier.c_str());
        shell.context = make_web_context(config);
        initialised = true;
    }

    struct Start {
        std::function<std::optional<std::string>()> setup;
        std::function<void(RunEvent)> on_run_event;
    };
    auto* start = new Start{std::move(setup), on_run_event};
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Start*>(data);
            if (s->on_run_event) s->on_run_event(RunEvent::Ready);
            if (auto error = s->setup()) fatal(*error);
            return G_SOURCE_REMOVE;
        },
        start, [](gpointer data) { delete static_cast<Start*>(data); });

    shell.loop_running = true;
    gtk_main();
    shell.loop_running = false;
    for (const auto& state : shell.windows.all()) report_place(*state);
    shell.windows.end_all();
    if (on_run_event) on_run_event(RunEvent::Exit);
    return 0;
}

std::variant<WindowHandle, std::string> create_window(const WindowSettings& settings, NavigationHook hook,
                                                      NewWindowHook new_window, PageTroubleHook trouble) {
    auto state = std::make_shared<WindowState>();
    state->label = settings.label;
    state->hook = std::move(hook);
    state->new_window = std::move(new_window);
    state->start_page = shell_state().asset_origin + settings.start_page;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) return std::string("cannot create the window");
    state->window = window;
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    apply_icon(window);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), state.get());
    shell_state().windows.add(state);

    // The page starts loading first: the web view's processes start while
    // the menu bar is built, instead of after it.
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(shell_state().context));
    state->view = view;
    WebKitSettings* web_settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(web_settings, TRUE);
    // WebKitGTK binds no zoom keys of its own, so `zoom_hotkeys` off needs
    // nothing here; the menu binds only the launcher's own accelerators.
    GdkRGBA background{settings.background.red / 255.0, settings.background.green / 255.0,
                       settings.background.blue / 255.0, settings.background.alpha / 255.0};
    webkit_web_view_set_background_color(view, &background);
    attach_web_view(state, std::move(trouble));

    GtkAccelGroup* accel_group = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accel_group);
    g_object_unref(accel_group);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkWidget* menu_bar = build_menu_bar(state, accel_group);
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    // The inner size is the page's area; the menu bar comes on top of it.
    gtk_widget_show_all(menu_bar);
    int menu_height = 0;
    gtk_widget_get_preferred_height(menu_bar, nullptr, &menu_height);
    const bool placed = settings.place && place_reachable(*settings.place, screen_areas());
    if (placed) {
        gtk_window_set_default_size(GTK_WINDOW(window), std::max(settings.place->width, settings.min_width),
                                    std::max(settings.place->height, settings.min_height + menu_height));
        gtk_window_move(GTK_WINDOW(window), settings.place->x, settings.place->y);
        if (settings.place->maximized) gtk_window_maximize(GTK_WINDOW(window));
    } else {
        gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height + menu_height);
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }
    state->place_left = settings.place_left;
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), state.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), state.get());

    // The web view area must not shrink below the minimum inner size.
    gtk_widget_set_size_request(GTK_WIDGET(view), settings.min_width, settings.min_height);
    apply_background(GTK_WIDGET(view), settings.background);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return make_window_handle(state->page);
}

namespace {

EnvironmentValues& outside_environment() {
    static EnvironmentValues values;
    return values;
}

}  // namespace

void set_outside_environment(EnvironmentValues values) { outside_environment() = std::move(values); }

void open_outside(const std::string& uri) {
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const auto& [name, value] : outside_environment()) {
        if (value) g_app_launch_context_setenv(context, name.c_str(), value->c_str());
        else g_app_launch_context_unsetenv(context, name.c_str());
    }
    g_app_info_launch_default_for_uri_async(uri.c_str(), context, nullptr, nullptr, nullptr);
    g_object_unref(context);
}

void open_folder(const std::filesystem::path& folder) {
    if (gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr)) {
        open_outside(uri);
        g_free(uri);
    }
}

bool copy_text(std::string text) {
    return post_to_ui([text = std::move(text)] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
        // A clipboard manager, where the desktop runs one, keeps it after exit.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        gtk_clipboard_store(clipboard);
    });
}

std::string web_view_description() {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
}

WindowHandle find_window(std::string_view label) {
    auto state = shell_state().windows.find(label);
    return state && state->page ? make_window_handle(state->page) : nullptr;
}

std::optional<std::string> shown_address(std::string_view label) {
    auto state = shell_state().windows.find(label);
    return state && state->page ? page_shown_address(*state->page) : std::nullopt;
}

namespace {

// A modal message over the window, answered through its "response" signal:
// a nested loop would swallow the quit that ends the program.
void show_message(std::string_view label, GtkMessageType type, const std::string& text, const std::string* accept,
                  std::function<void()> accepted) {
    auto state = shell_state().windows.find(label);
    GtkWindow* parent = state && state->window ? GTK_WINDOW(state->window) : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), identity().name.c_str());
    if (accept) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), accept->c_str(), GTK_RESPONSE_ACCEPT);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    } else {
        gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
    auto* answer = new std::function<void()>(std::move(accepted));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            auto* accepted = static_cast<std::function<void()>*>(data);
            gtk_widget_destroy(GTK_WIDGET(dialog));
            if (response == GTK_RESPONSE_ACCEPT && *accepted) (*accepted)();
        }),
        answer, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        GConnectFlags{});
    gtk_widget_show(dialog);
}

}  // namespace

void confirm(std::string_view label, const std::string& text, const std::string& accept,
             std::function<void()> accepted) {
    show_message(label, GTK_MESSAGE_QUESTION, text, &accept, std::move(accepted));
}

void tell(std::string_view label, const std::string& text) {
    show_message(label, GTK_MESSAGE_INFO, text, nullptr, nullptr);
}

void quit() {
    post_to_ui([] { gtk_main_quit(); });
}

void fatal(std::string_view message) {
    before_fatal_exit(message);
    const std::string program = identity().program;
    std::fprintf(stderr, "%s: %.*s\n", program.c_str(), static_cast<int>(message.size()), message.data());
    std::_Exit(1);
}

namespace testing {

std::optional<std::string> evaluate_with_result(std::string_view label, const std::string& script) {
    auto state = shell_state().windows.find(label);
    if (!state) return std::nullopt;
    return ask_ui([state, script](const Answer& answer) {
        if (state->view == nullptr) return answer(std::nullopt);
        webkit_web_view_evaluate_javascript(
            state->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value == nullptr) {
                    g_clear_error(&error);
                    return (*answer)(std::nullopt);
                }
                char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
                (*answer)(text != nullptr ? std::string(text) : std::string("null"));
                g_free(text);
                g_object_unref(value);
            },
            new Answer(answer));
    });
}

void close_window(std::string_view label) {
    auto state = shell_state().windows.find(label);
    if (!state) return;
    post_to_ui([state] {
        if (state->window != nullptr) gtk_window_close(GTK_WINDOW(state->window));
    });
}

}  // namespace testing

}  // namespace sp::shell
