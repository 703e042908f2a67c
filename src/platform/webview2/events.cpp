// What the window's web view reports, wired to the shell's hooks and the
// page state: navigations, new windows, loads, its processes, keys, and the
// requests for the built-in pages, which it is served from the program.
#include <windows.h>
#include <shlwapi.h>

#include <utility>

#include "platform/shell_common.hpp"
#include "platform/webview2/com.hpp"
#include "platform/webview2/shell_state.hpp"
#include "platform/shell_texts.hpp"
#include "platform/win32/text.hpp"

namespace sp::shell::win32 {

using os::narrow;
using os::wide;

namespace {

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
    Com<webview2::WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    const Asset* asset = asset_for(take_text(uri));
    auto body = Com<IStream>::adopt(asset ? ::SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->bytes.data()),
                                                                static_cast<UINT>(asset->bytes.size()))
                                          : ::SHCreateMemStream(nullptr, 0));
    std::wstring headers = asset ? L"Content-Type: " + wide(asset->mime_type) : L"";
    Com<webview2::WebResourceResponse> response;
    if (SUCCEEDED(environment->CreateWebResourceResponse(body.get(), asset ? 200 : 404, asset ? L"OK" : L"Not Found",
                                                         headers.c_str(), response.put())))
        args->put_Response(response.get());
    return S_OK;
}

// A navigation's WebErrorStatus in the user's words, for the report (and
// the log), as WebKitGTK gives its own.
std::string web_error_text(int status) {
    switch (status) {
    case 9: return std::string(texts::CONNECTION_ABORTED);
    case 10: return std::string(texts::CONNECTION_RESET);
    case 11: return std::string(texts::CONNECTION_LOST);
    case 12: return std::string(texts::CANNOT_CONNECT);
    case 13: return std::string(texts::HOST_NOT_RESOLVED);
    case 7: return std::string(texts::TIMED_OUT);
    default: return std::string(texts::WEB_ERROR) + std::to_string(status);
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
    int status = 0;
    if (auto newer = query<webview2::NavigationCompletedArgs2>(args); newer && FAILED(newer->get_HttpStatusCode(&status)))
        status = 0;
    return status;
}

}  // namespace

void keep_page_apart(webview2::Settings* settings) {
    settings->put_IsWebMessageEnabled(FALSE);  // pages get no channel to the shell
    settings->put_AreHostObjectsAllowed(FALSE);
#ifdef NDEBUG
    settings->put_AreDevToolsEnabled(FALSE);
#endif
}

void paint_before_first_page(webview2::Controller* controller, const Rgba& c) {
    if (auto controller2 = query<webview2::Controller2>(controller))
        controller2->put_DefaultBackgroundColor(webview2::Color{c.alpha, c.red, c.green, c.blue});
}

namespace {

// What the page may do, and its colour before its first paint.
void configure(WindowState& state, webview2::WebView* view, webview2::Controller* controller) {
    Com<webview2::Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
        keep_page_apart(settings.get());
        settings->put_IsScriptEnabled(TRUE);
        settings->put_IsZoomControlEnabled(state.zoom_hotkeys);
        settings->put_AreDefaultScriptDialogsEnabled(FALSE);  // the shell's own, in Chinese
        // F5, Ctrl+P, Ctrl+F and the like would act behind the launcher's
        // back; its own keys still come through AcceleratorKeyPressed.
        if (auto settings3 = query<webview2::Settings3>(settings.get()))
            settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    // The page's colour before its first paint and between pages, where the
    // runtime's default is white.
    paint_before_first_page(controller, state.background);
}

// Where the page goes: the hook decides, and the page state learns of each move.
void follow_navigations(webview2::WebView* view, const std::weak_ptr<WindowState>& weak) {
    webview2::EventToken token;
    // Same-document moves (a fragment, history.pushState) raise no navigation.
    view->add_SourceChanged(handler<webview2::SourceChanged>([weak](webview2::WebView*, webview2::SourceChangedArgs*) {
                                    if (auto s = weak.lock()) remember_source(*s);
                                    return S_OK;
                                }).get(),
                            &token);
    // The page's own document, or (`main_frame` false) a frame inside it.
    auto on_navigation = [weak](webview2::NavigationStartingArgs* args, bool main_frame) {
        LPWSTR uri = nullptr;
        BOOL user = FALSE;
        auto s = weak.lock();
        if (!s || FAILED(args->get_Uri(&uri))) return;
        std::string target = take_text(uri);
        if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
        Requester from = requester(source_of(*s), shell_state().asset_origin, user != FALSE);
        from.main_frame = main_frame;
        const Navigation decision = navigation_decision(target, from, s->hook, shell_state().asset_origin);
        if (decision == Navigation::Allow) return;
        args->put_Cancel(TRUE);
        if (decision == Navigation::OpenOutside) open_outside(target);
    };
    view->add_NavigationStarting(
        handler<webview2::NavigationStarting>([weak, on_navigation](webview2::WebView*, webview2::NavigationStartingArgs* args) {
                // A window closing goes to its blank page only.
                if (auto s = weak.lock(); s && s->leaving) {
                    LPWSTR uri = nullptr;
                    if (FAILED(args->get_Uri(&uri)) || take_text(uri) != "about:blank") args->put_Cancel(TRUE);
                    return S_OK;
                }
                on_navigation(args, true);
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
        handler<webview2::NavigationStarting>([on_navigation](webview2::WebView*, webview2::NavigationStartingArgs* args) {
                on_navigation(args, false);
                return S_OK;
            }).get(),
        &token);
}

void route_new_windows(webview2::WebView* view, const std::weak_ptr<WindowState>& weak) {
    webview2::EventToken token;
    // A page asking for a window gets a popup of its own origin or none; the
    // hook still sees the address (a tandor: link with target=_blank).
    view->add_NewWindowRequested(
        handler<webview2::NewWindowRequested>([weak](webview2::WebView*, webview2::NewWindowRequestedArgs* args) {
                // The hook says where the page goes, and only when the user
                // asked: a page opening windows by itself gets nothing, as
                // its own popup blocker would do.
                BOOL user = FALSE;
                LPWSTR uri = nullptr;
                auto s = weak.lock();
                if (FAILED(args->get_IsUserInitiated(&user)) || !user || !s || !s->new_window ||
                    FAILED(args->get_Uri(&uri)))
                    return args->put_Handled(TRUE);
                std::string target = take_text(uri);
                NewWindow where =
                    new_window_destination(target, requester(source_of(*s), shell_state().asset_origin, true), s->new_window);
                if (where == NewWindow::Popup) return open_popup(*s, target, args), S_OK;
                args->put_Handled(TRUE);
                if (where == NewWindow::OpenOutside) open_outside(target);
                if (where == NewWindow::LoadHere && s->view) s->view->Navigate(wide(target).c_str());
                return S_OK;
            }).get(),
        &token);
}

// A load that ended: a failure the network or a certificate caused is the page's trouble.
void follow_loads(webview2::WebView* view, const std::weak_ptr<WindowState>& weak) {
    webview2::EventToken token;
    view->add_NavigationCompleted(
        handler<webview2::NavigationCompleted>([weak](webview2::WebView*, webview2::NavigationCompletedArgs* args) {
                auto s = weak.lock();
                if (!s) return S_OK;
                BOOL success = TRUE;
                int status = 0;
                args->get_IsSuccess(&success);
                // The blank page of a window closing: the page it replaced has gone.
                if (s->leaving) {
                    if (success) close_now(*s);
                    return S_OK;
                }
                remember_source(*s);
                std::optional<std::string> source = source_of(*s);
                if (!success && SUCCEEDED(args->get_WebErrorStatus(&status)) &&
                    is_load_failure(status, http_status_of(args)) && source)
                    page_load_failed(*s->page, *source, web_error_text(status));
                page_finished(s->page);
                return S_OK;
            }).get(),
        &token);
}

// The permission a request asks for, as the shell names them.
PermissionKind permission_kind(int kind) {
    switch (kind) {
    case webview2::PERMISSION_MICROPHONE: return PermissionKind::Microphone;
    case webview2::PERMISSION_CAMERA: return PermissionKind::Camera;
    case webview2::PERMISSION_GEOLOCATION: return PermissionKind::Geolocation;
    case webview2::PERMISSION_NOTIFICATIONS: return PermissionKind::Notifications;
    case webview2::PERMISSION_CLIPBOARD_READ: return PermissionKind::ClipboardRead;
    case webview2::PERMISSION_MIDI_SYSTEM_EXCLUSIVE_MESSAGES: return PermissionKind::Midi;
    default: return PermissionKind::Other;
    }
}

// Every request is answered here, so the runtime never asks the user: the
// page's and its frames', each by the origin that asks.
void decide_permissions(webview2::WebView* view, const std::weak_ptr<WindowState>& weak) {
    webview2::EventToken token;
    view->add_PermissionRequested(
        handler<webview2::PermissionRequested>([weak](webview2::WebView*, webview2::PermissionRequestedArgs* args) {
                LPWSTR uri = nullptr;
                int kind = 0;
                BOOL user = FALSE;
                PermissionRequest request{PermissionKind::Other, std::nullopt, false};
                if (SUCCEEDED(args->get_Uri(&uri))) request.origin = parse_url(take_text(uri));
                if (SUCCEEDED(args->get_PermissionKind(&kind))) request.kind = permission_kind(kind);
                if (SUCCEEDED(args->get_IsUserInitiated(&user))) request.by_user = user != FALSE;
                auto s = weak.lock();
                const Permission decision = s ? permission_decision(request, s->permission) : Permission::Refuse;
                args->put_State(decision == Permission::Grant ? webview2::PERMISSION_STATE_ALLOW
                                                              : webview2::PERMISSION_STATE_DENY);
                return S_OK;
            }).get(),
        &token);
}

void follow_processes(webview2::WebView* view, const std::weak_ptr<WindowState>& weak) {
    webview2::EventToken token;
    // A dead page process is recovered like the engine: reloaded, or
    // explained over the start page; a dead browser process takes the web
    // view along, which is made anew.
    view->add_ProcessFailed(
        handler<webview2::ProcessFailed>([weak](webview2::WebView*, webview2::ProcessFailedArgs* args) {
                int kind = -1;
                args->get_ProcessFailedKind(&kind);
                auto s = weak.lock();
                if (!s || !s->alive) return S_OK;
                if (kind == webview2::RENDER_PROCESS_UNRESPONSIVE) page_process_unresponsive(*s->page);
                if (kind == webview2::RENDER_PROCESS_EXITED) page_process_ended(s->page, "render process exited");
                if (kind != webview2::BROWSER_PROCESS_EXITED) return S_OK;
                // The dead web view answers nothing now; what it showed is
                // what its events last told.
                s->view.reset();
                // Not from inside the dying web view's own call.
                post_later([weak] {
                    if (auto s = weak.lock(); s && s->alive) replace_browser(s);
                });
                return S_OK;
            }).get(),
        &token);
}

// The built-in pages come from the program, under their own origin.
void serve_built_in_pages(webview2::WebView* view, webview2::Environment* environment) {
    webview2::EventToken token;
    std::wstring filter = wide(shell_state().asset_origin) + L"*";
    view->AddWebResourceRequestedFilter(filter.c_str(), webview2::RESOURCE_CONTEXT_ALL);
    view->add_WebResourceRequested(
        handler<webview2::WebResourceRequested>([environment = Com<webview2::Environment>::share(environment)](webview2::WebView*, webview2::WebResourceRequestedArgs* args) {
                return serve_asset(environment.get(), args);
            }).get(),
        &token);
}

void take_keys(webview2::Controller* controller, const std::weak_ptr<WindowState>& weak) {
    webview2::EventToken token;
    // Keys pressed in the page reach the browser, not our message loop; the
    // menu's accelerators are taken before the page (or the browser) acts.
    controller->add_AcceleratorKeyPressed(
        handler<webview2::AcceleratorKeyPressed>([weak](webview2::Controller*, webview2::AcceleratorKeyPressedArgs* args) {
                int kind = -1;
                UINT key = 0;
                args->get_KeyEventKind(&kind);
                args->get_VirtualKey(&key);
                auto s = weak.lock();
                if (s && take_page_key(*s, kind, key)) args->put_Handled(TRUE);
                return S_OK;
            }).get(),
        &token);
}

// A page's element asks for the whole screen (a video's full-screen button,
// a slide show) and gives it back (Esc, its own button).
void follow_full_screen(webview2::WebView* view, const std::weak_ptr<WindowState>& weak) {
    webview2::EventToken token;
    view->add_ContainsFullScreenElementChanged(
        handler<webview2::ContainsFullScreenElementChanged>([weak](webview2::WebView* sender, IUnknown*) {
            BOOL full = FALSE;
            auto s = weak.lock();
            if (s && s->alive && SUCCEEDED(sender->get_ContainsFullScreenElement(&full))) fill_screen(*s, full != FALSE);
            return S_OK;
        }).get(),
        &token);
}

// Tab past the page's last element (Shift+Tab past its first) would leave
// the keyboard with nothing in the window; it comes round to the page's
// other end, as a browser's does after its own bar.
void keep_focus_in_page(webview2::Controller* controller) {
    webview2::EventToken token;
    controller->add_MoveFocusRequested(
        handler<webview2::MoveFocusRequested>([](webview2::Controller* sender, webview2::MoveFocusRequestedArgs* args) {
            int reason = webview2::MOVE_FOCUS_PROGRAMMATIC;
            if (FAILED(args->get_Reason(&reason))) return S_OK;
            if (reason != webview2::MOVE_FOCUS_NEXT && reason != webview2::MOVE_FOCUS_PREVIOUS) return S_OK;
            sender->MoveFocus(reason);
            args->put_Handled(TRUE);
            return S_OK;
        }).get(),
        &token);
}

}  // namespace

void attach_web_view(const std::shared_ptr<WindowState>& state, webview2::Environment* environment,
                     webview2::Controller* controller) {
    state->controller = Com<webview2::Controller>::share(controller);
    controller->get_CoreWebView2(state->view.put());
    webview2::WebView* view = state->view.get();
    if (view == nullptr) return;
    configure(*state, view, controller);
    std::weak_ptr<WindowState> weak = state;
    follow_navigations(view, weak);
    route_new_windows(view, weak);
    follow_loads(view, weak);
    decide_permissions(view, weak);
    answer_script_dialogs(view, weak);
    take_downloads(view, weak);
    follow_processes(view, weak);
    serve_built_in_pages(view, environment);
    take_keys(controller, weak);
    follow_full_screen(view, weak);
    keep_focus_in_page(controller);

    fit_to_window(*state);
    // Started minimised, it renders nothing until the window is restored.
    const bool minimized = ::IsIconic(state->hwnd) != FALSE;
    controller->put_IsVisible(!minimized);
    if (!minimized && ::GetActiveWindow() == state->hwnd) controller->MoveFocus(webview2::MOVE_FOCUS_PROGRAMMATIC);
    if (auto address = std::exchange(state->load_when_ready, std::nullopt)) view->Navigate(wide(*address).c_str());
    else open_page(state->page);
}

}  // namespace sp::shell::win32
