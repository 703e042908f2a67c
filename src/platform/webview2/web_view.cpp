// The window's web view: the page it shows, driven through the page
// state, and what the shell asks of the view itself.
#include <windows.h>

#include <utility>

#include "platform/shell_common.hpp"
#include "platform/webview2/com.hpp"
#include "platform/webview2/shell_state.hpp"
#include "platform/win32/text.hpp"

namespace sp::shell::win32 {

using os::narrow;
using os::wide;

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

std::shared_ptr<PageState> make_page(const std::shared_ptr<WindowState>& state, PageTroubleHook trouble) {
    std::weak_ptr<WindowState> weak = state;
    auto view = [weak]() -> webview2::WebView* {
        auto s = weak.lock();
        return s && s->alive ? s->view.get() : nullptr;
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
        auto answered = handler<webview2::ExecuteScriptCompleted>([done](HRESULT result, LPCWSTR) {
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

void evaluate(WindowState& state, const std::string& script,
              std::function<void(std::optional<std::string>)> done) {
    if (state.view == nullptr) {
        done(std::nullopt);
        return;
    }
    state.view->ExecuteScript(
        wide(script).c_str(),
        handler<webview2::ExecuteScriptCompleted>([done = std::move(done)](HRESULT result, LPCWSTR json) {
                done(SUCCEEDED(result) && json ? std::optional(narrow(json)) : std::nullopt);
                return S_OK;
            }).get());
}

void edit_page(WindowState& state, const EditCommand& command) {
    if (!state.view) return;
    focus_web_view(state);
    // The page sees Ctrl and the key, trusted as its own keys are; the
    // command rides on the key and stands in for its usual meaning.
    const std::string key = "\"key\":\"" + std::string(1, static_cast<char>(command.key | 0x20)) + "\",\"code\":\"Key" +
                            std::string(1, command.key) + "\",\"windowsVirtualKeyCode\":" + std::to_string(command.key) +
                            ",\"modifiers\":2";
    const std::string down = "{\"type\":\"rawKeyDown\"," + key + ",\"commands\":[\"" + command.name + "\"]}";
    const std::string up = "{\"type\":\"keyUp\"," + key + "}";
    for (const std::string& event : {down, up})
        state.view->CallDevToolsProtocolMethod(
            L"Input.dispatchKeyEvent", wide(event).c_str(),
            handler<webview2::CallDevToolsProtocolMethodCompleted>([](HRESULT, LPCWSTR) { return S_OK; }).get());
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
    auto controller2 = query<webview2::Controller2>(state.controller.get());
    webview2::Color color{};
    if (!controller2 || FAILED(controller2->get_DefaultBackgroundColor(&color))) return std::nullopt;
    return background_text(Rgba{color.R, color.G, color.B, color.A});
}

void close_web_view(WindowState& state) {
    // A page that filled the screen goes with its web view.
    fill_screen(state, false);
    if (state.controller) state.controller->Close();
    state.view.reset();
    state.controller.reset();
}

}  // namespace sp::shell::win32
