// A page's window of its own (window.open on the engine's pages): owned by
// the main window, so it stays over it and goes with it; its web view is
// the one the runtime asked for, so `window.opener` answers; closed by
// `window.close()`. It shows its opener's origin only: another site's
// address goes to the browser when the user asked for it.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/url.hpp"
#include "platform/webview2/com.hpp"
#include "platform/webview2/shell_state.hpp"

namespace sp::shell::win32 {

using os::wide;

namespace {

constexpr int POPUP_WIDTH = 520, POPUP_HEIGHT = 640;
constexpr wchar_t POPUP_CLASS_SUFFIX[] = L".popup";

struct Popup {
    std::optional<std::string> origin;
    Com<webview2::Controller> controller;
};

Popup* popup_of(HWND hwnd) { return reinterpret_cast<Popup*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

void fit(HWND hwnd) {
    Popup* popup = popup_of(hwnd);
    RECT bounds{};
    if (popup && popup->controller && ::GetClientRect(hwnd, &bounds)) popup->controller->put_Bounds(bounds);
}

LRESULT CALLBACK popup_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_SIZE: fit(hwnd); return 0;
    case WM_NCDESTROY:
        if (Popup* popup = popup_of(hwnd)) {
            if (popup->controller) popup->controller->Close();
            delete popup;
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        }
        break;
    default: break;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

const wchar_t* popup_class() {
    static const std::wstring name = wide(identity().identifier) + POPUP_CLASS_SUFFIX;
    static const bool registered = [] {
        WNDCLASSEXW info{};
        info.cbSize = sizeof info;
        info.lpfnWndProc = popup_proc;
        info.hInstance = ::GetModuleHandleW(nullptr);
        info.hIcon = shell_state().icon;
        info.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        info.hbrBackground = shell_state().background;
        info.lpszClassName = name.c_str();
        return ::RegisterClassExW(&info) != 0;
    }();
    return registered ? name.c_str() : nullptr;
}

// Where its page may go is the shared rule (popup_navigation).
void keep_to_origin(webview2::WebView* view, const std::optional<std::string>& origin) {
    webview2::EventToken token;
    auto decide = [origin](LPWSTR uri, BOOL user) {
        const std::string target = take_text(uri);
        const Navigation where = popup_navigation(target, origin, user != FALSE);
        if (where == Navigation::OpenOutside) open_outside(target);
        return where;
    };
    view->add_NavigationStarting(
        handler<webview2::NavigationStarting>([decide](webview2::WebView*, webview2::NavigationStartingArgs* args) {
            LPWSTR uri = nullptr;
            BOOL user = FALSE;
            if (FAILED(args->get_Uri(&uri))) return args->put_Cancel(TRUE);
            if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
            if (decide(uri, user) != Navigation::Allow) args->put_Cancel(TRUE);
            return S_OK;
        }).get(),
        &token);
    view->add_NewWindowRequested(
        handler<webview2::NewWindowRequested>([decide](webview2::WebView*, webview2::NewWindowRequestedArgs* args) {
            args->put_Handled(TRUE);  // a popup opens no window of its own
            LPWSTR uri = nullptr;
            BOOL user = FALSE;
            if (SUCCEEDED(args->get_Uri(&uri)) && SUCCEEDED(args->get_IsUserInitiated(&user))) decide(uri, user);
            return S_OK;
        }).get(),
        &token);
}

void attach(HWND hwnd, webview2::Controller* controller, webview2::NewWindowRequestedArgs* args,
            const Rgba& background) {
    Popup* popup = popup_of(hwnd);
    popup->controller = Com<webview2::Controller>::share(controller);
    Com<webview2::WebView> view;
    if (FAILED(controller->get_CoreWebView2(view.put())) || !view) return;
    Com<webview2::Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings) keep_page_apart(settings.get());
    paint_before_first_page(controller, background);
    keep_to_origin(view.get(), popup->origin);
    webview2::EventToken token;
    view->add_WindowCloseRequested(handler<webview2::WindowCloseRequested>([hwnd](webview2::WebView*, IUnknown*) {
                                       // Not from inside the web view's own call.
                                       post_later([hwnd] {
                                           if (::IsWindow(hwnd)) ::DestroyWindow(hwnd);
                                       });
                                       return S_OK;
                                   }).get(),
                                   &token);
    fit(hwnd);
    args->put_NewWindow(view.get());
}

}  // namespace

void open_popup(WindowState& opener, const std::string& uri, webview2::NewWindowRequestedArgs* args) {
    Com<webview2::Deferral> deferral;
    const wchar_t* window_class = popup_class();
    if (!window_class || !opener.environment || FAILED(args->GetDeferral(deferral.put())) || !deferral) {
        args->put_Handled(TRUE);
        return;
    }
    wchar_t title[256] = L"";
    ::GetWindowTextW(opener.hwnd, title, 256);
    HWND hwnd = ::CreateWindowExW(0, window_class, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                  POPUP_WIDTH, POPUP_HEIGHT, opener.hwnd, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) {
        args->put_Handled(TRUE);
        deferral->Complete();
        return;
    }
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new Popup{origin_of(uri), {}}));
    auto kept = Com<webview2::NewWindowRequestedArgs>::share(args);
    const HRESULT started = opener.environment->CreateCoreWebView2Controller(
        hwnd, handler<webview2::ControllerCompleted>(
                  [hwnd, kept, deferral, background = opener.background](HRESULT result, webview2::Controller* controller) {
                      if (SUCCEEDED(result) && controller && ::IsWindow(hwnd)) {
                          attach(hwnd, controller, kept.get(), background);
                      } else {
                          // Nothing opens rather than the runtime's own window.
                          kept->put_Handled(TRUE);
                          if (::IsWindow(hwnd)) ::DestroyWindow(hwnd);
                      }
                      deferral->Complete();
                      return S_OK;
                  })
                  .get());
    if (FAILED(started)) {
        ::DestroyWindow(hwnd);
        args->put_Handled(TRUE);
        deferral->Complete();
    }
}

}  // namespace sp::shell::win32
