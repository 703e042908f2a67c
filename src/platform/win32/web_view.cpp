// The Win32 shell's web view: WebView2 objects, their events, the built-in
// assets they are served, and the question a user without the runtime gets.
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <thread>
#include <utility>

#include "platform/os.hpp"
#include "platform/shell_common.hpp"
#include "platform/win32/shell_state.hpp"
#include "platform/win32/text.hpp"

namespace sp::shell::win32 {

using os::narrow;
using os::wide;

namespace {

constexpr char RUNTIME_MISSING[] = "找不到 WebView2 运行时。请安装 Microsoft Edge WebView2 运行时后再启动。";
constexpr char RUNTIME_QUESTION[] = "是否现在打开 WebView2 运行时的下载页面？";
constexpr char RUNTIME_DOWNLOAD_PAGE[] = "https://developer.microsoft.com/microsoft-edge/webview2/consumer/";

// A COM callback object around a function.
template <class Interface, class First, class Second>
struct Handler final : Interface {
    Handler(const GUID& iid, std::function<HRESULT(First, Second)> call) : iid(iid), call(std::move(call)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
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
        ULONG left = --refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override { return call(first, second); }

    GUID iid;
    std::function<HRESULT(First, Second)> call;
    std::atomic<ULONG> refs{1};
};

struct Release {
    void operator()(IUnknown* object) const { object->Release(); }
};

// A new handler, whose creator's reference ends with the call it is passed to.
// A counted reference to a web view object, for callbacks that outlive the call.
template <class Object>
std::shared_ptr<Object> keep(Object* object) {
    object->AddRef();
    return std::shared_ptr<Object>(object, Release{});
}

template <class Interface, class First, class Second>
std::unique_ptr<Interface, Release> handler(const GUID& iid, std::function<HRESULT(First, Second)> call) {
    return std::unique_ptr<Interface, Release>(new Handler<Interface, First, Second>(iid, std::move(call)));
}

std::string take_text(LPWSTR text) {
    if (text == nullptr) return {};
    std::string out = narrow(text);
    ::CoTaskMemFree(text);
    return out;
}

// The asset named by a request on our own origin, without query or fragment.
const Asset* asset_for(const std::string& uri) {
    if (!is_built_in(uri)) return nullptr;
    std::string path = "/" + uri.substr(shell_state().asset_origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    for (const Asset& asset : shell_state().config->assets)
        if (asset.key == path) return &asset;
    return nullptr;
}

HRESULT serve_asset(webview2::Environment* environment, webview2::WebResourceRequestedArgs* args) {
    webview2::WebResourceRequest* request = nullptr;
    if (FAILED(args->get_Request(&request))) return S_OK;
    LPWSTR uri = nullptr;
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
        if (entry.key == key && down(VK_CONTROL) == ((entry.fVirt & FCONTROL) != 0) &&
            down(VK_SHIFT) == ((entry.fVirt & FSHIFT) != 0) && down(VK_MENU) == ((entry.fVirt & FALT) != 0))
            return entry.cmd;
    }
    return 0;
}

// The runtime keeps Alt from the window while the page has the focus: the
// menu bar's access keys (Alt+letter), Alt alone and Alt+Space (the system
// menu) are handed to the window as the system would. True when taken.
bool handle_alt(WindowState& state, int kind, UINT key) {
    if (kind == webview2::SYSTEM_KEY_DOWN && key == VK_MENU) {
        state.alt_alone = true;
        return false;
    }
    if (kind == webview2::SYSTEM_KEY_UP && key == VK_MENU) {
        bool alone = std::exchange(state.alt_alone, false);
        if (alone) ::PostMessageW(state.hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
        return alone;
    }
    if (kind == webview2::KEY_DOWN || kind == webview2::SYSTEM_KEY_DOWN) state.alt_alone = false;
    if (kind != webview2::SYSTEM_KEY_DOWN || accelerator_command(key) != 0) return false;
    const bool letter = (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9');
    if (!letter && key != VK_SPACE) return false;
    ::PostMessageW(state.hwnd, WM_SYSCOMMAND, SC_KEYMENU, key == VK_SPACE ? ' ' : static_cast<LPARAM>(std::tolower(key)));
    return true;
}

// The page's address; once the web view is gone or its browser died, the
// last one its events told.
std::optional<std::string> source_of(WindowState& state) {
    LPWSTR source = nullptr;
    if (state.view != nullptr && SUCCEEDED(state.view->get_Source(&source))) return take_text(source);
    if (state.last_source.empty()) return std::nullopt;
    return state.last_source;
}

void remember_source(WindowState& state) {
    LPWSTR source = nullptr;
    if (state.view != nullptr && SUCCEEDED(state.view->get_Source(&source))) state.last_source = take_text(source);
}

// Timers on the UI thread's own queue, by id.
std::map<UINT_PTR, std::function<void()>>& timers() {
    static std::map<UINT_PTR, std::function<void()>> table;
    return table;
}

void CALLBACK timer_fired(HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    auto node = timers().extract(id);
    if (!node.empty()) node.mapped()();
}

void run_after(std::chrono::milliseconds delay, std::function<void()> work) {
    UINT_PTR id = ::SetTimer(nullptr, 0, static_cast<UINT>(delay.count()), timer_fired);
    if (id != 0) timers()[id] = std::move(work);
}

void replace_web_view(const std::shared_ptr<WindowState>& state);

}  // namespace

std::shared_ptr<PageState> make_page(const std::shared_ptr<WindowState>& state, PageTroubleHook trouble) {
    std::weak_ptr<WindowState> weak = state;
    auto view = [weak]() -> webview2::WebView* {
        auto s = weak.lock();
        return s && s->alive ? s->view : nullptr;
    };
    WebViewPrimitives web;
    // Between web views (or on one whose browser just died) the page waits
    // for the next one.
    web.load = [weak, view](const std::string& address) {
        webview2::WebView* v = view();
        if (v != nullptr && v->Navigate(wide(address).c_str()) != HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) return;
        if (auto s = weak.lock()) s->load_when_ready = address;
    };
    web.address = [weak]() -> std::optional<std::string> {
        auto s = weak.lock();
        return s ? source_of(*s) : std::nullopt;
    };
    web.run_script = [view](const std::string& script, std::function<void(ScriptRun)> done) {
        webview2::WebView* v = view();
        auto answered = handler<webview2::ExecuteScriptCompleted, HRESULT, LPCWSTR>(
            webview2::IID_EXECUTE_SCRIPT_COMPLETED, [done](HRESULT result, LPCWSTR) {
                done(SUCCEEDED(result) ? ScriptRun::Answered : ScriptRun::NoPage);
                return S_OK;
            });
        if (v == nullptr || FAILED(v->ExecuteScript(wide(script).c_str(), answered.get()))) done(ScriptRun::NoPage);
    };
    // The runtime has no call that ends a page's process, and a hung one
    // ignores navigations; a new web view in the same browser leaves it.
    web.end_process = [weak] {
        if (auto s = weak.lock(); s && s->alive) replace_web_view(s);
    };
    web.after = run_after;
    return make_page_state(shell_state().asset_origin, state->start_url, std::move(trouble), std::move(web));
}

namespace {

// A navigation's WebErrorStatus in words, for the report and the log.
std::string web_error_text(int status) {
    switch (status) {
    case 9: return "the connection was aborted";
    case 10: return "the connection was reset";
    case 11: return "the connection was lost";
    case 12: return "cannot connect";
    case 13: return "the host name was not resolved";
    case 7: return "the server did not answer in time";
    default: return "web error status " + std::to_string(status);
    }
}

// A page the network or a certificate kept away: the runtime's error page
// offers no way back. A navigation that got an answer (an engine's 404
// page), one the page stopped (window.stop()), a cancelled or replaced one,
// and credentials asked for and not given leave the page as it is.
bool is_load_failure(int web_error_status, int http_status) {
    if (http_status != 0) return false;
    return (web_error_status >= webview2::WEB_ERROR_CERTIFICATE_COMMON_NAME_IS_INCORRECT &&
            web_error_status <= webview2::WEB_ERROR_HOST_NAME_NOT_RESOLVED) ||
           web_error_status == webview2::WEB_ERROR_REDIRECT_FAILED;
}

// The HTTP status of the navigation's answer; 0 without one, or on a runtime
// too old to say.
int http_status_of(webview2::NavigationCompletedArgs* args) {
    webview2::NavigationCompletedArgs2* newer = nullptr;
    int status = 0;
    if (SUCCEEDED(args->QueryInterface(webview2::IID_NAVIGATION_COMPLETED_ARGS2, reinterpret_cast<void**>(&newer))) &&
        newer != nullptr) {
        if (FAILED(newer->get_HttpStatusCode(&status))) status = 0;
        newer->Release();
    }
    return status;
}

void replace_browser(const std::shared_ptr<WindowState>& state);
void watch_environment(const std::shared_ptr<WindowState>& state, webview2::Environment* environment);

void attach_web_view(const std::shared_ptr<WindowState>& state, webview2::Environment* environment,
                     webview2::Controller* controller) {
    if (!state->alive) {
        controller->Close();
        return;
    }
    watch_environment(state, environment);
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
        // F5, Ctrl+P, Ctrl+F and the like would act behind the launcher's
        // back; its own keys still come through AcceleratorKeyPressed.
        webview2::Settings3* settings3 = nullptr;
        if (SUCCEEDED(settings->QueryInterface(webview2::IID_SETTINGS3, reinterpret_cast<void**>(&settings3)))) {
            settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
            settings3->Release();
        }
        settings->Release();
    }
    // The page's colour before its first paint and between pages, where the
    // runtime's default is white.
    webview2::Controller2* controller2 = nullptr;
    if (SUCCEEDED(controller->QueryInterface(webview2::IID_CONTROLLER2, reinterpret_cast<void**>(&controller2)))) {
        const Rgba& c = state->background;
        controller2->put_DefaultBackgroundColor(webview2::Color{c.alpha, c.red, c.green, c.blue});
        controller2->Release();
    }

    std::weak_ptr<WindowState> weak = state;
    webview2::EventToken token;
    // Same-document moves (a fragment, history.pushState) raise no navigation.
    view->add_SourceChanged(handler<webview2::SourceChanged, webview2::WebView*, webview2::SourceChangedArgs*>(
                                webview2::IID_SOURCE_CHANGED,
                                [weak](webview2::WebView*, webview2::SourceChangedArgs*) {
                                    if (auto s = weak.lock()) remember_source(*s);
                                    return S_OK;
                                }).get(),
                            &token);
    auto on_navigation = [weak](webview2::WebView*, webview2::NavigationStartingArgs* args) {
        LPWSTR uri = nullptr;
        BOOL user = FALSE;
        auto s = weak.lock();
        if (!s || FAILED(args->get_Uri(&uri))) return S_OK;
        std::string target = take_text(uri);
        if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
        if (!navigation_allowed(target, requester(source_of(*s), shell_state().asset_origin, user != FALSE), s->hook))
            args->put_Cancel(TRUE);
        return S_OK;
    };
    view->add_NavigationStarting(
        handler<webview2::NavigationStarting, webview2::WebView*, webview2::NavigationStartingArgs*>(
            webview2::IID_NAVIGATION_STARTING,
            [weak, on_navigation](webview2::WebView* view, webview2::NavigationStartingArgs* args) {
                on_navigation(view, args);
                BOOL cancelled = FALSE;
                LPWSTR uri = nullptr;
                auto s = weak.lock();
                if (!s || FAILED(args->get_Cancel(&cancelled)) || cancelled || FAILED(args->get_Uri(&uri)))
                    return S_OK;
                page_committed(*s->page, take_text(uri));
                return S_OK;
            }).get(),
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
                // No second window ever opens; the hook says where the page
                // goes, and only when the user asked: a page opening windows
                // by itself gets nothing, as its own popup blocker would do.
                args->put_Handled(TRUE);
                BOOL user = FALSE;
                LPWSTR uri = nullptr;
                auto s = weak.lock();
                if (FAILED(args->get_IsUserInitiated(&user)) || !user) return S_OK;
                if (!s || !s->new_window || FAILED(args->get_Uri(&uri))) return S_OK;
                std::string target = take_text(uri);
                NewWindow where =
                    new_window_destination(target, requester(source_of(*s), shell_state().asset_origin, true), s->new_window);
                if (where == NewWindow::OpenOutside) open_outside(target);
                if (where == NewWindow::LoadHere && s->view) s->view->Navigate(wide(target).c_str());
                return S_OK;
            }).get(),
        &token);
    view->add_NavigationCompleted(
        handler<webview2::NavigationCompleted, webview2::WebView*, webview2::NavigationCompletedArgs*>(
            webview2::IID_NAVIGATION_COMPLETED,
            [weak](webview2::WebView*, webview2::NavigationCompletedArgs* args) {
                auto s = weak.lock();
                if (!s) return S_OK;
                BOOL success = TRUE;
                int status = 0;
                args->get_IsSuccess(&success);
                remember_source(*s);
                std::optional<std::string> source = source_of(*s);
                if (!success && SUCCEEDED(args->get_WebErrorStatus(&status)) &&
                    is_load_failure(status, http_status_of(args)) && source)
                    page_load_failed(*s->page, *source, web_error_text(status));
                page_finished(s->page);
                return S_OK;
            }).get(),
        &token);
    // A dead page process is recovered like the engine: reloaded, or
    // explained over the start page; a dead browser process takes the web
    // view along, which is made anew.
    view->add_ProcessFailed(
        handler<webview2::ProcessFailed, webview2::WebView*, webview2::ProcessFailedArgs*>(
            webview2::IID_PROCESS_FAILED,
            [weak](webview2::WebView*, webview2::ProcessFailedArgs* args) {
                int kind = -1;
                args->get_ProcessFailedKind(&kind);
                auto s = weak.lock();
                if (!s || !s->alive) return S_OK;
                if (kind == webview2::RENDER_PROCESS_UNRESPONSIVE) page_process_unresponsive(*s->page);
                if (kind == webview2::RENDER_PROCESS_EXITED) page_process_ended(s->page, "render process exited");
                if (kind != webview2::BROWSER_PROCESS_EXITED) return S_OK;
                // The dead web view answers nothing now; what it showed is
                // what its events last told.
                if (s->view) std::exchange(s->view, nullptr)->Release();
                // Not from inside the dying web view's own call.
                post_later([weak] {
                    if (auto s = weak.lock(); s && s->alive) replace_browser(s);
                });
                return S_OK;
            }).get(),
        &token);
    std::wstring filter = wide(shell_state().asset_origin) + L"*";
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
                if (!s) return S_OK;
                if (handle_alt(*s, kind, key)) {
                    args->put_Handled(TRUE);
                    return S_OK;
                }
                if (kind != webview2::KEY_DOWN && kind != webview2::SYSTEM_KEY_DOWN) return S_OK;
                if (UINT id = accelerator_command(key)) {
                    args->put_Handled(TRUE);
                    ::PostMessageW(s->hwnd, WM_COMMAND, MAKEWPARAM(id, 1), 0);
                }
                return S_OK;
            }).get(),
        &token);

    fit_to_window(*state);
    // Started minimised, it renders nothing until the window is restored.
    const bool minimized = ::IsIconic(state->hwnd) != FALSE;
    controller->put_IsVisible(!minimized);
    if (!minimized && ::GetActiveWindow() == state->hwnd) controller->MoveFocus(webview2::MOVE_FOCUS_PROGRAMMATIC);
    if (auto address = std::exchange(state->load_when_ready, std::nullopt)) view->Navigate(wide(*address).c_str());
    else open_page(state->page);
}

// %LOCALAPPDATA%\<identifier>\WebView2: cookies and storage survive restarts.
std::wstring user_data_folder() {
    PWSTR local = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)))
        folder = std::wstring(local) + L"\\" + wide(shell_state().config->identifier) + L"\\WebView2";
    ::CoTaskMemFree(local);
    return folder;
}

}  // namespace

namespace {

// A quick relaunch can meet the previous run's browser still holding the
// profile folder; it lets go within moments.
bool busy(HRESULT result) {
    return result == HRESULT_FROM_WIN32(ERROR_BUSY) || result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}
constexpr int BUSY_RETRIES = 5;
constexpr DWORD BUSY_PAUSE_MS = 400;

// "<what>:<the system's text> (0x8007…)", for the user and for us.
std::string failure_text(const char* what, HRESULT result) {
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message = text ? narrow(text) : std::string();
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
    return std::string(what) + ":" + (message.empty() ? "" : message + " ") + "(" + code + ")";
}

std::optional<std::string> start_web_view(const std::shared_ptr<WindowState>& state, int attempt);

// Tries again after a pause, on the UI thread; the UI thread never sleeps.
void retry_later(const std::weak_ptr<WindowState>& weak, int attempt) {
    std::thread([weak, attempt] {
        ::Sleep(BUSY_PAUSE_MS);
        post_later([weak, attempt] {
            auto s = weak.lock();
            if (!s || !s->alive) return;
            if (auto error = start_web_view(s, attempt)) fatal(*error);
        });
    }).detach();
}

// A failure that can pass is tried again; the others, and one that stays,
// end the program with their reason, outside the runtime's own call (its
// handlers must not wait on a message box). A window already closing says nothing.
void creation_failed(const std::weak_ptr<WindowState>& weak, const char* what, HRESULT result, int attempt) {
    auto s = weak.lock();
    if (!s || !s->alive) return;
    if (busy(result) && attempt < BUSY_RETRIES) return retry_later(weak, attempt + 1);
    post_later([text = failure_text(what, result)] { fatal(text); });
}

// The variable is read by the browser at its start; everything else this
// process starts later (the engine, uv, programs opened for the user) gets
// the user's own value back once the web view exists.
constexpr const char* BACKGROUND_VARIABLE = "WEBVIEW2_DEFAULT_BACKGROUND_COLOR";
std::optional<std::optional<std::string>>& users_background() {
    static std::optional<std::optional<std::string>> value;  // UI thread only
    return value;
}

void give_back_users_background() {
    auto& saved = users_background();
    if (!saved) return;
    if (*saved) os::set_env(BACKGROUND_VARIABLE, **saved);
    else ::SetEnvironmentVariableW(wide(BACKGROUND_VARIABLE).c_str(), nullptr);
    saved.reset();
}

// Makes the window's web view in `environment`, then attaches it.
void make_controller(const std::weak_ptr<WindowState>& weak, webview2::Environment* environment, int attempt) {
    auto s = weak.lock();
    if (!s || !s->alive) return;
    HRESULT started = environment->CreateCoreWebView2Controller(
        s->hwnd, handler<webview2::ControllerCompleted, HRESULT, webview2::Controller*>(
                     webview2::IID_CONTROLLER_COMPLETED,
                     [weak, attempt, environment = keep(environment)](HRESULT result, webview2::Controller* controller) {
                         if (FAILED(result) || controller == nullptr) {
                             creation_failed(weak, "无法创建 WebView2 控件", FAILED(result) ? result : E_POINTER,
                                             attempt);
                             return S_OK;
                         }
                         give_back_users_background();
                         if (auto s = weak.lock()) attach_web_view(s, environment.get(), controller);
                         else controller->Close();
                         return S_OK;
                     }).get());
    // Refused at once: the window would stay empty and dark.
    if (FAILED(started)) creation_failed(weak, "无法创建 WebView2 控件", started, attempt);
}

void replace_web_view(const std::shared_ptr<WindowState>& state) {
    if (state->environment == nullptr) return;
    close_web_view(*state);
    make_controller(state, state->environment, 0);
}

// Past this, a new environment is tried even though the old one never said
// its profile folder was free; a folder still held is then tried again.
constexpr std::chrono::seconds PROFILE_RELEASE_LIMIT{5};

void release_environment(WindowState& state) {
    if (state.environment) state.environment->Release();
    state.environment = nullptr;
    state.waiting_for_profile = false;
    state.profile_released = false;
}

void start_in_new_environment(const std::shared_ptr<WindowState>& state) {
    release_environment(*state);
    if (auto error = start_web_view(state)) fatal(*error);
}

// Keeps the environment the web view lives in and learns when its browser
// has let go of the profile folder.
void watch_environment(const std::shared_ptr<WindowState>& state, webview2::Environment* environment) {
    if (state->environment == environment) return;
    release_environment(*state);
    environment->AddRef();
    state->environment = environment;
    webview2::Environment5* newer = nullptr;
    if (FAILED(environment->QueryInterface(webview2::IID_ENVIRONMENT5, reinterpret_cast<void**>(&newer))) ||
        newer == nullptr) {
        state->profile_released = true;  // a runtime too old to tell: nothing to wait for
        return;
    }
    std::weak_ptr<WindowState> weak = state;
    webview2::EventToken token;
    HRESULT added = newer->add_BrowserProcessExited(
        handler<webview2::BrowserProcessExited, webview2::Environment*, IUnknown*>(
            webview2::IID_BROWSER_PROCESS_EXITED,
            [weak, environment](webview2::Environment*, IUnknown*) {
                auto s = weak.lock();
                if (!s || s->environment != environment) return S_OK;
                s->profile_released = true;
                if (s->waiting_for_profile && s->alive)
                    post_later([weak] {
                        if (auto s = weak.lock(); s && s->alive && s->waiting_for_profile) start_in_new_environment(s);
                    });
                return S_OK;
            }).get(),
        &token);
    if (FAILED(added)) state->profile_released = true;
    newer->Release();
}

// The browser died with the web view: what it showed is kept, and a new
// environment is made once the old one has let go of the profile folder.
void replace_browser(const std::shared_ptr<WindowState>& state) {
    page_view_lost(*state->page, "browser process exited");
    close_web_view(*state);
    if (state->environment == nullptr || state->profile_released) return start_in_new_environment(state);
    state->waiting_for_profile = true;
    std::weak_ptr<WindowState> weak = state;
    run_after(PROFILE_RELEASE_LIMIT, [weak] {
        if (auto s = weak.lock(); s && s->alive && s->waiting_for_profile) start_in_new_environment(s);
    });
}

std::optional<std::string> start_web_view(const std::shared_ptr<WindowState>& state, int attempt) {
    std::optional<webview2::Runtime> runtime = webview2::find_runtime();
    if (!runtime) {
        before_fatal_exit("no WebView2 runtime");
        offer_runtime_download();
        ::ExitProcess(1);
    }
    shell_state().runtime = runtime->place + " (" + narrow(runtime->file) + ")";
    // Read when the browser starts, before any page: no white frame. Ours
    // replaces any inherited value ("ffffff" would read as transparent).
    char background[16];
    const Rgba& c = state->background;
    std::snprintf(background, sizeof background, "%02X%02X%02X%02X", c.alpha, c.red, c.green, c.blue);
    if (!users_background()) users_background() = os::env_raw(BACKGROUND_VARIABLE);
    os::set_env(BACKGROUND_VARIABLE, background);
    std::weak_ptr<WindowState> weak = state;
    return webview2::create_environment(
        *runtime, user_data_folder(),
        handler<webview2::EnvironmentCompleted, HRESULT, webview2::Environment*>(
            webview2::IID_ENVIRONMENT_COMPLETED,
            [weak, attempt](HRESULT result, webview2::Environment* environment) {
                if (FAILED(result) || environment == nullptr) {
                    creation_failed(weak, "无法创建 WebView2 环境", FAILED(result) ? result : E_POINTER, attempt);
                    return S_OK;
                }
                make_controller(weak, environment, attempt);
                return S_OK;
            }).get());
}

}  // namespace

std::optional<std::string> start_web_view(const std::shared_ptr<WindowState>& state) {
    return start_web_view(state, 0);
}

void evaluate(WindowState& state, const std::string& script,
              std::function<void(std::optional<std::string>)> done) {
    if (state.view == nullptr) {
        done(std::nullopt);
        return;
    }
    state.view->ExecuteScript(
        wide(script).c_str(),
        handler<webview2::ExecuteScriptCompleted, HRESULT, LPCWSTR>(
            webview2::IID_EXECUTE_SCRIPT_COMPLETED, [done = std::move(done)](HRESULT result, LPCWSTR json) {
                done(SUCCEEDED(result) && json ? std::optional(narrow(json)) : std::nullopt);
                return S_OK;
            }).get());
}

void fit_to_window(WindowState& state) {
    if (state.controller == nullptr) return;
    RECT client;
    ::GetClientRect(state.hwnd, &client);
    state.controller->put_Bounds(client);
}

bool focus_web_view(WindowState& state) {
    if (!state.controller) return false;
    state.controller->MoveFocus(webview2::MOVE_FOCUS_PROGRAMMATIC);
    return true;
}

void show_web_view(WindowState& state, bool visible) {
    if (state.controller) state.controller->put_IsVisible(visible);
}

void web_view_moved(WindowState& state) {
    if (state.controller) state.controller->NotifyParentWindowPositionChanged();
}

std::optional<std::string> web_view_background(WindowState& state) {
    webview2::Controller2* controller2 = nullptr;
    if (!state.controller ||
        FAILED(state.controller->QueryInterface(webview2::IID_CONTROLLER2, reinterpret_cast<void**>(&controller2))))
        return std::nullopt;
    webview2::Color color{};
    HRESULT read = controller2->get_DefaultBackgroundColor(&color);
    controller2->Release();
    if (FAILED(read)) return std::nullopt;
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", color.A, color.R, color.G, color.B);
    return std::string(text);
}

void close_web_view(WindowState& state) {
    if (state.controller) state.controller->Close();
    if (state.view) state.view->Release();
    if (state.controller) state.controller->Release();
    state.view = nullptr;
    state.controller = nullptr;
}

void end_web_view(WindowState& state) {
    close_web_view(state);
    release_environment(state);
}

bool offer_runtime_download() {
    std::wstring title = message_title();
    std::wstring text = wide(std::string(RUNTIME_MISSING) + "\n\n" + RUNTIME_QUESTION);
    if (::MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_YESNO | MB_ICONERROR | MB_SETFOREGROUND) != IDYES)
        return false;
    open_now(RUNTIME_DOWNLOAD_PAGE);
    return true;
}

}  // namespace sp::shell::win32

