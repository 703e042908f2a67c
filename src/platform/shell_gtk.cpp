// The shell on GTK 3 and WebKitGTK.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/accelerator.hpp"
#include "platform/gtk_css.hpp"
#include "platform/shell.hpp"
#include "platform/shell_common.hpp"
#include "platform/shell_testing.hpp"

namespace sp::shell {

namespace {

using namespace std::chrono_literals;

// Built-in pages are served on this scheme, the shell's own origin.
constexpr const char* ASSET_SCHEME = "skeinpath";
constexpr const char* ASSET_ORIGIN = "skeinpath://app/";
// How long a worker waits for the UI thread before giving up (the loop may
// have ended).
constexpr auto UI_ANSWER_LIMIT = 10s;

// Shared by the list of windows, the handles and queued work, so it can outlive its widgets.
// Destroying the window clears both widget pointers, and work that arrives later must test them.
// Other threads may read the label and the alive flag; the remaining fields belong to the UI
// thread.
struct WindowState {
    std::string label;
    std::atomic<bool> alive{true};
    GtkWidget* window = nullptr;  // UI thread only
    WebKitWebView* view = nullptr;
    NavigationHook hook;
    NewWindowHook new_window;
    PageTroubleHook trouble;
    std::string start_page;  // the built-in page's address
    // Scripts handed over while the start page loads wait here, so the first
    // reports of a fast start-up are not lost on the blank document.
    bool waiting_for_start_page = true;
    std::vector<std::string> early_scripts;
    // The page lost to trouble while the start page stands in for it.
    std::optional<std::string> lost_page;
    // What to show once a failed load has finished.
    std::optional<std::string> after_failed_load;
    // The last thing pushed into the built-in page, shown again when that
    // page is reloaded without the launcher asking (the context menu).
    std::optional<std::string> last_on_start_page;
    // Set by reload_page and cleared when the next page commits. It tells the launcher's own
    // reload from the user's, after which the last script is shown again.
    bool reload_asked = false;
};

bool is_built_in(std::string_view uri) { return uri.starts_with(ASSET_ORIGIN); }

// Runs the script without waiting for a result, so an error in it is not reported. On a built-in
// page the script is also remembered, replacing the one before; scripts for pages of the web are
// not.
void run_script(WindowState& state, const std::string& script) {
    if (const char* uri = webkit_web_view_get_uri(state.view); uri != nullptr && is_built_in(uri))
        state.last_on_start_page = script;
    webkit_web_view_evaluate_javascript(state.view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void load(WindowState& state, const std::string& uri) {
    // Raised before the load starts, so that scripts arriving meanwhile are queued instead of
    // running in the document about to be replaced. on_load_changed lowers it when the load
    // finishes.
    if (is_built_in(uri)) state.waiting_for_start_page = true;
    webkit_web_view_load_uri(state.view, uri.c_str());
}

// The start page with the launcher's word on it, standing in for a lost page.
void show_start_page(WindowState& state, std::string script) {
    // Queued rather than run, since the current document is going away; on_load_changed runs it
    // once the start page has finished loading.
    state.early_scripts.push_back(std::move(script));
    load(state, state.start_page);
}

// The lost page, else the one shown, loaded anew by the web view itself.
void bring_page_back(WindowState& state) {
    // The exchange empties the field as it reads it: from here on the page is being loaded, no
    // longer lost.
    if (auto lost = std::exchange(state.lost_page, std::nullopt)) return load(state, *lost);
    const char* uri = webkit_web_view_get_uri(state.view);
    load(state, uri != nullptr ? uri : state.start_page);
}

// Works in two steps. At the commit it settles which document is now shown and what that means for
// the kept page and script; at the finish it runs the scripts that waited, or puts the start page
// in place of a page that failed.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        const bool built_in = uri != nullptr && is_built_in(uri);
        if (!built_in) state->lost_page.reset();
        // Taken at each commit, whatever page arrives: the script belonged to the document that
        // has just gone.
        auto last = std::exchange(state->last_on_start_page, std::nullopt);
        // Reloaded behind the launcher's back: what it showed comes back.
        if (built_in && !state->waiting_for_start_page && !state->reload_asked && last) {
            // For example, script S ran on the start page and the user reloads it. The commit
            // finds S, no pending load and no asked reload, so S is queued, runs at the finish and
            // is remembered again by run_script.
            state->waiting_for_start_page = true;
            state->early_scripts.push_back(std::move(*last));
        }
        // The mark covers one reload; left standing, it would suppress the script after a later
        // reload by the user.
        state->reload_asked = false;
    }
    // A failed load still finishes; only then may the start page replace it.
    if (event == WEBKIT_LOAD_FINISHED && state->after_failed_load)
        return show_start_page(*state, *std::exchange(state->after_failed_load, std::nullopt));
    if (event != WEBKIT_LOAD_FINISHED || !state->waiting_for_start_page) return;
    // From now on evaluate_script goes straight to the page. The queue is then emptied and run in
    // the order the scripts were handed over.
    state->waiting_for_start_page = false;
    for (const auto& script : std::exchange(state->early_scripts, {})) run_script(*state, script);
}

// The hook's answer picks the way out: a script puts the start page in the lost page's place,
// nothing loads the page again. Without a hook the page is loaded again too.
void report_trouble(WindowState& state, PageTrouble::Kind kind, std::string detail) {
    std::optional<std::string> shown;
    if (state.trouble) shown = state.trouble(PageTrouble{kind, std::move(detail)});
    if (shown) show_start_page(state, std::move(*shown));
    else bring_page_back(state);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    // Ended by a reload of a stuck page, which loads the page itself.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (!state->lost_page && uri != nullptr && !is_built_in(uri)) state->lost_page = uri;
    report_trouble(*state, PageTrouble::Kind::ProcessEnded,
                   reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "exceeded its memory limit");
}

// A page of the web that cannot be loaded: the web view's own error text
// would be unreadable on the dark page and offer no way back. Navigations
// cancelled, replaced or refused by policy are no failure.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
    // TRUE tells the web view that the failure is handled and keeps its own error page away; FALSE
    // leaves the failure to it.
    auto* state = static_cast<WindowState*>(data);
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR || !state->trouble)
        return FALSE;
    std::optional<Url> url = parse_url(failing_uri != nullptr ? failing_uri : "");
    // Built-in pages are left out, so a start page that fails to load is not answered by loading
    // the start page again.
    if (!url || (url->scheme != "http" && url->scheme != "https")) return FALSE;
    std::optional<std::string> shown = state->trouble(PageTrouble{PageTrouble::Kind::LoadFailed, error->message});
    if (!shown) return FALSE;
    // Kept so that current_url names the page the user wanted and reload_page tries it again,
    // while the start page is on view.
    state->lost_page = failing_uri;
    // Only stored here. The failed load still reports its finish, and on_load_changed picks the
    // script up there.
    state->after_failed_load = std::move(shown);
    return TRUE;
}

// A page stuck in a script never runs a reload handed to it.
constexpr auto STUCK_PAGE_LIMIT = 2s;

// Asks the page to reload itself and starts a timer beside it. A page that answers within the
// limit settles the matter; otherwise the timer ends its process and loads the address anew. Both
// callbacks run on the UI thread, so a plain flag decides between them.
void reload_page(const std::shared_ptr<WindowState>& state) {
    if (state->view == nullptr) return;
    state->reload_asked = true;
    if (state->lost_page) return bring_page_back(*state);
    // Whichever comes first, the answer or the limit, settles the reload.
    struct Attempt {
        std::shared_ptr<WindowState> state;
        bool settled = false;
    };
    // Each callback owns a heap copy of this pointer, so the attempt and its window state live
    // until both have run, even when the window is closed in between.
    auto attempt = std::make_shared<Attempt>(Attempt{state});
    const std::string script = "window.location.reload()";
    webkit_web_view_evaluate_javascript(
        state->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the heap copy made for this callback, so it is freed on leaving.
            std::unique_ptr<std::shared_ptr<Attempt>> attempt(static_cast<std::shared_ptr<Attempt>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value != nullptr) g_object_unref(value);
            // Settles the attempt on success as well, which turns the timer into a no-op. An
            // exception in the script counts as an answer too, since a page that can throw is not
            // stuck; other errors make the web view load the page itself.
            const bool late = std::exchange((*attempt)->settled, true);
            // No page to run it (its process just went): the web view reloads.
            if (!late && error != nullptr && (*attempt)->state->view != nullptr &&
                !g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED))
                bring_page_back(*(*attempt)->state);
            g_clear_error(&error);
        },
        new std::shared_ptr<Attempt>(attempt));
    // Two seconds, passed as 2000 milliseconds. The timer fires once, and its destroy notifier
    // frees the heap copy.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(STUCK_PAGE_LIMIT).count()),
        [](gpointer data) -> gboolean {
            auto& attempt = *static_cast<std::shared_ptr<Attempt>*>(data);
            WindowState& state = *attempt->state;
            // Marked as settled before the process is ended: should the pending script fail
            // because of that, its callback sees that it is late and does not load the page a
            // second time.
            if (std::exchange(attempt->settled, true) || state.view == nullptr) return G_SOURCE_REMOVE;
            if (state.trouble) (void)state.trouble(PageTrouble{PageTrouble::Kind::ProcessStuck, "not responding"});
            const char* uri = webkit_web_view_get_uri(state.view);
            // Copied, because the address belongs to the web view and may change once the process
            // is ended and a new load begins.
            std::string page = uri != nullptr ? uri : state.start_page;
            // on_web_process_terminated is told that the API ended the process and returns at
            // once, so this is not reported as a crash as well.
            webkit_web_view_terminate_web_process(state.view);
            // Goes through load, so that a built-in page queues scripts again until it has
            // finished.
            load(state, page);
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Attempt>(attempt), [](gpointer data) { delete static_cast<std::shared_ptr<Attempt>*>(data); });
}

// One per process. The mutex covers the list of windows alone; the menu and its handler are
// touched on the UI thread, and the loop flag is atomic because any thread reads it before
// queueing work.
struct ShellState {
    // Borrowed from the caller of run, which must keep it alive: asset requests, the icon and the
    // About box read it later.
    const AppConfig* config = nullptr;
    // The persistent profile every web view shares.
    WebKitWebContext* context = nullptr;
    std::thread::id ui_thread;
    std::atomic<bool> loop_running{false};
    std::mutex mutex;  // guards `windows`
    std::vector<std::shared_ptr<WindowState>> windows;
    std::vector<Submenu> extra_menu;
    std::function<void(std::string_view)> on_menu;
};

ShellState& shell_state() {
    static ShellState state;
    return state;
}

// The one way onto the UI thread: inline when already there, otherwise a
// heap-allocated function handed to the main loop with a destroy notifier.
bool post_to_ui(std::function<void()> fn) {
    ShellState& shell = shell_state();
    // Tested before the loop flag, so calls made on the UI thread itself still run before the loop
    // starts and after it ends.
    if (std::this_thread::get_id() == shell.ui_thread) {
        fn();
        return true;
    }
    // Refuses work that no loop would pick up. True from this function means queued, not done: the
    // loop can still end before the work's turn comes.
    if (!shell.loop_running) return false;
    using Fn = std::function<void()>;
    // Owned by the idle source. It is deleted after its single run, or when the source is
    // destroyed without having run.
    auto* heap = new Fn(std::move(fn));
    guint id = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Fn*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<Fn*>(data); });
    return id != 0;
}

// Turns a question for the UI thread into a blocking call. Asked on the UI thread, it runs inline
// and the future is ready before the wait.
template <typename T>
std::optional<T> ask_ui(std::function<std::optional<T>()> question) {
    // Shared with the queued work, so an answer that comes after the limit still has a promise to
    // write to, though nobody reads it.
    auto answer = std::make_shared<std::promise<std::optional<T>>>();
    auto future = answer->get_future();
    if (!post_to_ui([answer, question = std::move(question)] { answer->set_value(question()); }))
        return std::nullopt;
    if (future.wait_for(UI_ANSWER_LIMIT) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// The closures hold the state itself, not the widgets. A handle may therefore outlive its window:
// the alive flag gives a quick answer on the calling thread, and the queued work tests the view
// again, because the window can close in between.
WindowHandle make_handle(const std::shared_ptr<WindowState>& state) {
    auto window = std::make_shared<Window>();
    window->evaluate_script = [state](std::string script) {
        if (!state->alive) return false;
        return post_to_ui([state, script = std::move(script)]() mutable {
            if (state->view == nullptr) return;
            if (state->waiting_for_start_page)
                state->early_scripts.push_back(std::move(script));
            else
                run_script(*state, script);
        });
    };
    window->current_url = [state]() -> std::optional<std::string> {
        if (!state->alive) return std::nullopt;
        return ask_ui<std::string>([state]() -> std::optional<std::string> {
            if (state->view == nullptr) return std::nullopt;
            // The view's own address would be that of the start page standing in, so the lost
            // page's address is given instead.
            if (state->lost_page) return state->lost_page;
            const char* uri = webkit_web_view_get_uri(state->view);
            if (uri == nullptr) return std::nullopt;
            // Copied on the UI thread, since the string belongs to the web view and may change
            // with the next load.
            return std::string(uri);
        });
    };
    window->reload = [state] {
        if (!state->alive) return false;
        return post_to_ui([state] { reload_page(state); });
    };
    return window;
}

// The shared pointer returned keeps the state valid after the lock is released, even if the window
// is destroyed right afterwards.
std::shared_ptr<WindowState> find_state(std::string_view label) {
    ShellState& shell = shell_state();
    std::lock_guard lock(shell.mutex);
    for (const auto& state : shell.windows)
        if (state->label == label && state->alive) return state;
    return nullptr;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    for (const Asset& asset : shell_state().config->assets) {
        if (path != nullptr && asset.key == path) {
            // The stream reads the asset's bytes in place and frees nothing, so they must stay
            // valid for as long as requests are served.
            GInputStream* stream = g_memory_input_stream_new_from_data(
                asset.bytes.data(), static_cast<gssize>(asset.bytes.size()), nullptr);
            // A string_view need not end in a null character, and the call below takes a C string.
            std::string mime(asset.mime_type);
            webkit_uri_scheme_request_finish(request, stream,
                                             static_cast<gint64>(asset.bytes.size()),
                                             mime.c_str());
            // The request holds its own reference to the stream; this gives up the one made here.
            g_object_unref(stream);
            return;
        }
    }
    // A request must be finished one way or the other, or the page would go on waiting for it.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// A link with a target or window.open: the one window stays the only one,
// and the hook says where the page goes.
void route_new_window(WindowState& state, const char* uri) {
    std::optional<Url> url = parse_url(uri != nullptr ? uri : "");
    if (!url || !state.new_window) return;
    const char* shown = webkit_web_view_get_uri(state.view);
    NewWindow where = state.new_window(*url, parse_url(shown != nullptr ? shown : ""));
    // Refuse matches neither of these two tests, so the request ends here without effect.
    if (where == NewWindow::OpenOutside) open_outside(uri);
    if (where == NewWindow::LoadHere) webkit_web_view_load_uri(state.view, uri);
}

// window.open asks for a new view directly; none is ever made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    route_new_window(*static_cast<WindowState*>(data),
                     webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    // No view returned means no window: WebKit drops the request, and whatever was to happen has
    // been done by the routing above.
    return nullptr;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
    // Other decisions, such as those about a response, go to WebKit's default handling. FALSE
    // means exactly that throughout this function, while TRUE means the decision has been made
    // here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* state = static_cast<WindowState*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::optional<Url> url = parse_url(uri != nullptr ? uri : "");
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The request itself is dropped first, whatever the hook says; if the page is to load
        // here, route_new_window starts that load anew.
        webkit_policy_decision_ignore(decision);
        route_new_window(*state, uri);
        return TRUE;
    }
    // A file dropped onto the window would replace the app with the file; the
    // launcher never shows local files, so no page is navigated to one.
    bool local_file = url && url->scheme == "file";
    // The local file test stands first, so the hook is not consulted about one. An address that
    // does not parse meets neither condition and gets the default handling.
    if (local_file || (url && state->hook && state->hook(*url) == Navigation::Deny)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// "&Copy" -> "_Copy": GTK marks access keys with an underscore.
std::string mnemonic_label(std::string_view label) {
    // An underscore that is part of the text is doubled, or GTK would take it for an access key
    // mark: "a_b" becomes "a__b", which is shown as "a_b".
    std::string out;
    for (char c : label) {
        if (c == '&')
            out += '_';
        else if (c == '_')
            out += "__";
        else
            out += c;
    }
    return out;
}

// The key and modifiers hold usable values only when this returns true; text that does not parse
// leaves both untouched.
bool gtk_accelerator(std::string_view text, guint& key, GdkModifierType& modifiers) {
    auto parsed = parse_accelerator(text);
    if (!parsed) return false;
    int flags = (parsed->control ? GDK_CONTROL_MASK : 0) | (parsed->shift ? GDK_SHIFT_MASK : 0) |
                (parsed->alt ? GDK_MOD1_MASK : 0) | (parsed->super ? GDK_SUPER_MASK : 0);
    modifiers = GdkModifierType(flags);
    // Counted in characters, not bytes, so a letter like "é" counts as one. A single character is
    // converted through its code point and lowered, as GTK expects accelerator keys in lower case
    // with Shift given as a modifier. Longer text is looked up as a GDK key name such as "F5"; an
    // unknown name becomes 0 and yields false.
    if (g_utf8_strlen(parsed->key.c_str(), -1) == 1)
        key = gdk_keyval_to_lower(gdk_unicode_to_keyval(g_utf8_get_char(parsed->key.c_str())));
    else if (key = gdk_keyval_from_name(parsed->key.c_str()); key == GDK_KEY_VoidSymbol)
        key = 0;
    return key != 0;
}

using MenuAction = std::function<void()>;

GtkWidget* add_item(GtkWidget* menu, std::string_view label, MenuAction action,
                    GtkAccelGroup* accel_group = nullptr, std::string_view accelerator = {}) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(mnemonic_label(label).c_str());
    // The action lives on the heap and belongs to the signal connection, which deletes it when the
    // item is destroyed.
    g_signal_connect_data(
        item, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<MenuAction*>(data))(); }),
        new MenuAction(std::move(action)),
        [](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); },
        GConnectFlags(0));
    // Both stay unset unless gtk_accelerator succeeds, and the condition below reads them only in
    // that case. An item with no group or an unusable accelerator still works by mouse.
    guint key;
    GdkModifierType modifiers;
    if (accel_group != nullptr && gtk_accelerator(accelerator, key, modifiers))
        gtk_widget_add_accelerator(item, "activate", accel_group, key, modifiers,
                                   GTK_ACCEL_VISIBLE);
    // The menu takes ownership of the new item, so the pointer returned is borrowed from it.
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

GtkWidget* add_submenu(GtkWidget* bar, std::string_view title) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonic_label(title).c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    // This is the inner menu that takes the items, not the entry on the bar.
    return menu;
}

// Builds the bar afresh for one window: the standard menus first, then a snapshot of the
// application's own. Menus installed later appear in windows created later, not in this one.
GtkWidget* build_menu_bar(const std::shared_ptr<WindowState>& state, GtkAccelGroup* accel_group) {
    ShellState& shell = shell_state();
    GtkWidget* bar = gtk_menu_bar_new();
    // The actions live as long as the menu's widgets, so they hold the window weakly and look it
    // up when chosen.
    std::weak_ptr<WindowState> weak = state;
    // Takes a plain function pointer, so the lambdas passed below cannot capture anything; they
    // get the window's state as their argument.
    auto with_window = [weak](void (*act)(WindowState&)) -> MenuAction {
        return [weak, act] {
            if (auto s = weak.lock(); s && s->window != nullptr) act(*s);
        };
    };
    auto editing = [weak](const char* command) -> MenuAction {
        // Captures the bare pointer, which is fine for the string constants passed below but would
        // not be for a temporary string.
        return [weak, command] {
            if (auto s = weak.lock(); s && s->view != nullptr)
                webkit_web_view_execute_editing_command(s->view, command);
        };
    };

    GtkWidget* file = add_submenu(bar, "File");
    // Closes the way the window frame's button does. The destroy signal that follows does the
    // bookkeeping in on_window_destroyed.
    add_item(file, "Close", with_window([](WindowState& s) { gtk_window_close(GTK_WINDOW(s.window)); }));
    // Leaves the loop without closing windows one by one; run then marks those still open as gone.
    add_item(file, "&Exit", [] { gtk_main_quit(); });

    GtkWidget* edit = add_submenu(bar, "Edit");
    add_item(edit, "Undo", editing(WEBKIT_EDITING_COMMAND_UNDO));
    add_item(edit, "Redo", editing(WEBKIT_EDITING_COMMAND_REDO));
    gtk_menu_shell_append(GTK_MENU_SHELL(edit), gtk_separator_menu_item_new());
    add_item(edit, "Cu&t", editing(WEBKIT_EDITING_COMMAND_CUT));
    add_item(edit, "&Copy", editing(WEBKIT_EDITING_COMMAND_COPY));
    add_item(edit, "&Paste", editing(WEBKIT_EDITING_COMMAND_PASTE));
    add_item(edit, "Select &All", editing(WEBKIT_EDITING_COMMAND_SELECT_ALL));

    GtkWidget* window_menu = add_submenu(bar, "Window");
    add_item(window_menu, "&Minimize",
             with_window([](WindowState& s) { gtk_window_iconify(GTK_WINDOW(s.window)); }));
    add_item(window_menu, "Ma&ximize",
             with_window([](WindowState& s) { gtk_window_maximize(GTK_WINDOW(s.window)); }));
    add_item(window_menu, "Close",
             with_window([](WindowState& s) { gtk_window_close(GTK_WINDOW(s.window)); }));

    GtkWidget* help = add_submenu(bar, "Help");
    add_item(help, "&About", with_window([](WindowState& s) {
                 const AppConfig& config = *shell_state().config;
                 gtk_show_about_dialog(GTK_WINDOW(s.window), "program-name", config.name.c_str(),
                                       "version", config.version.c_str(), nullptr);
             }));

    for (const Submenu& submenu : shell.extra_menu) {
        GtkWidget* menu = add_submenu(bar, submenu.title);
        for (const MenuItem& item : submenu.items) {
            if (item.id.empty()) {
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
                continue;
            }
            add_item(menu, item.label,
                     [id = item.id] {
                         // The handler is looked up at the moment of choice, while the id was
                         // copied when the menu was built.
                         if (shell_state().on_menu) shell_state().on_menu(id);
                     },
                     accel_group, item.accelerator);
        }
    }
    return bar;
}

// The web view's container gets the page colour too, so no light frame shows
// before the first paint; the menu bar keeps the system theme.
void apply_background(GtkWidget* widget, Rgba color) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, background_css_rule(color).c_str(), -1, nullptr);
    // Added to this widget's own style context, so the rule's "*" does not spread to the rest of
    // the window.
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

void apply_icon(GtkWidget* window) {
    const AppConfig& config = *shell_state().config;
    int size = config.window_icon_size;
    // The pixel data must fit the size exactly: 64 pixels a side need 64 * 64 * 4 = 16384 bytes.
    // Otherwise the window keeps the default icon name set in run.
    if (size <= 0 || config.window_icon_rgba.size() != static_cast<std::size_t>(size * size * 4))
        return;
    // Wraps the pixels without copying them, so the configuration's bytes must outlive the icon. A
    // row takes size * 4 bytes, 256 for a size of 64, with no padding.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(
        reinterpret_cast<const guchar*>(config.window_icon_rgba.data()), GDK_COLORSPACE_RGB, TRUE,
        8, size, size, size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
}

// A per-user folder from an XDG variable, which counts only when absolute,
// else from HOME; nothing when neither is usable.
std::optional<std::string> xdg_dir(const char* variable, const char* home_relative) {
    // With XDG_DATA_HOME set to "/data" the result is "/data"; set to "data" it is passed over,
    // and a HOME of "/home/u" gives "/home/u/.local/share".
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
        return std::string(value);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::string(home) + "/" + home_relative;
    return std::nullopt;
}

// Cookies (in SQLite), storage and cache under the application's identifier,
// so a login or a setting made in the engine's pages survives a relaunch.
WebKitWebContext* persistent_context(const std::string& identifier) {
    auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
    auto cache = xdg_dir("XDG_CACHE_HOME", ".cache");
    // Both folders are needed. With either missing, the profile is kept in memory, and cookies and
    // storage end with the process.
    if (!data || !cache) return webkit_web_context_new_ephemeral();
    const std::string data_dir = *data + "/" + identifier + "/webview";
    const std::string cache_dir = *cache + "/" + identifier + "/webview";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // The folder is made before the cookie store is pointed at a file inside it, and mode 0700
    // keeps logins from other users of the machine.
    g_mkdir_with_parents(data_dir.c_str(), 0700);
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 (data_dir + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return context;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* raw = static_cast<WindowState*>(data);
    // Cleared before the pointers, so handles on other threads stop handing over work; work
    // already queued finds the null view and does nothing.
    raw->alive = false;
    raw->view = nullptr;
    raw->window = nullptr;
    ShellState& shell = shell_state();
    bool last;
    {
        std::lock_guard lock(shell.mutex);
        // This may drop the last reference and free the state, so it must not be touched below
        // this line.
        std::erase_if(shell.windows, [raw](const auto& s) { return s.get() == raw; });
        last = shell.windows.empty();
    }
    // Decided under the lock but acted on after it. Closing the last window is what ends the loop
    // in ordinary use.
    if (last) gtk_main_quit();
}

}  // namespace

// Writes the alpha as thousandths, rounded to nearest by the added 127. An alpha of 255 gives
// (255000 + 127) / 255 = 1000, written "1.000"; 128 gives 128127 / 255 = 502, written "0.502".
std::string background_css_rule(Rgba color) {
    // Whole numbers only: printf's "%f" would follow the user's locale and
    // write "1,000" where CSS needs "1.000".
    int thousandths = (color.alpha * 1000 + 127) / 255;
    // The longest rule, with three channels of 255 and an alpha of 1.000, takes 48 characters and
    // the ending null, so it is not cut off.
    char rule[96];
    std::snprintf(rule, sizeof rule, "* { background-color: rgba(%d,%d,%d,%d.%03d); }", color.red,
                  color.green, color.blue, thousandths / 1000, thousandths % 1000);
    return rule;
}

// Sets up the toolkit, queues the setup step and then stays in the loop until something quits it.
// Setup thus runs inside the loop, where windows can be made and work can be posted. After the
// loop the order is fixed: refuse new work, mark the windows dead, then report Exit.
int run(const AppConfig& config, std::function<std::optional<std::string>()> setup,
        std::function<void(RunEvent)> on_run_event) {
    ShellState& shell = shell_state();
    shell.config = &config;
    // Must be known before work is posted, as post_to_ui compares against it to choose between
    // running and queueing.
    shell.ui_thread = std::this_thread::get_id();
    static bool initialised = false;  // the toolkit is set up once per process
    if (!initialised) {
        // The checking form returns instead of ending the process itself, so the failure goes
        // through fatal and its hook.
        if (!gtk_init_check(nullptr, nullptr))
            fatal("building the application failed: cannot open a display");
        g_set_application_name(config.name.c_str());
        gtk_window_set_default_icon_name(config.identifier.c_str());
        shell.context = persistent_context(config.identifier);
        // Registered on the shared context before a view exists, so the first start page already
        // finds its handler.
        webkit_web_context_register_uri_scheme(shell.context, ASSET_SCHEME, serve_asset, nullptr,
                                               nullptr);
        // Logging out or Ctrl+C in a terminal ends the loop like closing the
        // window, so the exit handler still stops the engine.
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            g_unix_signal_add(signal, [](gpointer) -> gboolean {
                // GLib calls this from the main loop, not inside the signal handler, so GTK
                // functions may be used. The source is kept, because the set-up is not repeated if
                // run is called again.
                gtk_main_quit();
                return G_SOURCE_CONTINUE;
            }, nullptr);
        initialised = true;
    }

    struct Start {
        std::function<std::optional<std::string>()> setup;
        std::function<void(RunEvent)> on_run_event;
    };
    // The event handler is copied, not moved, because Exit needs it after the loop. The idle
    // source owns this object and deletes it after setup.
    auto* start = new Start{std::move(setup), on_run_event};
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Start*>(data);
            // Ready is reported before setup runs, so its receiver cannot count on a window yet.
            if (s->on_run_event) s->on_run_event(RunEvent::Ready);
            if (auto error = s->setup()) fatal(*error);
            return G_SOURCE_REMOVE;
        },
        start, [](gpointer data) { delete static_cast<Start*>(data); });

    // Raised before the loop is entered: work queued in this short gap waits in the main context
    // and runs as soon as the loop starts.
    shell.loop_running = true;
    gtk_main();
    shell.loop_running = false;
    {
        std::lock_guard lock(shell.mutex);
        // Handles on other threads now fail at once instead of waiting for a loop that is gone, so
        // an Exit handler may wait for such a thread.
        for (auto& state : shell.windows) state->alive = false;
    }
    if (on_run_event) on_run_event(RunEvent::Exit);
    return 0;
}

std::optional<std::string> install_menu(const std::vector<Submenu>& extra,
                                        std::function<void(std::string_view id)> on_menu) {
    ShellState& shell = shell_state();
    // Just stored, without a lock, as the caller is on the UI thread; build_menu_bar reads it for
    // each window made afterwards.
    shell.extra_menu = extra;
    shell.on_menu = std::move(on_menu);
    return std::nullopt;
}

// Builds the window from the outside in: the frame, the menu bar, then the web view. The signals
// are connected and the state is listed before the first load starts, so no load event is missed
// and find_window knows the window from then on.
std::variant<WindowHandle, std::string> create_window(const WindowSettings& settings, NavigationHook hook,
                                                      NewWindowHook new_window, PageTroubleHook trouble) {
    auto state = std::make_shared<WindowState>();
    state->label = settings.label;
    state->hook = std::move(hook);
    state->new_window = std::move(new_window);
    state->trouble = std::move(trouble);
    state->start_page = std::string(ASSET_ORIGIN) + settings.start_page;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) return std::string("cannot create the window");
    state->window = window;
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    apply_icon(window);

    GtkAccelGroup* accel_group = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accel_group);
    // The window holds the group now, so the pointer stays good for the menu built below.
    g_object_unref(accel_group);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkWidget* menu_bar = build_menu_bar(state, accel_group);
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    // The inner size is the page's area; the menu bar comes on top of it.
    gtk_widget_show_all(menu_bar);
    int menu_height = 0;
    gtk_widget_get_preferred_height(menu_bar, nullptr, &menu_height);
    // With a page height of 600 and a menu bar of 25 pixels, the window is asked for 625.
    gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height + menu_height);

    // The shared context brings the asset scheme and the stored cookies to this view.
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(shell_state().context));
    state->view = view;
    WebKitSettings* web_settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(web_settings, TRUE);
    // WebKitGTK binds no zoom keys of its own, so `zoom_hotkeys` off needs
    // nothing here; the menu binds only the launcher's own accelerators.
    GdkRGBA background{settings.background.red / 255.0, settings.background.green / 255.0,
                       settings.background.blue / 255.0, settings.background.alpha / 255.0};
    // Colours the view itself before a page has painted. The channels are scaled from 0 to 255
    // down to 0 to 1, so 51 becomes 0.2.
    webkit_web_view_set_background_color(view, &background);
    // The web view area must not shrink below the minimum inner size.
    gtk_widget_set_size_request(GTK_WIDGET(view), settings.min_width, settings.min_height);
    apply_background(GTK_WIDGET(view), settings.background);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), state.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), state.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), state.get());

    {
        ShellState& shell = shell_state();
        std::lock_guard lock(shell.mutex);
        // This reference keeps the state alive for the signal handlers, which got a bare pointer,
        // until on_window_destroyed removes it.
        shell.windows.push_back(state);
    }
    // Needs no detour through load, because a new state already starts out waiting for its start
    // page.
    webkit_web_view_load_uri(view, state->start_page.c_str());
    gtk_widget_show_all(window);
    // Sends key presses to the page from the start, without a click into it first.
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return make_handle(state);
}

void open_outside(const std::string& uri) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
}

void open_folder(const std::filesystem::path& folder) {
    if (gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr)) {
        open_outside(uri);
        g_free(uri);
    }
}

std::string web_view_description() {
    // Asks the loaded library rather than the headers, so this is the version really in use.
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
}

WindowHandle find_window(std::string_view label) {
    auto state = find_state(label);
    // Each call makes a new handle, but handles to one window share its state, so they behave
    // alike.
    return state ? make_handle(state) : nullptr;
}

void quit() {
    // On the UI thread this quits directly; from another thread it does nothing when no loop is
    // running.
    post_to_ui([] { gtk_main_quit(); });
}

void fatal(std::string_view message) {
    // The hook comes first, as nothing runs after the exit below.
    before_fatal_exit(message);
    // The length is passed along because a string_view need not end in a null character.
    std::fprintf(stderr, "skeinpath-desktop: %.*s\n", static_cast<int>(message.size()),
                 message.data());
    // Leaves without running destructors or exit handlers, which could clash with threads that are
    // still at work.
    std::_Exit(1);
}

namespace testing {

// Waits for the script's value as text: a string comes back as it is, other values as JSON, so
// [1,2] gives "[1,2]". Nothing comes back for a script error, a closed window or a passed limit.
// Call it off the UI thread: the answer arrives through the loop, which the wait would block.
std::optional<std::string> evaluate_with_result(std::string_view label, const std::string& script) {
    auto state = find_state(label);
    if (!state) return std::nullopt;
    using Promise = std::promise<std::optional<std::string>>;
    // Shared with the callback, so an answer after the limit still has a promise to write to.
    auto answer = std::make_shared<Promise>();
    auto future = answer->get_future();
    bool posted = post_to_ui([state, script, answer] {
        if (state->view == nullptr) {
            answer->set_value(std::nullopt);
            return;
        }
        webkit_web_view_evaluate_javascript(
            state->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Promise>> promise(
                    static_cast<std::shared_ptr<Promise>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                // No value means that the script threw or could not run; the waiter is answered at
                // once instead of being left until the limit.
                if (value == nullptr) {
                    g_clear_error(&error);
                    (*promise)->set_value(std::nullopt);
                    return;
                }
                // A value with no JSON form, such as undefined, gives a null text here and is
                // answered as "null".
                char* text = jsc_value_is_string(value) ? jsc_value_to_string(value)
                                                        : jsc_value_to_json(value, 0);
                (*promise)->set_value(text != nullptr ? std::optional<std::string>(text)
                                                      : std::optional<std::string>("null"));
                g_free(text);
                g_object_unref(value);
            },
            new std::shared_ptr<Promise>(answer));
    });
    if (!posted || future.wait_for(UI_ANSWER_LIMIT) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

void close_window(std::string_view label) {
    auto state = find_state(label);
    if (!state) return;
    // From another thread this returns before the window has closed. The window is tested again on
    // the UI thread, since the user may have closed it meanwhile.
    post_to_ui([state] {
        if (state->window != nullptr) gtk_window_close(GTK_WINDOW(state->window));
    });
}

}  // namespace testing

}  // namespace sp::shell
