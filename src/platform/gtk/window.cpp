// The main window on GTK: its frame, icon and colour, its place on the
// screens, and the handle other threads hold.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/gtk/shell_state.hpp"

namespace sp::shell {

using namespace gtk;

namespace {

// The window, the web view's container and the web view get the page colour,
// so no light frame shows before the first paint; the menu bar keeps the
// system theme.
void apply_css(GtkWidget* widget, const std::string& rule) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

void apply_background(GtkWidget* widget, Rgba color) { apply_css(widget, background_css_rule(color)); }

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

// The screens' work areas now, the primary first.
std::vector<ScreenArea> screen_areas() {
    std::vector<ScreenArea> areas;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
    for (int i = 0, n = display ? gdk_display_get_n_monitors(display) : 0; i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        const ScreenArea screen{area.x, area.y, area.width, area.height};
        if (monitor == primary) areas.insert(areas.begin(), screen);
        else areas.push_back(screen);
    }
    return areas;
}

// How long a page has to answer before its window closes anyway (a page
// stuck in a script never answers), and to be left once it said yes.
constexpr guint CLOSE_ANSWER_LIMIT_MS = 2000;
constexpr guint LEAVE_LIMIT_MS = 1000;

}  // namespace

void gtk::close_now(WindowState& state) {
    state.may_close = true;
    if (state.window != nullptr) gtk_window_close(GTK_WINDOW(state.window));
}

namespace {

// Runs `then` on the window after `ms`, should it still be there.
void after(guint ms, const std::shared_ptr<WindowState>& state, void (*then)(WindowState&, std::uint64_t),
           std::uint64_t ask) {
    struct Later {
        std::weak_ptr<WindowState> window;
        void (*then)(WindowState&, std::uint64_t);
        std::uint64_t ask;
    };
    g_timeout_add(ms, +[](gpointer data) -> gboolean {
        std::unique_ptr<Later> later(static_cast<Later*>(data));
        if (auto state = later->window.lock()) later->then(*state, later->ask);
        return G_SOURCE_REMOVE;
    }, new Later{state, then, ask});
}

// The page goes before its window: a blank page in its place runs the
// page's pagehide and unload (a goodbye beacon to the engine, still
// running), and its load's end closes the window (web_view.cpp).
void leave_then_close(WindowState& state) {
    if (std::exchange(state.leaving, true) || state.view == nullptr) return close_now(state);
    webkit_web_view_load_uri(state.view, "about:blank");
}

// A close (the title bar, the menu, the desktop) first asks the page, which
// may keep the window with its question; the page's answer closes it.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto state = static_cast<std::weak_ptr<WindowState>*>(data)->lock();
    if (!state || state->may_close || state->view == nullptr) return FALSE;
    if (state->close_ask != 0) return TRUE;
    state->close_ask = ++state->close_asks;
    webkit_web_view_try_close(state->view);
    after(CLOSE_ANSWER_LIMIT_MS, state, [](WindowState& state, std::uint64_t ask) {
        if (state.close_ask == ask && !state.page_asking && !state.leaving) close_now(state);
    }, state->close_ask);
    return TRUE;
}

// The page let the close go on (or asked for it itself, which a window the
// user opened does not do); a page slow to go does not hold the window.
void on_page_close(WebKitWebView*, gpointer data) {
    auto state = static_cast<std::weak_ptr<WindowState>*>(data)->lock();
    if (!state || state->close_ask == 0) return;
    leave_then_close(*state);
    after(LEAVE_LIMIT_MS, state, [](WindowState& state, std::uint64_t) { close_now(state); }, 0);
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

namespace gtk {

// The place goes out once, at the window's end or the loop's.
void report_place(WindowState& state) {
    if (auto report = std::exchange(state.place_left, nullptr); report && state.place.width > 0) report(state.place);
}

std::string background_css_rule(Rgba color) {
    // Whole numbers only: printf's "%f" would follow the user's locale and
    // write "1,000" where CSS needs "1.000".
    int thousandths = (color.alpha * 1000 + 127) / 255;
    char rule[96];
    std::snprintf(rule, sizeof rule, "* { background-color: rgba(%d,%d,%d,%d.%03d); }", color.red,
                  color.green, color.blue, thousandths / 1000, thousandths % 1000);
    return rule;
}

}  // namespace gtk

namespace {

// The window comes back where it was left, within reach of a screen, or
// where the window manager puts a new one; the menu bar comes on top of the
// page's area.
void place_window(GtkWindow* window, const WindowSettings& settings, int menu_height) {
    const std::vector<ScreenArea> screens = screen_areas();
    if (!settings.place || !place_reachable(*settings.place, screens)) {
        gtk_window_set_default_size(window, settings.width, settings.height + menu_height);
        return;
    }
    // A place larger than the screen (a damaged file) would make a window no
    // one can see whole, and a web view of its size.
    const WindowPlace place = fit_to_screen(*settings.place, screens);
    gtk_window_set_default_size(window, std::max(place.width, settings.min_width),
                                std::max(place.height, settings.min_height + menu_height));
    gtk_window_move(window, place.x, place.y);
    if (place.maximized) gtk_window_maximize(window);
}

// A weak reference to the window for a signal's data, and its release.
gpointer weak_data(const std::shared_ptr<WindowState>& state) { return new std::weak_ptr<WindowState>(state); }
void forget_weak(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WindowState>*>(data); }

// The web view, loading its first page at once: its processes start while
// the menu bar is built, instead of after it.
WebKitWebView* start_web_view(const std::shared_ptr<WindowState>& state, const WindowSettings& settings,
                              PageTroubleHook trouble) {
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(shell_state().context));
    state->view = view;
    g_signal_connect_data(view, "close", G_CALLBACK(on_page_close), weak_data(state), forget_weak, GConnectFlags{});
    webkit_settings_set_enable_javascript(webkit_web_view_get_settings(view), TRUE);
    // WebKitGTK binds no zoom keys of its own, so `zoom_hotkeys` off needs
    // nothing here; the menu binds only the launcher's own accelerators.
    GdkRGBA background{settings.background.red / 255.0, settings.background.green / 255.0,
                       settings.background.blue / 255.0, settings.background.alpha / 255.0};
    webkit_web_view_set_background_color(view, &background);
    attach_web_view(state, std::move(trouble));
    return view;
}

// The menu bar in the theme's own colour, not the dark window showing
// through; its height.
int add_menu_bar(const std::shared_ptr<WindowState>& state, GtkWidget* box) {
    GtkAccelGroup* accel_group = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(state->window), accel_group);
    g_object_unref(accel_group);
    GtkWidget* menu_bar = build_menu_bar(state, accel_group);
    state->menu_bar = menu_bar;
    apply_css(menu_bar, "* { background-color: @theme_bg_color; }");
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    gtk_widget_show_all(menu_bar);
    int menu_height = 0;
    gtk_widget_get_preferred_height(menu_bar, nullptr, &menu_height);
    return menu_height;
}

}  // namespace

os::Result<WindowHandle> create_window(const WindowSettings& settings, NavigationHook hook, NewWindowHook new_window,
                                       PageTroubleHook trouble, PermissionHook permission, DownloadHook download) {
    auto state = std::make_shared<WindowState>();
    state->label = settings.label;
    state->hook = std::move(hook);
    state->new_window = std::move(new_window);
    state->permission = std::move(permission);
    state->download = std::move(download);
    state->start_page = shell_state().asset_origin + settings.start_page;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) return os::Error{0, "cannot create the window"};
    state->window = window;
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    apply_icon(window);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), state.get());
    g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete), weak_data(state), forget_weak, GConnectFlags{});
    shell_state().windows.add(state);
    WebKitWebView* view = start_web_view(state, settings, std::move(trouble));

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    apply_background(window, settings.background);
    apply_background(box, settings.background);
    place_window(GTK_WINDOW(window), settings, add_menu_bar(state, box));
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

WindowHandle find_window(std::string_view label) {
    auto state = shell_state().windows.find(label);
    return state && state->page ? make_window_handle(state->page) : nullptr;
}

std::optional<std::string> shown_address(std::string_view label) {
    auto state = shell_state().windows.find(label);
    return state && state->page ? page_shown_address(*state->page) : std::nullopt;
}

}  // namespace sp::shell
