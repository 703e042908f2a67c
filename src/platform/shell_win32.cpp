// The shell on Win32 and WebView2. The UI thread runs one message loop;
// other threads reach it by posting a heap-allocated function to a
// message-only window. Only this file touches windows and web view objects.
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shellapi.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/accelerator.hpp"
#include "platform/shell.hpp"
#include "platform/shell_testing.hpp"
#include "platform/shell_win32_testing.hpp"
#include "platform/webview2.hpp"
#include "platform/win32_text.hpp"

namespace sp::shell {

using os::narrow;
using os::wide;
using namespace std::chrono_literals;

namespace {

// Carries a pointer to a heap-allocated function in lParam. post_to_ui gives the pointer away when
// the post succeeds, and from then on either dispatch_proc or free_queued_work deletes it.
constexpr UINT WM_DISPATCH = WM_APP + 1;
constexpr wchar_t WINDOW_CLASS[] = L"SkeinPathWindow";
constexpr wchar_t DISPATCH_CLASS[] = L"SkeinPathDispatch";
// Built-in assets are answered by the shell itself under this origin.
constexpr std::string_view ASSET_ORIGIN = "https://skeinpath.localhost/";
// The longest a worker waits in ask_ui_thread. A page or message box that keeps the UI thread busy
// longer than this costs the caller its answer, not its thread.
constexpr auto UI_ANSWER_LIMIT = 10s;

// Standard menu items; the launcher's own items follow from FIRST_EXTRA_ID.
enum : UINT {
    // Values count up from 100, so ID_ABOUT is 110 and the range up to 999 stays clear of the
    // extra items. Command ids travel in the low word of WM_COMMAND's wparam, so they must fit in
    // 16 bits.
    ID_CLOSE = 100, ID_EXIT, ID_UNDO, ID_REDO, ID_CUT, ID_COPY, ID_PASTE, ID_SELECT_ALL,
    ID_MINIMIZE, ID_MAXIMIZE, ID_ABOUT, FIRST_EXTRA_ID = 1000
};

// One window and its page. Apart from `alive` and the lookups made under the shell's mutex, the
// fields belong to the UI thread; code on other threads holds a weak or shared pointer and posts
// work that uses it there. `controller` and `view` are counted references, null until
// attach_web_view runs and null again after WM_DESTROY.
struct WindowState {
    std::string label;
    HWND hwnd = nullptr;
    NavigationHook hook;
    NewWindowHook new_window;
    std::string start_url;
    bool zoom_hotkeys = false;
    webview2::Controller* controller = nullptr;
    webview2::WebView* view = nullptr;
    // Scripts wait here until the start page has loaded, then run in order.
    bool page_ready = false;
    // Filled by run_script and emptied once, by the first completed navigation.
    std::vector<std::string> pending;
    // Turns false in WM_DESTROY or when the loop ends, while handles and callbacks may still reach
    // the state. Atomic because worker threads read it without the mutex.
    std::atomic<bool> alive{true};
};

// Process-wide state behind run, the menu and the windows. `mutex` covers the window list and the
// write of each `hwnd`; the menu and accelerator fields have no lock and are used on the UI
// thread.
struct ShellState {
    const AppConfig* config = nullptr;
    std::vector<Submenu> extra_menu;
    std::function<void(std::string_view)> on_menu;
    // Rebuilt by build_menu_bar together with the menu, so an index here matches the command id of
    // the item shown. Separators take no slot.
    std::vector<std::string> extra_ids;  // by command id - FIRST_EXTRA_ID
    HACCEL accelerators = nullptr;
    // The same entries as `accelerators`, kept readable so accelerator_command can match keys that
    // the web view reports.
    std::vector<ACCEL> accelerator_keys;
    HICON icon = nullptr;
    HBRUSH background = nullptr;
    // Null before run creates the message window and again once the loop has ended; post_to_ui
    // refuses work in both cases.
    std::atomic<HWND> dispatch{nullptr};
    bool with_web_view = true;
    std::mutex mutex;  // guards `windows`, which any thread may look up
    std::vector<std::shared_ptr<WindowState>> windows;
};

ShellState& shell_state() {
    static ShellState state;
    return state;
}

// ---- Work from other threads ------------------------------------------------

bool post_to_ui(std::function<void()> work) {
    // Read once into a local, so the null test and the post use the same window even if run clears
    // the field in between.
    HWND target = shell_state().dispatch.load();
    if (target == nullptr) return false;
    // The message can carry only a pointer, so the function moves to the heap. Ownership passes
    // with a successful post; after a failed one no message exists to free it, so it is deleted
    // here.
    auto* heap = new std::function<void()>(std::move(work));
    if (!::PostMessageW(target, WM_DISPATCH, 0, reinterpret_cast<LPARAM>(heap))) {
        delete heap;
        return false;
    }
    return true;
}

using Answer = std::shared_ptr<std::promise<std::optional<std::string>>>;

// Hands `work` to the UI thread and waits for the text it answers with;
// nothing when the loop is gone, ends first, or takes longer than the limit.
std::optional<std::string> ask_ui_thread(std::function<void(const Answer&)> work) {
    // Shared because std::function needs copyable captures and a promise is not copyable. It also
    // lets work that runs after the time limit still set a value that nobody reads. Call this from
    // worker threads: on the UI thread the wait would block the very loop that must run the work.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    if (!post_to_ui([work = std::move(work), answer] { work(answer); })) return std::nullopt;
    if (future.wait_for(UI_ANSWER_LIMIT) != std::future_status::ready) return std::nullopt;
    try {
        return future.get();
    } catch (const std::future_error&) {  // the loop ended before the work ran
        return std::nullopt;
    }
}

// What is still queued when the loop ends is freed unrun.
void free_queued_work(HWND target) {
    // The filter takes WM_DISPATCH for this window alone and leaves other messages in the queue.
    // It must run on the thread that owns the window, since PeekMessage sees only the calling
    // thread's queue.
    MSG msg;
    while (::PeekMessageW(&msg, target, WM_DISPATCH, WM_DISPATCH, PM_REMOVE))
        delete reinterpret_cast<std::function<void()>*>(msg.lParam);
}

// The receiving end of post_to_ui, run by DispatchMessage on the UI thread. The unique_ptr takes
// the function back before calling it, so it is freed on each way out.
LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DISPATCH) {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        (*work)();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// Lookup by label for callers on any thread. A closed window is skipped even if its state is still
// in the list, and the shared pointer returned keeps the state valid after the lock is released,
// though not the window itself.
std::shared_ptr<WindowState> find_state(std::string_view label) {
    ShellState& shell = shell_state();
    std::lock_guard lock(shell.mutex);
    for (const auto& state : shell.windows)
        if (state->label == label && state->alive) return state;
    return nullptr;
}

// Lookup by window handle for window_proc. It gives null for messages that arrive while
// CreateWindowExW is still running, because create_window stores the handle only afterwards.
std::shared_ptr<WindowState> state_of(HWND hwnd) {
    ShellState& shell = shell_state();
    std::lock_guard lock(shell.mutex);
    for (const auto& state : shell.windows)
        if (state->hwnd == hwnd) return state;
    return nullptr;
}

// ---- Web view -------------------------------------------------------------

// A COM callback object around a function.
template <class Interface, class First, class Second>
struct Handler final : Interface {
    // The count starts at 1 for the creator, which is the reference that handler() wraps and
    // drops.
    Handler(const GUID& iid, std::function<HRESULT(First, Second)> call) : iid(iid), call(std::move(call)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // Answers only for IUnknown and the one interface the object was made for; COM requires
        // the pointer handed out to carry its own reference and `out` to be null on refusal.
        if (riid == IID_IUnknown || riid == iid) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is copied first because `this` may be gone by the time it is returned.
        ULONG left = --refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override { return call(first, second); }

    GUID iid;
    std::function<HRESULT(First, Second)> call;
    std::atomic<ULONG> refs{1};
};

// Deleter that gives back one COM reference, so smart pointers can hold interface pointers without
// deleting them.
struct Release {
    void operator()(IUnknown* object) const { object->Release(); }
};

// A new handler, whose creator's reference ends with the call it is passed to.
// A counted reference to a web view object, for callbacks that outlive the call.
template <class Object>
std::shared_ptr<Object> keep(Object* object) {
    // Adds a reference of its own, so the caller's pointer may be released independently. The last
    // copy of the shared pointer releases it.
    object->AddRef();
    return std::shared_ptr<Object>(object, Release{});
}

template <class Interface, class First, class Second>
std::unique_ptr<Interface, Release> handler(const GUID& iid, std::function<HRESULT(First, Second)> call) {
    // Meant for use as a temporary in the registering call. The count is 1 on creation, 2 once the
    // callee has added its reference, and 1 again when the temporary dies at the end of the
    // statement, so the web view alone then keeps the callback.
    return std::unique_ptr<Interface, Release>(new Handler<Interface, First, Second>(iid, std::move(call)));
}

// Takes ownership of a string that COM allocated and frees it after conversion, so `text` must not
// be used afterwards. Null, as left by a getter that failed, becomes an empty string.
std::string take_text(LPWSTR text) {
    if (text == nullptr) return {};
    std::string out = narrow(text);
    ::CoTaskMemFree(text);
    return out;
}

// UI thread only. Before the first navigation completes, the script joins the queue instead of
// running in a blank page; its result is dropped in both cases.
void run_script(WindowState& state, const std::string& script) {
    if (state.view == nullptr || !state.page_ready) {
        state.pending.push_back(script);
        return;
    }
    state.view->ExecuteScript(wide(script).c_str(), nullptr);
}

void fit_to_window(WindowState& state) {
    // WM_SIZE can arrive before the web view exists; attach_web_view calls this again once there
    // is a controller to size.
    if (state.controller == nullptr) return;
    RECT client;
    ::GetClientRect(state.hwnd, &client);
    state.controller->put_Bounds(client);
}

// The asset named by a request on our own origin, without query or fragment.
const Asset* asset_for(const std::string& uri) {
    if (!uri.starts_with(ASSET_ORIGIN)) return nullptr;
    // The origin ends in a slash, so the prefix test cannot match a longer host name, and the
    // slash cut off with it is put back here. The origin followed by app.js?v=2 gives /app.js?v=2,
    // then /app.js after the cut below. Keys must therefore start with a slash, and the comparison
    // is case-sensitive.
    std::string path = "/" + uri.substr(ASSET_ORIGIN.size());
    path = path.substr(0, path.find_first_of("?#"));
    for (const Asset& asset : shell_state().config->assets)
        if (asset.key == path) return &asset;
    return nullptr;
}

// Answers one request caught by the asset filter. An unknown path gets an empty 404 from here
// instead of going out to the network, where this origin has no server.
HRESULT serve_asset(webview2::Environment* environment, webview2::WebResourceRequestedArgs* args) {
    webview2::WebResourceRequest* request = nullptr;
    if (FAILED(args->get_Request(&request))) return S_OK;
    LPWSTR uri = nullptr;
    // A failed call leaves `uri` null, which take_text turns into an empty string; that names no
    // asset and ends as a 404.
    request->get_Uri(&uri);
    request->Release();
    const Asset* asset = asset_for(take_text(uri));
    IStream* body = asset ? ::SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->bytes.data()),
                                                static_cast<UINT>(asset->bytes.size()))
                          : ::SHCreateMemStream(nullptr, 0);
    std::wstring headers = asset ? L"Content-Type: " + wide(asset->mime_type) : L"";
    webview2::WebResourceResponse* response = nullptr;
    if (SUCCEEDED(environment->CreateWebResourceResponse(body, asset ? 200 : 404,
                                                         asset ? L"OK" : L"Not Found",
                                                         headers.c_str(), &response))) {
        // The arguments keep their own reference to the response, so the local one is released
        // straight away. The same holds for the response and the body stream.
        args->put_Response(response);
        response->Release();
    }
    if (body) body->Release();
    return S_OK;
}

// The menu command a key gives with the modifiers held now, or 0.
UINT accelerator_command(UINT key) {
    auto down = [](int vk) { return (::GetKeyState(vk) & 0x8000) != 0; };
    for (const ACCEL& entry : shell_state().accelerator_keys) {
        // All three modifiers must agree exactly, whether held or not: with an entry for Ctrl+R,
        // pressing Ctrl+Shift+R does not match because Shift is down but FSHIFT is not set.
        if (entry.key == key && down(VK_CONTROL) == ((entry.fVirt & FCONTROL) != 0) &&
            down(VK_SHIFT) == ((entry.fVirt & FSHIFT) != 0) && down(VK_MENU) == ((entry.fVirt & FALT) != 0))
            return entry.cmd;
    }
    return 0;
}

// Whether the hook lets a navigation happen. Local files are never shown: a
// file dropped onto the window must not replace the app.
bool allowed(WindowState& state, LPWSTR uri) {
    // take_text frees the string, so `uri` is spent after this line. The file test comes before
    // the hook, which therefore cannot permit a local file; without a hook, other addresses pass.
    std::optional<Url> url = parse_url(take_text(uri));
    if (url && url->scheme == "file") return false;
    return !(url && state.hook && state.hook(*url) == Navigation::Deny);
}

// Second half of the start-up begun in start_web_view: takes over the controller, applies the
// settings, registers the callbacks and only then loads the start page. Runs on the UI thread.
void attach_web_view(const std::shared_ptr<WindowState>& state, webview2::Environment* environment,
                     webview2::Controller* controller) {
    // Creation is asynchronous, so the user may have closed the window meanwhile. The controller
    // is then closed at once, since no WM_DESTROY will come to do it.
    if (!state->alive) {
        controller->Close();
        return;
    }
    // The pointer passed to the callback is only borrowed, so a reference is added to keep it.
    // get_CoreWebView2 returns `view` with a reference already counted. WM_DESTROY releases both.
    controller->AddRef();
    state->controller = controller;
    controller->get_CoreWebView2(&state->view);
    webview2::WebView* view = state->view;
    if (view == nullptr) return;

    webview2::Settings* settings = nullptr;
    if (SUCCEEDED(view->get_Settings(&settings))) {
        settings->put_IsScriptEnabled(TRUE);
        settings->put_IsWebMessageEnabled(FALSE);  // pages get no channel to the shell
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsZoomControlEnabled(state->zoom_hotkeys);
#ifdef NDEBUG
        settings->put_AreDevToolsEnabled(FALSE);
#endif
        settings->Release();
    }

    // The view holds the handlers and the state holds the view, so a strong pointer in a handler
    // would close a cycle. With a weak one, a late callback finds nothing and does no work.
    std::weak_ptr<WindowState> weak = state;
    // The registrations are not removed one by one, so each call may overwrite the same token.
    webview2::EventToken token;
    // Shared by the main page and its frames, so an embedded frame is held to the same rule as a
    // full navigation.
    auto on_navigation = [weak](webview2::WebView*, webview2::NavigationStartingArgs* args) {
        LPWSTR uri = nullptr;
        auto s = weak.lock();
        if (s && SUCCEEDED(args->get_Uri(&uri)) && !allowed(*s, uri)) args->put_Cancel(TRUE);
        return S_OK;
    };
    view->add_NavigationStarting(
        handler<webview2::NavigationStarting, webview2::WebView*, webview2::NavigationStartingArgs*>(
            webview2::IID_NAVIGATION_STARTING, on_navigation).get(),
        &token);
    view->add_FrameNavigationStarting(
        handler<webview2::NavigationStarting, webview2::WebView*, webview2::NavigationStartingArgs*>(
            webview2::IID_NAVIGATION_STARTING, on_navigation).get(),
        &token);
    // The launcher has one window: a page asking for another gets none, and
    // the hook still sees the address (a tandor: link with target=_blank).
    view->add_NewWindowRequested(
        handler<webview2::NewWindowRequested, webview2::WebView*, webview2::NewWindowRequestedArgs*>(
            webview2::IID_NEW_WINDOW_REQUESTED,
            [weak](webview2::WebView*, webview2::NewWindowRequestedArgs* args) {
                // No second window ever opens; the hook says where the page goes.
                args->put_Handled(TRUE);
                LPWSTR uri = nullptr;
                auto s = weak.lock();
                // Handled is already set, so returning here means that the request simply opens
                // nothing.
                if (!s || !s->new_window || FAILED(args->get_Uri(&uri))) return S_OK;
                std::string target = take_text(uri);
                LPWSTR source = nullptr;
                // The hook also gets the address of the page on display, which lets it decide by
                // who is asking. It is an empty string before parsing when the view is gone or
                // gives no source.
                std::string shown = s->view && SUCCEEDED(s->view->get_Source(&source)) ? take_text(source) : "";
                std::optional<Url> url = parse_url(target);
                // An address that does not parse is refused without asking the hook.
                NewWindow where = url ? s->new_window(*url, parse_url(shown)) : NewWindow::Refuse;
                if (where == NewWindow::OpenOutside) open_outside(target);
                if (where == NewWindow::LoadHere && s->view) s->view->Navigate(wide(target).c_str());
                return S_OK;
            }).get(),
        &token);
    view->add_NavigationCompleted(
        handler<webview2::NavigationCompleted, webview2::WebView*, webview2::NavigationCompletedArgs*>(
            webview2::IID_NAVIGATION_COMPLETED,
            [weak](webview2::WebView*, webview2::NavigationCompletedArgs*) {
                auto s = weak.lock();
                if (!s || s->page_ready) return S_OK;
                // Must be set before the loop below, or run_script would put each script back into
                // the queue. Later navigations return above, so the queue is replayed once only.
                s->page_ready = true;
                for (const std::string& script : std::exchange(s->pending, {})) run_script(*s, script);
                return S_OK;
            }).get(),
        &token);
    // The trailing star makes the filter cover each path under the origin, for all resource types:
    // pages, scripts, images and fetches alike.
    std::wstring filter = wide(ASSET_ORIGIN) + L"*";
    view->AddWebResourceRequestedFilter(filter.c_str(), webview2::RESOURCE_CONTEXT_ALL);
    view->add_WebResourceRequested(
        handler<webview2::WebResourceRequested, webview2::WebView*, webview2::WebResourceRequestedArgs*>(
            webview2::IID_WEB_RESOURCE_REQUESTED,
            [environment = keep(environment)](webview2::WebView*, webview2::WebResourceRequestedArgs* args) {
                return serve_asset(environment.get(), args);
            }).get(),
        &token);

    // Keys pressed in the page reach the browser, not our message loop; the
    // menu's accelerators are taken before the page (or the browser) acts.
    controller->add_AcceleratorKeyPressed(
        handler<webview2::AcceleratorKeyPressed, webview2::Controller*, webview2::AcceleratorKeyPressedArgs*>(
            webview2::IID_ACCELERATOR_KEY_PRESSED,
            [weak](webview2::Controller*, webview2::AcceleratorKeyPressedArgs* args) {
                int kind = -1;
                UINT key = 0;
                args->get_KeyEventKind(&kind);
                args->get_VirtualKey(&key);
                auto s = weak.lock();
                // Key-up events are ignored, or one key press would give the command twice.
                // Combinations with Alt arrive as system key events, hence the second kind.
                if (!s || (kind != webview2::KEY_DOWN && kind != webview2::SYSTEM_KEY_DOWN)) return S_OK;
                // The command is posted, not run here, so the web view's callback returns before a
                // command can close the window or open a message box. The 1 in the high word marks
                // it as coming from an accelerator, which window_proc accepts.
                if (UINT id = accelerator_command(key)) {
                    args->put_Handled(TRUE);
                    ::PostMessageW(s->hwnd, WM_COMMAND, MAKEWPARAM(id, 1), 0);
                }
                return S_OK;
            }).get(),
        &token);

    fit_to_window(*state);
    controller->put_IsVisible(TRUE);
    controller->MoveFocus(webview2::MOVE_FOCUS_PROGRAMMATIC);
    // Last on purpose: the navigation hook and the asset handler have to be in place before the
    // first request, which is itself for a page on the asset origin.
    view->Navigate(wide(state->start_url).c_str());
}

// %LOCALAPPDATA%\<identifier>\WebView2: cookies and storage survive restarts.
std::wstring user_data_folder() {
    // Freed below whether or not the lookup succeeded, as the shell API asks; on failure the
    // folder stays an empty string. The identifier is part of the path, so changing it starts the
    // app with fresh storage.
    PWSTR local = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)))
        folder = std::wstring(local) + L"\\" + wide(shell_state().config->identifier) + L"\\WebView2";
    ::CoTaskMemFree(local);
    return folder;
}

// Starts a chain of two callbacks, environment then controller, and returns before either has to
// have run. Only an error from create_environment itself comes back to the caller; a failure
// reported later ends the process through fatal.
std::optional<std::string> start_web_view(const std::shared_ptr<WindowState>& state) {
    std::weak_ptr<WindowState> weak = state;
    return webview2::create_environment(
        user_data_folder(),
        handler<webview2::EnvironmentCompleted, HRESULT, webview2::Environment*>(
            webview2::IID_ENVIRONMENT_COMPLETED,
            [weak](HRESULT result, webview2::Environment* environment) {
                auto s = weak.lock();
                if (FAILED(result) || environment == nullptr) fatal("无法创建 WebView2 环境。");
                // The window can be closed while the environment is being made; no controller is
                // then requested for a dead handle.
                if (!s || !s->alive) return S_OK;
                return environment->CreateCoreWebView2Controller(
                    s->hwnd,
                    handler<webview2::ControllerCompleted, HRESULT, webview2::Controller*>(
                        webview2::IID_CONTROLLER_COMPLETED,
                        [weak, environment = keep(environment)](HRESULT result, webview2::Controller* controller) {
                            if (FAILED(result) || controller == nullptr) fatal("无法创建 WebView2 控件。");
                            if (auto s = weak.lock()) attach_web_view(s, environment.get(), controller);
                            return S_OK;
                        }).get());
            }).get());
}

// ---- Window and menu ---------------------------------------------------------

// The client size in physical pixels for a size in logical pixels.
SIZE frame_for(HWND hwnd, int width, int height) {
    // Without a window, as in create_window, the system DPI stands in. At 144 DPI a logical 800 by
    // 600 becomes 1200 by 900; the call below then adds borders, title bar and a one-line menu, so
    // the result is the outer size that CreateWindowExW and the minimum track size expect.
    UINT dpi = hwnd ? ::GetDpiForWindow(hwnd) : ::GetDpiForSystem();
    RECT rect{0, 0, ::MulDiv(width, dpi, 96), ::MulDiv(height, dpi, 96)};
    ::AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, TRUE, 0, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

void send_keys(std::initializer_list<WORD> keys) {
    std::vector<INPUT> inputs;
    auto press = [&inputs](WORD key, DWORD flags) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.dwFlags = flags;
        inputs.push_back(input);
    };
    // Keys go down in the order given and up in reverse: Ctrl down, C down, C up, Ctrl up. One
    // SendInput call carries them all, so the user's own typing cannot fall between them.
    for (WORD key : keys) press(key, 0);
    for (auto key = keys.end(); key != keys.begin();) press(*--key, KEYEVENTF_KEYUP);
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The standard editing items act on the focused page the way its own keys do.
void edit_page(WindowState& state, WORD key) {
    // Injected keys go to whatever has the keyboard focus, so the page must receive it first.
    if (state.controller) state.controller->MoveFocus(webview2::MOVE_FOCUS_PROGRAMMATIC);
    send_keys({VK_CONTROL, key});
}

// Runs a command from the menu bar, from TranslateAccelerator or from a key caught in the page;
// all of them arrive through WM_COMMAND.
void on_command(WindowState& state, UINT id) {
    ShellState& shell = shell_state();
    switch (id) {
        case ID_CLOSE: ::PostMessageW(state.hwnd, WM_CLOSE, 0, 0); break;
        case ID_EXIT: quit(); break;
        case ID_UNDO: edit_page(state, 'Z'); break;
        case ID_REDO: edit_page(state, 'Y'); break;
        case ID_CUT: edit_page(state, 'X'); break;
        case ID_COPY: edit_page(state, 'C'); break;
        case ID_PASTE: edit_page(state, 'V'); break;
        case ID_SELECT_ALL: edit_page(state, 'A'); break;
        case ID_MINIMIZE: ::ShowWindow(state.hwnd, SW_MINIMIZE); break;
        case ID_MAXIMIZE: ::ShowWindow(state.hwnd, SW_MAXIMIZE); break;
        case ID_ABOUT: {
            std::wstring text = wide(shell.config->name + "\n" + shell.config->version);
            std::wstring title = L"About " + wide(shell.config->name);
            ::MessageBoxW(state.hwnd, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
            break;
        }
        default:
            // Command 1002 gives extra_ids[2]. The lower bound is tested first because the
            // subtraction is unsigned and would wrap for smaller ids; ids without an item are
            // ignored.
            if (id >= FIRST_EXTRA_ID && id - FIRST_EXTRA_ID < shell.extra_ids.size() && shell.on_menu)
                shell.on_menu(shell.extra_ids[id - FIRST_EXTRA_ID]);
    }
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Holds a shared pointer for the whole message, so the state outlives its removal from the
    // list in WM_DESTROY.
    auto state = state_of(hwnd);
    switch (message) {
        case WM_GETMINMAXINFO:
            if (state) {
                const AppConfig& config = *shell_state().config;
                for (const auto& settings : config.windows) {
                    if (settings.label != state->label) continue;
                    // Computed for each query with the window's current DPI, so the minimum stays
                    // right after a move to another monitor.
                    SIZE least = frame_for(hwnd, settings.min_width, settings.min_height);
                    auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                    info->ptMinTrackSize = {least.cx, least.cy};
                }
            }
            return 0;
        case WM_SIZE:
            if (state) fit_to_window(*state);
            return 0;
        case WM_DPICHANGED: {
            // Windows proposes a rectangle that fits the new DPI and keeps the window under the
            // pointer during a drag. Setting it causes a WM_SIZE, which resizes the web view.
            auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_COMMAND:
            // The high word is 0 for a menu item and 1 for an accelerator; larger values are
            // notifications from controls and are no commands.
            if (state && HIWORD(wparam) <= 1) on_command(*state, LOWORD(wparam));
            return 0;
        case WM_DESTROY: {
            if (!state) return 0;
            // Cleared first, so work already posted from other threads sees a closed window. The
            // controller is closed before the references go, and both pointers become null for
            // callbacks that still hold the state.
            state->alive = false;
            if (state->controller) state->controller->Close();
            if (state->view) state->view->Release();
            if (state->controller) state->controller->Release();
            state->view = nullptr;
            state->controller = nullptr;
            ShellState& shell = shell_state();
            bool last;
            {
                // The lock covers the removal and the emptiness test together. PostQuitMessage
                // follows after it is released, when the loop in run has no window left to serve.
                std::lock_guard lock(shell.mutex);
                std::erase(shell.windows, state);
                last = shell.windows.empty();
            }
            // Closing the only window ends the loop.
            if (last) ::PostQuitMessage(0);
            return 0;
        }
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// Builds a fresh menu for create_window and fills `accelerators` with the shortcuts of the extra
// items. The standard items get no entry there: their keys already work in the page. The popups
// belong to the bar, and the bar to the window it is attached to.
HMENU build_menu_bar(std::vector<ACCEL>& accelerators) {
    ShellState& shell = shell_state();
    HMENU bar = ::CreateMenu();
    auto submenu = [bar](const std::string& title) {
        HMENU menu = ::CreatePopupMenu();
        ::AppendMenuW(bar, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(menu), wide(title).c_str());
        return menu;
    };
    auto item = [](HMENU menu, UINT id, const std::string& label) {
        ::AppendMenuW(menu, MF_STRING, id, wide(label).c_str());
    };
    HMENU file = submenu("File");
    item(file, ID_CLOSE, "Close");
    item(file, ID_EXIT, "&Exit");
    HMENU edit = submenu("Edit");
    item(edit, ID_UNDO, "Undo");
    item(edit, ID_REDO, "Redo");
    ::AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
    item(edit, ID_CUT, "Cu&t");
    item(edit, ID_COPY, "&Copy");
    item(edit, ID_PASTE, "&Paste");
    item(edit, ID_SELECT_ALL, "Select &All");
    HMENU window = submenu("Window");
    item(window, ID_MINIMIZE, "&Minimize");
    item(window, ID_MAXIMIZE, "Ma&ximize");
    item(window, ID_CLOSE, "Close");
    HMENU help = submenu("Help");
    item(help, ID_ABOUT, "&About");

    // Ids are handed out anew on each build, so leftovers would shift them away from their items.
    shell.extra_ids.clear();
    for (const Submenu& extra : shell.extra_menu) {
        HMENU menu = submenu(extra.title);
        for (const MenuItem& entry : extra.items) {
            // An empty id stands for a separator.
            if (entry.id.empty()) {
                ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            // The id comes from the list's size before the push: the first real item gets 1000,
            // the second 1001, even with a separator between them.
            UINT id = FIRST_EXTRA_ID + static_cast<UINT>(shell.extra_ids.size());
            shell.extra_ids.push_back(entry.id);
            std::string label = entry.label;
            auto parsed = parse_accelerator(entry.accelerator);
            // Letters, digits and function keys; anything else goes without.
            WORD key = 0;
            // Virtual-key codes of digits and capital letters equal their ASCII codes, so the
            // character serves directly. Function keys are offsets from VK_F1: "F5" gives VK_F1 +
            // 4.
            if (parsed && parsed->key.size() == 1 && std::isalnum(static_cast<unsigned char>(parsed->key[0])))
                key = static_cast<WORD>(parsed->key[0]);
            else if (parsed && parsed->key.size() >= 2 && parsed->key[0] == 'F')
                if (int n = std::atoi(parsed->key.c_str() + 1); n >= 1 && n <= 24) key = static_cast<WORD>(VK_F1 + n - 1);
            // An ACCEL entry has no flag for the Windows key, so a shortcut that needs it is
            // neither registered nor shown. `parsed` is set whenever `key` is not 0.
            if (key != 0 && !parsed->super) {
                BYTE flags = FVIRTKEY | (parsed->control ? FCONTROL : 0) | (parsed->shift ? FSHIFT : 0) |
                             (parsed->alt ? FALT : 0);
                accelerators.push_back(ACCEL{flags, key, static_cast<WORD>(id)});
                // Windows aligns the text after the tab in a column of its own. Control and Shift
                // with R give "Ctrl+Shift+R" there.
                label += "\t" + std::string(parsed->control ? "Ctrl+" : "") + (parsed->shift ? "Shift+" : "") +
                         (parsed->alt ? "Alt+" : "") + parsed->key;
            }
            item(menu, id, label);
        }
    }
    return bar;
}

// The compiled-in RGBA image as an icon (Windows wants BGRA rows).
HICON make_icon(const AppConfig& config) {
    int size = config.window_icon_size;
    // Four bytes per pixel: a size of 32 needs exactly 4096 bytes. With anything else there is no
    // icon, and the window class gets a null one.
    if (size <= 0 || config.window_icon_rgba.size() != static_cast<std::size_t>(size * size * 4)) return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    // A negative height puts the first row at the top, matching the source, so the copy needs no
    // flip.
    header.bV5Height = -size;  // top-down
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                       nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (color == nullptr) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    const auto* in = reinterpret_cast<const std::uint8_t*>(config.window_icon_rgba.data());
    for (int i = 0; i < size * size; ++i) {
        // The masks above put blue in the lowest byte of each little-endian pixel. Red and blue
        // trade places while green and alpha stay: 10 20 30 FF becomes 30 20 10 FF.
        out[i * 4 + 0] = in[i * 4 + 2];
        out[i * 4 + 1] = in[i * 4 + 1];
        out[i * 4 + 2] = in[i * 4 + 0];
        out[i * 4 + 3] = in[i * 4 + 3];
    }
    HBITMAP mask = ::CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, color};
    // CreateIconIndirect makes its own copies of both bitmaps, so they are deleted right after it,
    // whether or not it succeeded.
    HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(mask);
    ::DeleteObject(color);
    return icon;
}

WindowHandle make_handle(const std::shared_ptr<WindowState>& state) {
    auto window = std::make_shared<Window>();
    // A handle does not keep the window's state alive; once the window is gone, its functions
    // report failure instead of reaching a dead view.
    std::weak_ptr<WindowState> weak = state;
    window->evaluate_script = [weak](std::string script) {
        auto s = weak.lock();
        if (!s || !s->alive) return false;
        // True means the script was queued, not that it ran. The window is checked again on the UI
        // thread because it may close in between.
        return post_to_ui([weak, script = std::move(script)] {
            if (auto s = weak.lock(); s && s->alive) run_script(*s, script);
        });
    };
    window->current_url = [weak] {
        return ask_ui_thread([weak](const Answer& answer) {
            std::optional<std::string> url;
            LPWSTR source = nullptr;
            if (auto s = weak.lock(); s && s->alive && s->view && SUCCEEDED(s->view->get_Source(&source)))
                url = take_text(source);
            // Answers on each path, with nothing when the window or view is missing, so the
            // waiting thread need not sit out the limit.
            answer->set_value(url);
        });
    };
    return window;
}

}  // namespace

// Turns the calling thread into the UI thread until the loop ends. `config` is kept by pointer and
// must outlive the run. The order is fixed: message window, Ready, `setup`, which may create
// windows, then the loop, the clean-up and Exit.
int run(const AppConfig& config, std::function<std::optional<std::string>()> setup,
        std::function<void(RunEvent)> on_run_event) {
    ShellState& shell = shell_state();
    shell.config = &config;
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // WebView2 needs a single-threaded apartment on the thread that hosts it. A repeated
    // initialisation returns S_FALSE, which does not count as a failure.
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        fatal("building the application failed: COM");

    // A class name can be registered once per process, so a later run reuses the classes along
    // with the icon and brush of the first.
    static bool registered = false;
    if (!registered) {
        shell.icon = make_icon(config);
        // Painted until the page covers the client area, so the window does not flash in another
        // colour. Without configured windows it is black.
        Rgba color = config.windows.empty() ? Rgba{0, 0, 0, 255} : config.windows[0].background;
        shell.background = ::CreateSolidBrush(RGB(color.red, color.green, color.blue));
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = window_proc;
        window_class.hInstance = instance;
        window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        window_class.hbrBackground = shell.background;
        window_class.hIcon = shell.icon;
        window_class.hIconSm = shell.icon;
        window_class.lpszClassName = WINDOW_CLASS;
        WNDCLASSEXW dispatch_class{};
        dispatch_class.cbSize = sizeof dispatch_class;
        dispatch_class.lpfnWndProc = dispatch_proc;
        dispatch_class.hInstance = instance;
        dispatch_class.lpszClassName = DISPATCH_CLASS;
        if (!::RegisterClassExW(&window_class) || !::RegisterClassExW(&dispatch_class))
            fatal("building the application failed: window class");
        registered = true;
    }
    // Exists before Ready and `setup`, so work can be posted from there on; it waits in the queue
    // until the loop starts.
    shell.dispatch = ::CreateWindowExW(0, DISPATCH_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                                       nullptr);
    if (shell.dispatch.load() == nullptr) fatal("building the application failed: message window");

    if (on_run_event) on_run_event(RunEvent::Ready);
    if (auto error = setup()) fatal(*error);

    MSG msg;
    // WM_QUIT gives 0 and an error gives -1; both end the loop.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Accelerators are sent to the top-level window, whose window_proc handles WM_COMMAND,
        // even when the key message went to a child window.
        HWND top = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (top && shell.accelerators && ::TranslateAcceleratorW(top, shell.accelerators, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    {
        std::lock_guard lock(shell.mutex);
        for (auto& state : shell.windows) state->alive = false;
    }
    // Cleared before the queue is drained, so new calls to post_to_ui are refused while the
    // remaining work is thrown away.
    HWND dispatch = shell.dispatch.exchange(nullptr);
    free_queued_work(dispatch);
    ::DestroyWindow(dispatch);
    if (on_run_event) on_run_event(RunEvent::Exit);
    return 0;
}

std::optional<std::string> install_menu(const std::vector<Submenu>& extra,
                                        std::function<void(std::string_view id)> on_menu) {
    // Only stores the menu; create_window builds it. It must therefore be called before the window
    // is created, as menus already built do not change.
    ShellState& shell = shell_state();
    shell.extra_menu = extra;
    shell.on_menu = std::move(on_menu);
    return std::nullopt;
}

std::variant<WindowHandle, std::string> create_window(const WindowSettings& settings, NavigationHook hook,
                                                      NewWindowHook new_window) {
    ShellState& shell = shell_state();
    // From here to the end this must run on the UI thread: a window's messages go to the thread
    // that created it, and only run's loop serves them.
    auto state = std::make_shared<WindowState>();
    state->label = settings.label;
    state->hook = std::move(hook);
    state->new_window = std::move(new_window);
    state->start_url = std::string(ASSET_ORIGIN) + settings.start_page;
    state->zoom_hotkeys = settings.zoom_hotkeys;

    std::vector<ACCEL> accelerators;
    HMENU menu = build_menu_bar(accelerators);
    // The key table is shared by the shell, not kept per window, so the old one is freed and both
    // forms are replaced from the same list. They must agree, or a key would act differently
    // inside and outside the page.
    if (shell.accelerators) ::DestroyAcceleratorTable(shell.accelerators);
    shell.accelerator_keys = accelerators;
    shell.accelerators = accelerators.empty()
                             ? nullptr
                             : ::CreateAcceleratorTableW(accelerators.data(), static_cast<int>(accelerators.size()));
    SIZE frame = frame_for(nullptr, settings.width, settings.height);
    {
        std::lock_guard lock(shell.mutex);
        shell.windows.push_back(state);
    }
    HWND hwnd = ::CreateWindowExW(0, WINDOW_CLASS, wide(settings.title).c_str(), WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, frame.cx, frame.cy, nullptr, menu,
                                  ::GetModuleHandleW(nullptr), nullptr);
    if (hwnd == nullptr) {
        std::lock_guard lock(shell.mutex);
        // The state was listed before the window was made, so a failure has to take it out again;
        // otherwise the list would not become empty and the last real window would not end the
        // loop.
        std::erase(shell.windows, state);
        return std::string("cannot create the window");
    }
    {
        // Under the lock because state_of compares this field under it. From now on window_proc
        // finds the state for this window.
        std::lock_guard lock(shell.mutex);
        state->hwnd = hwnd;
    }
    ::ShowWindow(hwnd, SW_SHOWNORMAL);
    ::UpdateWindow(hwnd);
    if (shell.with_web_view)
        if (auto error = start_web_view(state)) return *error;
    return make_handle(state);
}

WindowHandle find_window(std::string_view label) {
    // Each call makes a new handle around the same state, so several handles to one window may
    // coexist. An unknown label or a closed window gives null.
    auto state = find_state(label);
    return state ? make_handle(state) : nullptr;
}

namespace {

// Where tests see what would open; the desktop otherwise.
std::function<void(const std::string&)>& outside_opener() {
    static std::function<void(const std::string&)> opener;
    return opener;
}

}  // namespace

void open_outside(const std::string& uri) {
    // A replacement runs directly on the calling thread and nothing reaches the desktop.
    if (auto& opener = outside_opener()) {
        opener(uri);
        return;
    }
    // The shell may take its time (a browser starting); the UI thread never waits.
    try {
        // The thread copies `uri` because it outlives this call, and it sets up COM for itself
        // since shell handlers may need it. It is detached, so the result of opening is not
        // reported.
        std::thread([uri] {
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            ::ShellExecuteW(nullptr, L"open", wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            ::CoUninitialize();
        }).detach();
    } catch (const std::system_error&) {
        // No thread: nothing opens, as with any other failure to open.
    }
}

// Takes the same route as a link, so a test's replacement opener sees folders too.
void open_folder(const std::filesystem::path& folder) { open_outside(narrow(folder.native())); }

// Callable from any thread and returns before anything closes. It destroys windows directly,
// without WM_CLOSE, and also ends the loop when no window is open.
void quit() {
    post_to_ui([] {
        std::vector<HWND> open;
        {
            ShellState& shell = shell_state();
            std::lock_guard lock(shell.mutex);
            // The handles are copied and the lock released first, because DestroyWindow runs
            // WM_DESTROY before it returns. That handler locks the same mutex and erases from this
            // list, so destroying inside the loop would deadlock.
            for (const auto& state : shell.windows) open.push_back(state->hwnd);
        }
        for (HWND hwnd : open) ::DestroyWindow(hwnd);
        ::PostQuitMessage(0);
    });
}

void fatal(std::string_view message) {
    // A GUI program has no console: the user reads it in a message box.
    std::wstring text = wide(message);
    // The configured name is known only once run has started; an earlier failure uses the fixed
    // title. The process ends after the box is closed, so callers need no path for a return.
    std::wstring title = shell_state().config ? wide(shell_state().config->name) : L"Tandor";
    ::MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    ::ExitProcess(1);
}

namespace testing {

std::optional<std::string> evaluate_with_result(std::string_view label, const std::string& script) {
    auto state = find_state(label);
    if (!state) return std::nullopt;
    // Holds the state strongly, so it stays valid until the work has run even if the window closes
    // first; the null test on `view` covers that case and a web view that is not up yet.
    return ask_ui_thread([state, script](const Answer& answer) {
        if (state->view == nullptr) {
            answer->set_value(std::nullopt);
            return;
        }
        // The answer is the value as JSON.
        state->view->ExecuteScript(
            wide(script).c_str(),
            handler<webview2::ExecuteScriptCompleted, HRESULT, LPCWSTR>(
                webview2::IID_EXECUTE_SCRIPT_COMPLETED, [answer](HRESULT result, LPCWSTR json) {
                    // Runs later on the UI thread, after the work above has returned, which is why
                    // the promise is captured by value. A string result arrives as JSON too, with
                    // its quotes.
                    answer->set_value(SUCCEEDED(result) && json ? std::optional(narrow(json)) : std::nullopt);
                    return S_OK;
                }).get());
    });
}

void close_window(std::string_view label) {
    // Sent as WM_CLOSE, so the default handling destroys the window and WM_DESTROY does the rest.
    // An unknown label does nothing.
    if (auto state = find_state(label))
        post_to_ui([state] { ::PostMessageW(state->hwnd, WM_CLOSE, 0, 0); });
}

// Must come before create_window, which reads the flag. Such a window has no view, so its scripts
// stay queued and its address is empty.
void windows_without_web_view() { shell_state().with_web_view = false; }

void open_outside_with(std::function<void(const std::string&)> opener) {
    // An empty function brings back opening on the desktop. Set it while nothing else calls
    // open_outside, as the opener has no lock.
    outside_opener() = std::move(opener);
}

void* native_window(std::string_view label) {
    auto state = find_state(label);
    return state ? state->hwnd : nullptr;
}

// True means the work was queued; false means there is no loop to take it. It does not wait for
// the work to finish.
bool run_on_ui_thread(std::function<void()> work) { return post_to_ui(std::move(work)); }

}  // namespace testing

}  // namespace sp::shell
