// The page a GTK window shows: loading, scripts, trouble with the page's
// process, navigation and new-window requests, the built-in pages.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/gtk/shell_state.hpp"
#include "platform/shell_texts.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"

namespace sp::shell::gtk {

namespace {

using Weak = std::weak_ptr<WindowState>;

// The window's page state while its web view is there.
std::shared_ptr<PageState> page_of(const Weak& weak) {
    auto state = weak.lock();
    return state && state->view != nullptr ? state->page : nullptr;
}

WebViewPrimitives primitives(const Weak& weak) {
    auto view = [weak]() -> WebKitWebView* {
        auto state = weak.lock();
        return state ? state->view : nullptr;
    };
    WebViewPrimitives web;
    web.load = [view](const std::string& address) {
        if (WebKitWebView* v = view()) webkit_web_view_load_uri(v, address.c_str());
    };
    web.address = [view]() -> std::optional<std::string> {
        const char* uri = view() != nullptr ? webkit_web_view_get_uri(view()) : nullptr;
        if (uri == nullptr) return std::nullopt;
        return std::string(uri);
    };
    web.run_script = [view](const std::string& script, std::function<void(ScriptRun)> done) {
        WebKitWebView* v = view();
        if (v == nullptr) return done(ScriptRun::NoPage);
        using Done = std::function<void(ScriptRun)>;
        webkit_web_view_evaluate_javascript(
            v, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Done> done(static_cast<Done*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value != nullptr) g_object_unref(value);
                const bool no_page =
                    error != nullptr && !g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED);
                g_clear_error(&error);
                (*done)(no_page ? ScriptRun::NoPage : ScriptRun::Answered);
            },
            new Done(std::move(done)));
    };
    web.end_process = [view] {
        if (WebKitWebView* v = view()) webkit_web_view_terminate_web_process(v);
    };
    web.after = [](std::chrono::milliseconds delay, std::function<void()> work) {
        using Work = std::function<void()>;
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            [](gpointer data) -> gboolean {
                (*static_cast<Work*>(data))();
                return G_SOURCE_REMOVE;
            },
            new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
    };
    return web;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // The blank page of a window closing: the page it replaced has gone.
    if (auto state = static_cast<Weak*>(data)->lock(); state && state->leaving) {
        if (event == WEBKIT_LOAD_FINISHED) close_now(*state);
        return;
    }
    auto page = page_of(*static_cast<Weak*>(data));
    if (!page) return;
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        page_committed(*page, uri != nullptr ? uri : "");
    }
    // A failed load finishes too; only then may the start page replace it.
    if (event == WEBKIT_LOAD_FINISHED) page_finished(page);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto page = page_of(*static_cast<Weak*>(data));
    // Ended for a stuck page, which is loaded anew already.
    if (!page || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    page_process_ended(page, reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "exceeded its memory limit");
}

// A page of the web that cannot be loaded: the web view's own error text
// would be unreadable on the dark page and offer no way back. Navigations
// cancelled, replaced or refused by policy are no failure.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
    auto page = page_of(*static_cast<Weak*>(data));
    if (!page || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR)
        return FALSE;
    return page_load_failed(*page, failing_uri != nullptr ? failing_uri : "", error->message) != LoadFailure::WebView
               ? TRUE
               : FALSE;
}

}  // namespace

bool carry_out(Navigation decision, WebKitPolicyDecision* policy, const std::string& uri) {
    if (decision == Navigation::Allow) return true;
    webkit_policy_decision_ignore(policy);
    if (decision == Navigation::OpenOutside) open_outside(uri);
    return false;
}

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    for (const Asset& asset : shell_state().config->assets) {
        if (path != nullptr && asset.key == path) {
            GInputStream* stream = g_memory_input_stream_new_from_data(
                asset.bytes.data(), static_cast<gssize>(asset.bytes.size()), nullptr);
            std::string mime(asset.mime_type);
            webkit_uri_scheme_request_finish(request, stream,
                                             static_cast<gint64>(asset.bytes.size()),
                                             mime.c_str());
            g_object_unref(stream);
            return;
        }
    }
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The script world of the launcher's own, which the page's scripts cannot
// reach: in the page's document only (no frame), it tells which link the
// user followed there, before the navigation it starts is decided.
constexpr const char* LAUNCHER_WORLD = "launcher";
constexpr const char* FOLLOWED_LINK = "followedLink";
constexpr const char* FOLLOWED_LINK_SCRIPT =
    "(function(){function tell(e){var p=e.composedPath();for(var i=0;i<p.length;++i){var a=p[i];"
    "if((a.localName==='a'||a.localName==='area')&&typeof a.href==='string'&&a.href){"
    "window.webkit.messageHandlers.followedLink.postMessage(a.href);return;}}}"
    "addEventListener('click',tell,true);addEventListener('auxclick',tell,true);})();";
// A followed link's navigation comes at once; a link whose click the page
// cancelled leaves nothing a later navigation could borrow.
constexpr std::chrono::milliseconds FOLLOWED_LINK_LIMIT{1000};
// Navigations kept to judge their answers by.
constexpr std::size_t ASKED_KEPT = 16;

void on_followed_link(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto state = static_cast<Weak*>(data)->lock();
    if (!state) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* link = jsc_value_to_string(value);
    state->followed_link = std::string(link);
    state->followed_at = std::chrono::steady_clock::now();
    g_free(link);
}

// Whether the navigation to `uri` is the one the user's link in the page's
// own document started; the link is used up either way.
bool from_followed_link(WindowState& state, const std::string& uri) {
    auto link = std::exchange(state.followed_link, std::nullopt);
    return link && *link == uri && std::chrono::steady_clock::now() - state.followed_at <= FOLLOWED_LINK_LIMIT;
}

// Who asks: the page the view shows, whether the user's click or key led to
// it, and whether it comes from the page's own document.
Requester requester_of(WindowState& state, WebKitNavigationAction* action, const std::string& uri) {
    const char* shown = webkit_web_view_get_uri(state.view);
    Requester from = requester(shown != nullptr ? std::optional<std::string>(shown) : std::nullopt,
                               shell_state().asset_origin, webkit_navigation_action_is_user_gesture(action) != FALSE,
                               state.gestures);
    from.main_frame = from_followed_link(state, uri);
    return from;
}

// Counts the user's clicks and key presses, before the page sees them.
gboolean on_input(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto state = static_cast<Weak*>(data)->lock()) {
        ++state->gestures;
        state->last_input = std::chrono::steady_clock::now();
    }
    return FALSE;
}

// Back and forward in the page's history, as in a browser: Alt+Left and
// Alt+Right, the keyboard's own keys for them, the mouse's side buttons.
// The key or button is taken either way.
gboolean go_in_history(WebKitWebView* view, bool back) {
    if (back && webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
    if (!back && webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
    return TRUE;
}

gboolean on_history_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
    const bool alt = (event->state & gtk_accelerator_get_default_mod_mask()) == GDK_MOD1_MASK;
    if ((alt && event->keyval == GDK_KEY_Left) || event->keyval == GDK_KEY_Back)
        return go_in_history(WEBKIT_WEB_VIEW(widget), true);
    if ((alt && event->keyval == GDK_KEY_Right) || event->keyval == GDK_KEY_Forward)
        return go_in_history(WEBKIT_WEB_VIEW(widget), false);
    return FALSE;
}

gboolean on_history_button(GtkWidget* widget, GdkEventButton* event, gpointer) {
    if (event->type != GDK_BUTTON_PRESS || (event->button != 8 && event->button != 9)) return FALSE;
    return go_in_history(WEBKIT_WEB_VIEW(widget), event->button == 8);
}

std::string request_uri(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri != nullptr ? uri : "";
}

// A link with a target or window.open: the hook says where the page goes.
NewWindow new_window_for(WindowState& state, WebKitNavigationAction* action) {
    const std::string uri = request_uri(action);
    return uri.empty() ? NewWindow::Refuse : new_window_destination(uri, requester_of(state, action, uri), state.new_window);
}

void carry_out_new_window(WindowState& state, NewWindow where, const std::string& uri) {
    if (where == NewWindow::OpenOutside) open_outside(uri);
    if (where == NewWindow::LoadHere) webkit_web_view_load_uri(state.view, uri.c_str());
}

// window.open, or a link with a target that the policy let through: a
// popup's view, or none.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto state = static_cast<Weak*>(data)->lock();
    if (!state || state->view == nullptr) return nullptr;
    const NewWindow where = new_window_for(*state, action);
    if (where == NewWindow::Popup) return open_popup(*state, request_uri(action));
    carry_out_new_window(*state, where, request_uri(action));
    return nullptr;
}


gboolean decide_navigation(WindowState& state, WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = request_uri(action);
    // A window closing goes to its blank page only.
    if (state.leaving) {
        if (uri == "about:blank") return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const Requester from = requester_of(state, action, uri);
    if (!carry_out(navigation_decision(uri, from, state.hook, shell_state().asset_origin), decision, uri)) return TRUE;
    // Which frame it is for shows once its answer comes.
    state.asked.emplace_back(uri, from);
    if (state.asked.size() > ASKED_KEPT) state.asked.pop_front();
    // Until the desktop's proxy is known, loopback might still go through it.
    g_object_ref(decision);
    if (wait_for_proxy_answer(uri, [decision] {
            webkit_policy_decision_use(decision);
            g_object_unref(decision);
        }))
        return TRUE;
    g_object_unref(decision);
    return FALSE;
}

// The answer to a load of the page's own document: the window shows only
// the pages the hook lets it, whichever frame asked for the load.
gboolean decide_response(WindowState& state, WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* address = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const std::string uri = address != nullptr ? address : "";
    Requester from;
    for (auto it = state.asked.rbegin(); it != state.asked.rend(); ++it)
        if (it->first == uri) {
            from = it->second;
            break;
        }
    from.main_frame = true;
    return carry_out(navigation_decision(uri, from, state.hook, shell_state().asset_origin), decision, uri) ? FALSE
                                                                                                             : TRUE;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
    auto state = static_cast<Weak*>(data)->lock();
    if (!state || state->view == nullptr) return FALSE;
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        return decide_navigation(*state, decision);
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        // A popup goes on to "create", which asks again; the rest ends here.
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const NewWindow where = new_window_for(*state, action);
        if (where == NewWindow::Popup) return FALSE;
        webkit_policy_decision_ignore(decision);
        carry_out_new_window(*state, where, request_uri(action));
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return decide_response(*state, decision);
    }
    return FALSE;
}

// What a request for a permission asks; nothing for a kind this shell does
// not know, which is refused as "other".
PermissionKind permission_kind(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notifications;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::ClipboardRead;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Geolocation;
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return PermissionKind::PointerLock;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_video_device(media)) return PermissionKind::Camera;
        if (webkit_user_media_permission_is_for_audio_device(media)) return PermissionKind::Microphone;
    }
    return PermissionKind::Other;
}

// The page's own document asks: a frame inside it is held back by the web
// view's own permissions policy, which lets a frame of another origin use
// nothing its page did not hand it.
PermissionRequest permission_request(WindowState& state, PermissionKind kind) {
    PermissionRequest request{kind, std::nullopt, false};
    if (auto shown = state.page ? page_committed_address(*state.page) : std::nullopt) request.origin = parse_url(*shown);
    request.by_user = std::chrono::steady_clock::now() - state.last_input <= std::chrono::seconds(1);
    return request;
}

// The question before a page is left is the launcher's own, in Chinese
// whatever the locale, modal over the window and answered later; the
// page's other dialogs are WebKitGTK's.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
    const Weak& window = *static_cast<Weak*>(data);
    // Asked already: the user let the window go.
    if (auto state = window.lock(); state && state->leaving) {
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
    }
    if (auto state = window.lock()) state->page_asking = true;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The answer comes later: the dialog is kept until then (closed on its last unref).
    std::shared_ptr<WebKitScriptDialog> asked(webkit_script_dialog_ref(dialog), webkit_script_dialog_unref);
    show_message(gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr,
                 {GTK_MESSAGE_QUESTION, std::string(texts::LEAVE_QUESTION), std::string(texts::LEAVE_DETAIL),
                  std::string(texts::LEAVE), std::string(texts::STAY), false},
                 [asked, window](bool leave) {
                     // Staying keeps the window too; the next close asks again.
                     if (auto state = window.lock()) {
                         state->page_asking = false;
                         if (!leave) state->close_ask = 0;
                     }
                     webkit_script_dialog_confirm_set_confirmed(asked.get(), leave);
                     webkit_script_dialog_close(asked.get());
                 });
    return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
    return show_notification(*static_cast<Weak*>(data), notification);
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto state = static_cast<Weak*>(data)->lock();
    const Permission decision = state ? permission_decision(permission_request(*state, permission_kind(request)),
                                                            state->permission)
                                      : Permission::Refuse;
    if (decision == Permission::Grant) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
}

// Full screen is asked for without a request of its own. The element that
// fills the screen has it whole: the menu bar goes until it gives it back.
gboolean on_enter_fullscreen(WebKitWebView*, gpointer data) {
    auto state = static_cast<Weak*>(data)->lock();
    if (!state) return TRUE;
    const Permission decision =
        permission_decision(permission_request(*state, PermissionKind::FullScreen), state->permission);
    if (decision != Permission::Grant) return TRUE;
    if (state->menu_bar) gtk_widget_hide(state->menu_bar);
    return FALSE;
}

gboolean on_leave_fullscreen(WebKitWebView*, gpointer data) {
    if (auto state = static_cast<Weak*>(data)->lock(); state && state->menu_bar) gtk_widget_show(state->menu_bar);
    return FALSE;
}

// Cookies (in SQLite), storage and cache under the application's identifier,
// so a login or a setting made in the engine's pages survives a relaunch.
WebKitWebContext* persistent_context(const std::string& identifier) {
    auto data = os::roaming_data_dir();
    auto cache = os::cache_dir();
    if (!data || !cache) return webkit_web_context_new_ephemeral();
    // Made here, before the web view makes them under the user's umask: the
    // engine's pages in the cache, and its cookies, are the user's alone.
    for (const auto& base : {*data, *cache}) {
        (void)os::create_private_folders(base / identifier);
        (void)os::create_private_folders(base / identifier / "webview");
    }
    const std::string data_dir = os::utf8_from_path(*data / identifier / "webview");
    const std::string cache_dir = os::utf8_from_path(*cache / identifier / "webview");
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 (data_dir + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return context;
}

}  // namespace

WebKitWebContext* make_web_context(const AppConfig& config) {
    WebKitWebContext* context = persistent_context(config.identifier);
    keep_loopback_direct(webkit_web_context_get_website_data_manager(context));
    webkit_web_context_register_uri_scheme(context, config.asset_host.c_str(), serve_asset, nullptr, nullptr);
    take_downloads(context);
    return context;
}

void attach_web_view(const std::shared_ptr<WindowState>& state, PageTroubleHook trouble) {
    state->page = make_page_state(shell_state().asset_origin, state->start_page, std::move(trouble),
                                  primitives(state));
    // Each handler holds the window weakly: the view's last signals may come
    // while the window is being torn down.
    auto connect = [&](const char* signal, GCallback callback) {
        g_signal_connect_data(state->view, signal, callback, new Weak(state),
                              [](gpointer data, GClosure*) { delete static_cast<Weak*>(data); }, GConnectFlags{});
    };
    connect("decide-policy", G_CALLBACK(decide_policy));
    connect("permission-request", G_CALLBACK(on_permission_request));
    connect("enter-fullscreen", G_CALLBACK(on_enter_fullscreen));
    connect("leave-fullscreen", G_CALLBACK(on_leave_fullscreen));
    connect("create", G_CALLBACK(on_create));
    connect("load-changed", G_CALLBACK(on_load_changed));
    connect("load-failed", G_CALLBACK(on_load_failed));
    connect("web-process-terminated", G_CALLBACK(on_web_process_terminated));
    connect("script-dialog", G_CALLBACK(on_script_dialog));
    connect("show-notification", G_CALLBACK(on_show_notification));
    connect("button-press-event", G_CALLBACK(on_input));
    connect("key-press-event", G_CALLBACK(on_input));
    g_signal_connect(state->view, "key-press-event", G_CALLBACK(on_history_key), nullptr);
    g_signal_connect(state->view, "button-press-event", G_CALLBACK(on_history_button), nullptr);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(state->view);
    g_signal_connect_data(content, (std::string("script-message-received::") + FOLLOWED_LINK).c_str(),
                          G_CALLBACK(on_followed_link), new Weak(state),
                          [](gpointer data, GClosure*) { delete static_cast<Weak*>(data); }, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_in_world(content, FOLLOWED_LINK, LAUNCHER_WORLD);
    WebKitUserScript* script =
        webkit_user_script_new_for_world(FOLLOWED_LINK_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, LAUNCHER_WORLD, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    open_page(state->page);
}

}  // namespace sp::shell::gtk
