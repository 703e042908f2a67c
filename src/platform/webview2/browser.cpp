// The browser behind the window's web view: its environment and the web
// view made in it, made again when a page hangs or the browser dies, and the
// question a user without the runtime gets.
#include <windows.h>

#include <cstdio>

#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/webview2/com.hpp"
#include "platform/webview2/loader.hpp"
#include "platform/webview2/shell_state.hpp"
#include "platform/win32/error.hpp"

namespace sp::shell::win32 {

using os::narrow;
using os::wide;

namespace {

constexpr char RUNTIME_MISSING[] = "找不到 WebView2 运行时。请安装 Microsoft Edge WebView2 运行时后再启动。";
constexpr char RUNTIME_LOAD_FAILED[] = "找到 WebView2 运行时,但无法加载:";
constexpr char RUNTIME_QUESTION[] = "是否现在打开 WebView2 运行时的下载页面？";
constexpr char RUNTIME_DOWNLOAD_PAGE[] = "https://developer.microsoft.com/microsoft-edge/webview2/consumer/";

// %LOCALAPPDATA%\<identifier>\WebView2: cookies and storage survive restarts.
std::wstring user_data_folder() {
    auto local = os::state_data_dir();
    return local ? (*local / os::path_from_utf8(shell_state().config->identifier) / "WebView2").wstring() : std::wstring();
}

// A quick relaunch can meet the previous run's browser still holding the
// profile folder; it lets go within moments.
bool busy(HRESULT result) {
    return result == HRESULT_FROM_WIN32(ERROR_BUSY) || result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}
constexpr int BUSY_RETRIES = 5;
constexpr std::chrono::milliseconds BUSY_PAUSE{400};

os::Result<void> start_web_view(const std::shared_ptr<WindowState>& state, int attempt);

// Tries again after a pause, on the UI thread, which never sleeps for it.
void retry_later(const std::weak_ptr<WindowState>& weak, int attempt) {
    run_after(BUSY_PAUSE, [weak, attempt] {
        auto s = weak.lock();
        if (!s || !s->alive) return;
        if (auto started = start_web_view(s, attempt); !started) fatal(started.error().text);
    });
}

// A failure that can pass is tried again; the others, and one that stays,
// end the program with their reason, outside the runtime's own call (its
// handlers must not wait on a message box). A window already closing says nothing.
void creation_failed(const std::weak_ptr<WindowState>& weak, const char* what, HRESULT result, int attempt) {
    auto s = weak.lock();
    if (!s || !s->alive) return;
    if (busy(result) && attempt < BUSY_RETRIES) return retry_later(weak, attempt + 1);
    post_later([text = os::hresult_text(what, result)] { fatal(text); });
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
    if (*saved) (void)os::set_env(BACKGROUND_VARIABLE, **saved);
    else ::SetEnvironmentVariableW(wide(BACKGROUND_VARIABLE).c_str(), nullptr);
    saved.reset();
}

void watch_environment(const std::shared_ptr<WindowState>& state, webview2::Environment* environment);

// Makes the window's web view in `environment`, then attaches it.
void make_controller(const std::weak_ptr<WindowState>& weak, webview2::Environment* environment, int attempt) {
    auto s = weak.lock();
    if (!s || !s->alive) return;
    HRESULT started = environment->CreateCoreWebView2Controller(
        s->hwnd, handler<webview2::ControllerCompleted>([weak, attempt, environment = Com<webview2::Environment>::share(environment)](HRESULT result, webview2::Controller* controller) {
                         if (FAILED(result) || controller == nullptr) {
                             creation_failed(weak, "无法创建 WebView2 控件", FAILED(result) ? result : E_POINTER,
                                             attempt);
                             return S_OK;
                         }
                         give_back_users_background();
                         auto s = weak.lock();
                         if (!s || !s->alive) {
                             controller->Close();
                             return S_OK;
                         }
                         watch_environment(s, environment.get());
                         attach_web_view(s, environment.get(), controller);
                         return S_OK;
                     }).get());
    // Refused at once: the window would stay empty and dark.
    if (FAILED(started)) creation_failed(weak, "无法创建 WebView2 控件", started, attempt);
}

// Past this, a new environment is tried even though the old one never said
// its profile folder was free; a folder still held is then tried again.
constexpr std::chrono::seconds PROFILE_RELEASE_LIMIT{5};

void release_environment(WindowState& state) {
    state.environment.reset();
    state.waiting_for_profile = false;
    state.profile_released = false;
}

void start_in_new_environment(const std::shared_ptr<WindowState>& state) {
    release_environment(*state);
    if (auto started = start_web_view(state); !started) fatal(started.error().text);
}

// Keeps the environment the web view lives in and learns when its browser
// has let go of the profile folder.
void watch_environment(const std::shared_ptr<WindowState>& state, webview2::Environment* environment) {
    if (state->environment == environment) return;
    release_environment(*state);
    state->environment = Com<webview2::Environment>::share(environment);
    auto newer = query<webview2::Environment5>(environment);
    if (!newer) {
        state->profile_released = true;  // a runtime too old to tell: nothing to wait for
        return;
    }
    std::weak_ptr<WindowState> weak = state;
    webview2::EventToken token;
    HRESULT added = newer->add_BrowserProcessExited(
        handler<webview2::BrowserProcessExited>([weak, environment](webview2::Environment*, IUnknown*) {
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
}

}  // namespace

void replace_web_view(const std::shared_ptr<WindowState>& state) {
    if (state->environment == nullptr) return;
    close_web_view(*state);
    make_controller(state, state->environment.get(), 0);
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

namespace {

os::Result<void> start_web_view(const std::shared_ptr<WindowState>& state, int attempt) {
    webview2::RuntimeSearch search = webview2::find_runtime();
    std::optional<webview2::Runtime>& runtime = search.runtime;
    if (!runtime && search.load_failure) fatal(RUNTIME_LOAD_FAILED + *search.load_failure);
    if (!runtime) {
        before_fatal_exit("no WebView2 runtime");
        offer_runtime_download();
        ::ExitProcess(1);
    }
    shell_state().runtime = runtime->place + " (" + narrow(runtime->file) + ")";
    // Read when the browser starts, before any page: no white frame. Ours
    // replaces any inherited value ("ffffff" would read as transparent).
    if (!users_background()) users_background() = os::env_raw(BACKGROUND_VARIABLE);
    (void)os::set_env(BACKGROUND_VARIABLE, background_text(state->background));
    std::weak_ptr<WindowState> weak = state;
    return webview2::create_environment(
        *runtime, user_data_folder(),
        handler<webview2::EnvironmentCompleted>([weak, attempt](HRESULT result, webview2::Environment* environment) {
                if (FAILED(result) || environment == nullptr) {
                    creation_failed(weak, "无法创建 WebView2 环境", FAILED(result) ? result : E_POINTER, attempt);
                    return S_OK;
                }
                make_controller(weak, environment, attempt);
                return S_OK;
            }).get());
}

}  // namespace

os::Result<void> start_web_view(const std::shared_ptr<WindowState>& state) {
    return start_web_view(state, 0);
}

std::string background_text(Rgba color) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", color.alpha, color.red, color.green, color.blue);
    return text;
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
