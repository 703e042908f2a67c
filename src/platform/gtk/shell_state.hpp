// What the files of the GTK shell share.
// Everything here belongs to the UI thread unless it says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/page_state.hpp"
#include "platform/shell.hpp"
#include "platform/shell_common.hpp"

namespace sp::shell::gtk {

struct WindowState {
    std::string label;
    std::atomic<bool> alive{true};
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* menu_bar = nullptr;  // hidden while an element of the page fills the screen
    // Closing asks the page first (its "leave this page?"): the ask under
    // way (0: none), whether its question is on screen, and whether the
    // window may now go.
    std::uint64_t close_ask = 0, close_asks = 0;
    bool page_asking = false;
    bool may_close = false;
    // The page let the window go and is being left (a blank page in its
    // place runs its pagehide), after which the window closes.
    bool leaving = false;
    NavigationHook hook;
    NewWindowHook new_window;
    PermissionHook permission;
    DownloadHook download;
    std::string start_page;  // the built-in page's address
    std::shared_ptr<PageState> page;  // once the view is attached
    std::uint64_t gestures = 0;       // clicks and key presses in the view
    std::chrono::steady_clock::time_point last_input{};
    // The link the user last followed in the page's own document, as the
    // page's script world tells it; the navigation it leads to comes next.
    std::optional<std::string> followed_link;
    std::chrono::steady_clock::time_point followed_at{};
    // Who asked for the latest navigations, newest last: a load's answer
    // shows whether it was the main frame's, and is judged as asked.
    std::deque<std::pair<std::string, Requester>> asked;
    // Where the window is: its last place while neither maximised nor full
    // screen, and whether it is maximised; handed to `place_left` once.
    WindowPlace place;
    std::function<void(const WindowPlace&)> place_left;
};

struct ShellState {
    const AppConfig* config = nullptr;
    std::string asset_origin;  // "<asset_host>://app/"
    // The persistent profile every web view shares.
    WebKitWebContext* context = nullptr;
    std::thread::id ui_thread;
    std::atomic<bool> loop_running{false};
    WindowRegistry<WindowState> windows;  // any thread
};

ShellState& shell_state();

// ---- Downloads (downloads.cpp) ----------------------------------------------

// Every download a window's page starts is saved and told to its window.
void take_downloads(WebKitWebContext* context);

// ---- Notifications (notifications.cpp) ---------------------------------------

// Shows the page's notification on the desktop; clicking it brings the
// window forward.
gboolean show_notification(const std::weak_ptr<WindowState>& window, WebKitNotification* notification);

// ---- Popups (popup.cpp) -------------------------------------------------------

// The web view of a new window over `opener` for `uri`, which WebKit loads
// and shows once ready.
GtkWidget* open_popup(WindowState& opener, const std::string& uri);

// ---- The window (window.cpp) --------------------------------------------------

// The window goes now, its page asked or not answering.
void close_now(WindowState& state);

// Hands where the window is to its `place_left`, once.
void report_place(WindowState& state);

// A modal message over a window, answered through its "response" signal (a
// nested loop would swallow the quit that ends the program). With `cancel`
// a question, whose answer `answered` gets; without, a notice.
struct Message {
    GtkMessageType type;
    std::string text, detail, accept, cancel;
    bool accept_by_default;
};
void show_message(GtkWindow* parent, const Message& message, std::function<void(bool accepted)> answered);
// The CSS that gives a widget the colour, written the same in every locale.
std::string background_css_rule(Rgba color);

// ---- The page (web_view.cpp) ----------------------------------------------------

// Acts on a navigation's decision; true when the navigation goes on.
bool carry_out(Navigation decision, WebKitPolicyDecision* policy, const std::string& uri);

// The profile under the application's identifier, with the built-in pages'
// scheme; an ephemeral one where no folder can be named.
WebKitWebContext* make_web_context(const AppConfig& config);
// Gives the window its page state and connects the view's signals to it and
// to the window's hooks; the start page starts loading.
void attach_web_view(const std::shared_ptr<WindowState>& state, PageTroubleHook trouble);

// ---- The proxy for loopback (network_proxy.cpp) ---------------------------------

// Asks the desktop's proxy resolver, off the UI thread, whether loopback
// would go through a proxy; where it would, the view keeps the desktop's
// proxies for other sites and reaches loopback directly.
void keep_loopback_direct(WebKitWebsiteDataManager* manager);
// True when a navigation to `address` (on loopback) has to wait for that
// answer; `resume` then runs on the UI thread once it is in, or after a few
// seconds without it.
bool wait_for_proxy_answer(const std::string& address, std::function<void()> resume);

// ---- The menu bar (menu.cpp) ------------------------------------------------------

GtkWidget* build_menu_bar(const std::shared_ptr<WindowState>& state, GtkAccelGroup* accel_group);

}  // namespace sp::shell::gtk
