// The desktop shell: application, run loop, window with its web view, menu,
// script evaluation and navigation hook. Only the shell touches toolkit
// objects, and only on the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/error.hpp"
#include "platform/url.hpp"
#include "platform/window_place.hpp"

namespace sp::shell {

// What the launcher says to the user on the page.
enum class Word {
    Status,   // the start page's message; shown again only there
    Overlay,  // a layer over whatever page is shown
    // A note over the engine's pages the user may close, kept until the
    // launcher takes it back (an empty script) or shows its start page.
    Notice,
    // What an action came to, over whichever of the launcher's pages is
    // shown; not kept past that page.
    Note,
};

// A handle to a window and its web view that any thread may hold. Once the
// window is gone its operations fail quietly. Pushes (the first three) are
// queued to the UI thread and return at once; pushes from one thread run in
// the order they were handed over; false when the push could not be handed
// over (the window is gone). A page that does not run a push in time is
// stuck: its process is ended, and the start page shows the last word.
struct Window {
    // A script run once.
    std::function<bool(std::string script)> evaluate_script;
    // The launcher's word: kept, and shown again after the page is lost to a
    // crash or reloaded without the launcher asking, until the launcher sends
    // the page elsewhere or reloads it.
    std::function<bool(Word kind, std::string script)> say;
    // Sends the page to `address` through `script`; a page that cannot run
    // the script is sent there by the web view itself.
    std::function<bool(std::string address, std::string script)> go_to;
    // The address of the current page. Blocks until the UI thread answers;
    // never call it on the UI thread.
    std::function<std::optional<std::string>()> current_url;
    // Reloads the page, whatever state its process is in: a page that does
    // not run the reload soon is stuck, so its process is ended and the page
    // loaded anew; a page lost to trouble (below) is brought back. Returns at
    // once; false when the window is gone.
    std::function<bool()> reload;
    // Shows the built-in start page afresh, without the launcher's words.
    std::function<bool()> show_start_page;
};
using WindowHandle = std::shared_ptr<const Window>;

// A handle for a thread started before its window is made, and the call that
// gives it the window. Until then each operation waits; after a null window
// (none will come) each fails quietly. Never use it on the UI thread.
struct WindowToCome {
    WindowHandle handle;
    std::function<void(WindowHandle)> give;
};
WindowToCome window_to_come();

// Trouble with the page, reported on the UI thread.
struct PageTrouble {
    enum class Kind {
        ProcessEnded,  // the page's process died (a crash, out of memory)
        ProcessStuck,  // a reload found it not answering; it is ended and the page reloaded
        LoadFailed,    // a page of the web could not be loaded
    };
    Kind kind;
    std::string detail;  // why it ended, or the web view's error text
};
// Nothing: the page is reloaded at once. A script: the window shows the
// built-in start page with the script run in it, keeping the lost page for
// the next reload and as its current address. ProcessStuck's answer is not
// used.
using PageTroubleHook = std::function<std::optional<std::string>(const PageTrouble&)>;

// Where a request to go somewhere (a navigation, a new window) comes from.
struct Requester {
    std::optional<Url> page;  // the address the window shows
    bool built_in = false;    // that page is one of the built-in pages
    bool by_user = false;     // in answer to the user's click or key
    // The click or key press it answers, counted from 1; requests answering
    // the same one share it. 0 where the web view does not say.
    std::uint64_t gesture = 0;
    // The page's own document asks (or its main frame is to go there), not a
    // frame inside it. Where the web view cannot tell frames apart (GTK),
    // only a link the user followed in the page's document counts, until its
    // answer shows which frame a load was for.
    bool main_frame = true;
};

// OpenOutside: the page stays, and the address opens in the default browser.
enum class Navigation { Allow, Deny, OpenOutside };
using NavigationHook = std::function<Navigation(const Url& target, const Requester& from)>;

// What a page asks leave for.
enum class PermissionKind {
    Notifications,
    ClipboardRead,
    ClipboardWrite,
    FullScreen,
    Camera,
    Microphone,
    Geolocation,
    Midi,
    PointerLock,
    Other,  // anything else: sensors, downloads, fonts, storage, media keys
};
struct PermissionRequest {
    PermissionKind kind;
    std::optional<Url> origin;  // of the document that asks
    bool by_user = false;       // in answer to the user's click or key
};
enum class Permission { Grant, Refuse };
// Decides without asking the user: the web view never prompts.
using PermissionHook = std::function<Permission(const PermissionRequest&)>;

// What becomes of a page's request for a new window (a link with a target,
// window.open). Popup: a window of the launcher's own over the main one,
// which keeps `window.opener` and closes with `window.close()`; it shows
// the pages of its opener's origin only, and goes with the main window.
enum class NewWindow { Refuse, OpenOutside, LoadHere, Popup };
using NewWindowHook = std::function<NewWindow(const Url& target, const Requester& from)>;

struct Rgba {
    std::uint8_t red, green, blue, alpha;
};

struct WindowSettings {
    std::string label;
    std::string title;
    std::string start_page;  // key of a built-in asset, e.g. "index.html"
    int width, height;
    int min_width, min_height;
    Rgba background;
    bool zoom_hotkeys;
    // Where the user left the window; used when it can be reached on the
    // screens there are now, else the window comes up centred at its size.
    std::optional<WindowPlace> place = std::nullopt;
    // UI thread, when the window closes or the loop ends: where it is.
    std::function<void(const WindowPlace&)> place_left = nullptr;
};

struct Asset {
    std::string_view key;  // request path, e.g. "/index.html"
    std::string_view mime_type;
    std::string_view bytes;
};

struct AppConfig {
    std::string name;        // shown to users: titles, message boxes
    std::string version;
    std::string identifier;  // reverse domain: folders, window classes
    std::string program;     // the executable's name, which fatal messages begin with
    // The built-in pages' origin: "<asset_host>://app/" where the web view
    // takes custom schemes, "https://<asset_host>.localhost/" where it does not.
    std::string asset_host;
    std::vector<WindowSettings> windows;
    std::vector<Asset> assets;
    std::string_view window_icon_rgba;  // square, 4 bytes a pixel, rows top to bottom
    int window_icon_size;
};

// An item with an empty id is a separator.
struct MenuItem {
    std::string id;
    std::string label;
    std::string accelerator;  // e.g. "CmdOrCtrl+Shift+R"; unparsable: no accelerator
    // A choice among its neighbours, marked when this answers true, asked on
    // the UI thread each time its menu opens; none for a plain item.
    std::function<bool()> chosen = nullptr;
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

// The run loop ends, once; the last thing before `run` returns, or earlier
// when the session ends and the process may be ended right after it.
enum class RunEvent { Exit };

// First thing, while the program is still one thread: what the toolkit must
// have settled before other threads run. GTK: the locale is set (GTK would
// set it while other threads format text); the desktop's
// startup-notification id is taken out of the environment (GTK would remove
// it while other threads read it) and handed to GTK when it starts; ending
// signals (SIGTERM, SIGINT, SIGHUP) will end the loop, even one that arrives
// before it runs, so the exit handler stops an engine started meanwhile.
void prepare_process();

// The address the built-in pages are served under, "<asset_host>://app/"
// where the web view takes custom schemes, else
// "https://<asset_host>.localhost/".
std::string built_in_origin(const AppConfig& config);

// Runs the application on the calling thread, which becomes the UI thread.
// `setup` runs once when the loop is ready; its failure is fatal.
// `on_run_event` sees every run event. Returns the process exit code once
// the loop has ended.
int run(const AppConfig& config, std::function<os::Result<void>()> setup, std::function<void(RunEvent)> on_run_event);

// From the setup step: the shell's standard menu (File, Edit, Window, Help)
// followed by `extra`, installed for every window created afterwards.
void install_menu(const std::vector<Submenu>& extra, std::function<void(std::string_view id)> on_menu);

// A download the window's page started, told on the UI thread as it goes:
// the name it is saved under in the download folder (platform/downloads.hpp),
// then where it went or why it failed.
struct DownloadReport {
    enum class State { Started, Finished, Failed };
    State state = State::Started;
    std::string name;
    std::filesystem::path file;  // Finished: where it is
    std::string error;           // Failed: why, in the system's words
};
using DownloadHook = std::function<void(const DownloadReport&)>;

// The user's download folder (the desktop's, else "Downloads" in the home
// folder); nothing when there is no home folder.
std::optional<std::filesystem::path> download_folder();

// From the setup step: builds and shows a window. Without a permission hook
// every permission is refused; without a download hook nothing is downloaded.
os::Result<WindowHandle> create_window(const WindowSettings& settings, NavigationHook hook,
                                       NewWindowHook new_window = nullptr, PageTroubleHook trouble = nullptr,
                                       PermissionHook permission = nullptr, DownloadHook download = nullptr);

// Before the loop: the user's own values of variables the launcher changed
// for itself and its engine (nothing: unset), which programs opened for the
// user (below) get instead. Windows: the system's handler starts them; they
// keep the launcher's environment.
using EnvironmentValues = std::vector<std::pair<std::string, std::optional<std::string>>>;
void set_outside_environment(EnvironmentValues values);

// What came of opening something outside, told on the UI thread: nothing,
// or why it failed (the system's words).
using OutsideDone = std::function<void(std::optional<std::string> failure)>;

// UI thread: opens a web address (http, https; any other is refused) or a
// folder or file with the desktop's default handler (the default browser,
// the file manager, the file's program). Never waits for it. Without `done`, a failure goes to the hook
// below.
void open_outside(const std::string& uri, OutsideDone done = nullptr);
void open_path(const std::filesystem::path& path, OutsideDone done = nullptr);
// Before the loop: told (on the UI thread) when an address a page asked
// for could not be opened, with why.
void on_outside_failure(std::function<void(const std::string& uri, const std::string& failure)> hook);

// Any thread: puts the text on the clipboard from the UI thread, kept after
// the program ends where the desktop can keep it. False when the UI thread
// could not be asked.
bool copy_text(std::string text);

// UI thread: the address the window shows, a page lost to trouble included;
// nothing when there is no such window.
std::optional<std::string> shown_address(std::string_view label);

// UI thread, modal over the window: asks the user, with an accepting button
// named `accept` and a cancelling one, and runs `accepted` on the UI thread
// when accepted. Returns before the answer where the toolkit allows, so the
// loop still ends when asked to meanwhile.
void confirm(std::string_view label, const std::string& text, const std::string& accept,
             std::function<void()> accepted);
// UI thread, modal over the window: tells the user something.
void tell(std::string_view label, const std::string& text);
// UI thread, modal over the window: the desktop's folder chooser, with its
// accepting button named `accept`. `chosen` runs on the UI thread with the
// folder (UTF-8 on Windows, the path's bytes on POSIX), or nothing when the
// user cancelled.
using FolderChosen = std::function<void(std::optional<std::string>)>;
void choose_folder(std::string_view label, const std::string& title, const std::string& accept, FolderChosen chosen);

// UI thread: the web view the windows show pages in, and where it was found
// ("none" before a window has one, where that is known only then).
std::string web_view_description();

// Any thread: the window with this label, or null when it does not exist.
WindowHandle find_window(std::string_view label);

// Any thread: ends the run loop.
void quit();

// Stops the process after a failure that leaves nothing to show.
[[noreturn]] void fatal(std::string_view message);

// Called with the message before any fatal stop (fatal(), a missing web
// view runtime), so that the logs keep what ended the program.
void on_fatal(std::function<void(std::string_view message)> hook);

}  // namespace sp::shell
