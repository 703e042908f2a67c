// What the files of the Win32 shell share. Everything here belongs to the
// UI thread unless it says otherwise.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os/error.hpp"
#include "platform/page_state.hpp"
#include "platform/shell.hpp"
#include "platform/shell_common.hpp"
#include "platform/webview2/com.hpp"
#include "platform/webview2/webview2.hpp"

namespace sp::shell::win32 {

struct WindowState {
    std::string label;
    HWND hwnd = nullptr;
    NavigationHook hook;
    NewWindowHook new_window;
    PermissionHook permission;
    DownloadHook download;
    std::string start_url;
    bool zoom_hotkeys = false;
    Rgba background{};
    Com<webview2::Controller> controller;
    Com<webview2::WebView> view;
    // The environment the web view was made in; a stuck page gets a new web
    // view in it, a dead browser a new environment.
    Com<webview2::Environment> environment;
    // What the page showed last, from the web view's own events: a web view
    // whose browser died answers no questions.
    std::string last_source;
    // A page to load once the web view being made is there.
    std::optional<std::string> load_when_ready;
    // A dead browser's profile folder is free again only once its
    // environment says so; a new environment waits for that.
    bool waiting_for_profile = false;
    bool profile_released = false;
    std::shared_ptr<PageState> page;
    // Alt pressed with no other key since: its release opens the menu bar.
    bool alt_alone = false;
    bool minimized = false;  // UI thread: the last WM_SIZE minimised it
    bool dark_title_bar = false;  // UI thread: what the title bar was last given
    // Where the window is while neither minimised nor maximised: its outer
    // top-left in screen pixels, its inner size in 96-dpi pixels, so that a
    // change of scale keeps its size. Handed to `place_left` once.
    WindowPlace place;
    std::function<void(const WindowPlace&)> place_left;
    // While a page's element fills the screen: the frame, menu bar and place
    // to go back to.
    struct FullScreen {
        LONG style;
        HMENU menu;
        WINDOWPLACEMENT placement;
    };
    std::optional<FullScreen> full_screen;
    // A close under way leaves the page first (closing.cpp): the ask (0:
    // none), whether its question is on screen, and whether the window may
    // now go.
    bool leaving = false;
    bool page_asking = false;
    bool may_close = false;
    std::uint64_t close_ask = 0, close_asks = 0;
    std::atomic<bool> alive{true};
};

// What the system starts the launcher with after an update or a crash ended
// it; the launcher starts as it always does, the argument only marks it.
inline constexpr wchar_t RESTART_ARGUMENT[] = L"--restarted";

struct ShellState {
    const AppConfig* config = nullptr;
    // Built-in assets are answered by the shell itself under this origin,
    // "https://<asset_host>.localhost/".
    std::string asset_origin;
    std::vector<std::string> extra_ids;  // the application's menu items, by command id - FIRST_EXTRA_ID
    std::vector<std::pair<UINT, std::function<bool()>>> choices;  // items marked when they answer true
    HACCEL accelerators = nullptr;
    std::vector<ACCEL> accelerator_keys;
    HICON icon = nullptr;
    HBRUSH background = nullptr;
    std::atomic<HWND> dispatch{nullptr};
    std::thread::id ui_thread;
    WindowRegistry<WindowState> windows;  // any thread
    std::string runtime;  // where the web view runtime was found
    // The AppUserModelID the process took, and whether the system will start
    // the launcher again after an update or a crash ended it.
    std::wstring app_id;
    std::atomic<bool> restart_registered{false};
    bool session_ending = false;  // a logoff or shutdown under way
    // The run's exit event, sent once: at the end of the loop, or earlier
    // when the session ends (the process may be ended right after that).
    std::function<void(RunEvent)> on_run_event;
    bool exit_sent = false;
};

ShellState& shell_state();

// ---- shell.cpp ----------------------------------------------------------------

// The title of the program's message boxes.
std::wstring message_title();
bool is_built_in(std::string_view uri);
// Opens `uri` with the desktop on this thread.
void open_now(const std::string& uri);
// The exit path (the engine stopped, the log's last lines written), once.
void send_exit_event();

// ---- dispatch.cpp: the UI thread's queue ----------------------------------------

// Makes the window that other threads post work to.
bool start_dispatch(HINSTANCE instance);
// At the loop's end: what is still queued is freed unrun.
void end_dispatch();
// Runs `work` on the UI thread from its queue, after the current message,
// even when called there.
bool post_later(std::function<void()> work);
// Runs `work` on the UI thread once `delay` has passed.
void run_after(std::chrono::milliseconds delay, std::function<void()> work);

// ---- window.cpp ---------------------------------------------------------------

bool start_windows(const AppConfig& config, HINSTANCE instance);
std::shared_ptr<WindowState> find_state(std::string_view label);

// ---- menu.cpp and keys.cpp ------------------------------------------------------

// The menu bar of File, Edit, Window, Help and the application's menus; its
// accelerators are the ones the keys below take.
HMENU build_menu_bar();
// A menu item was chosen (a click, an accelerator).
void on_command(WindowState& state, UINT id);
// A menu opens: its choices are marked as they stand now.
void mark_choices(HMENU menu);
// The item's accelerator for the table, added to its label after a tab;
// nothing for a key the table cannot hold.
std::optional<ACCEL> accelerator_for(const MenuItem& entry, UINT id, std::string& label);
void use_accelerators(std::vector<ACCEL> accelerators);
// The window's loop: a key that is a menu accelerator becomes its command.
bool translate_accelerator(MSG& msg);
// A key pressed in the page, which the runtime hands over before the page
// acts on it: true when the shell took it (an accelerator, Alt for the menu bar).
bool take_page_key(WindowState& state, int kind, UINT key);

HICON make_icon(const AppConfig& config);

// ---- web_view.cpp and events.cpp: the page --------------------------------------------

// The window's page, driven by its web view (made later, and made anew when
// its browser goes).
std::shared_ptr<PageState> make_page(const std::shared_ptr<WindowState>& state, PageTroubleHook trouble);
// The page's address; once the web view is gone or its browser died, the
// last one its events told. remember_source keeps what the view shows now.
std::optional<std::string> source_of(WindowState& state);
void remember_source(WindowState& state);
// Gives the window the web view made for it and wires its events (events.cpp).
void attach_web_view(const std::shared_ptr<WindowState>& state, webview2::Environment* environment,
                     webview2::Controller* controller);
// A close of the window: true when it waits on its page leaving (closing.cpp).
bool leave_before_close(const std::shared_ptr<WindowState>& state);
// The window goes now, its page left or not answering.
void close_now(WindowState& state);
// The user stayed on the page: the close is called off.
void stay_after_close(WindowState& state);
// The page's alert, confirm, prompt and leave question are the shell's own
// dialogs (page_dialog.cpp).
void answer_script_dialogs(webview2::WebView* view, const std::weak_ptr<WindowState>& weak);
// What no page of ours may do (a channel to the shell, host objects, the
// developer tools in a release), and its colour before its first paint, in
// every web view the shell makes (events.cpp).
void keep_page_apart(webview2::Settings* settings);
void paint_before_first_page(webview2::Controller* controller, const Rgba& color);
// The page's new window on `uri` becomes a popup of the window (popup.cpp).
void open_popup(WindowState& opener, const std::string& uri, webview2::NewWindowRequestedArgs* args);
// The page's downloads are saved by the shared rule and told to the
// window's hook (downloads.cpp).
void take_downloads(webview2::WebView* view, const std::weak_ptr<WindowState>& weak);
// Runs `script` and hands its value as JSON to `done` (nothing on failure).
void evaluate(WindowState& state, const std::string& script,
              std::function<void(std::optional<std::string>)> done);
void fit_to_window(WindowState& state);
// Whether there is a web view to take the keyboard.
bool focus_web_view(WindowState& state);
// A minimised window's page stops rendering; restored, it goes on.
void show_web_view(WindowState& state, bool visible);
// A page's element (a video, a slide show) fills the whole screen, without
// frame or menu bar, and gives it back (window.cpp).
void fill_screen(WindowState& state, bool full);
// Pop-ups and the input method's window follow the moved window.
void web_view_moved(WindowState& state);
// An editing command of the page (the browser's name for it) and the key
// with Ctrl that does it there.
struct EditCommand {
    const char* name;
    char key;
};
// The Edit menu's items act on the page's focused element as its own keys
// would, sent to the web view itself (a key injected into the system would go
// to whatever window is in the foreground by then).
void edit_page(WindowState& state, const EditCommand& command);
// The web view's own background as the runtime reads it back, "AARRGGBB".
std::optional<std::string> web_view_background(WindowState& state);
void close_web_view(WindowState& state);

// ---- browser.cpp: the browser behind it --------------------------------------------

// Finds the runtime and starts the window's web view; the page loads later.
// A user without a runtime is asked whether to get one, and the program ends.
os::Result<void> start_web_view(const std::shared_ptr<WindowState>& state);
// A new web view in the same browser, for a page that no longer answers.
void replace_web_view(const std::shared_ptr<WindowState>& state);
// A new browser for a window whose browser died.
void replace_browser(const std::shared_ptr<WindowState>& state);
// Closes the web view for good, with its environment.
void end_web_view(WindowState& state);
// A colour as the runtime writes it, "AARRGGBB".
std::string background_text(Rgba color);
// Asks a user without the runtime whether to open its download page, and
// opens it on Yes; true then.
bool offer_runtime_download();

}  // namespace sp::shell::win32
