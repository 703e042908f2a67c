// What the parts of the GTK shell share: the window with its web view
// (shell.cpp), the page it shows (web_view.cpp) and the menu bar (menu.cpp).
// Everything here belongs to the UI thread unless it says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.hpp"
#include "platform/shell_common.hpp"

namespace sp::shell::gtk {

struct WindowState {
    std::string label;
    std::atomic<bool> alive{true};
    GtkWidget* window = nullptr;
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
    bool reload_asked = false;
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

// ---- The page half ----------------------------------------------------------

// The profile under the application's identifier, with the built-in pages'
// scheme; an ephemeral one where no folder can be named.
WebKitWebContext* make_web_context(const AppConfig& config);
// Connects the view's signals to the window's hooks.
void attach_web_view(WindowState& state);
// Runs `script` in the page, once the start page has loaded.
void run_script_when_ready(WindowState& state, std::string script);
// The address the page shows, or the page it lost to trouble.
std::optional<std::string> shown_address(WindowState& state);
// Reloads whatever state the page's process is in; a lost page comes back.
void reload_page(const std::shared_ptr<WindowState>& state);

// ---- The menu half ---------------------------------------------------------------

GtkWidget* build_menu_bar(const std::shared_ptr<WindowState>& state, GtkAccelGroup* accel_group);

}  // namespace sp::shell::gtk
