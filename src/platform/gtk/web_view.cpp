// The page a GTK window shows: loading, scripts, trouble with the page's
// process, navigation and new-window requests, the built-in pages.
#include <cstdlib>
#include <utility>

#include "platform/gtk/shell_state.hpp"

namespace sp::shell::gtk {

namespace {

using namespace std::chrono_literals;

bool is_built_in(std::string_view uri) { return uri.starts_with(shell_state().asset_origin); }

void run_script(WindowState& state, const std::string& script) {
    if (const char* uri = webkit_web_view_get_uri(state.view); uri != nullptr && is_built_in(uri))
        state.last_on_start_page = script;
    webkit_web_view_evaluate_javascript(state.view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void load(WindowState& state, const std::string& uri) {
    if (is_built_in(uri)) state.waiting_for_start_page = true;
    webkit_web_view_load_uri(state.view, uri.c_str());
}

// The start page with the launcher's word on it, standing in for a lost page.
void show_start_page(WindowState& state, std::string script) {
    state.early_scripts.push_back(std::move(script));
    load(state, state.start_page);
}

// The lost page, else the one shown, loaded anew by the web view itself.
void bring_page_back(WindowState& state) {
    if (auto lost = std::exchange(state.lost_page, std::nullopt)) return load(state, *lost);
    const char* uri = webkit_web_view_get_uri(state.view);
    load(state, uri != nullptr ? uri : state.start_page);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        const bool built_in = uri != nullptr && is_built_in(uri);
        if (!built_in) state->lost_page.reset();
        auto last = std::exchange(state->last_on_start_page, std::nullopt);
        // Reloaded behind the launcher's back: what it showed comes back.
        if (built_in && !state->waiting_for_start_page && !state->reload_asked && last) {
            state->waiting_for_start_page = true;
            state->early_scripts.push_back(std::move(*last));
        }
        state->reload_asked = false;
    }
    // A failed load still finishes; only then may the start page replace it.
    if (event == WEBKIT_LOAD_FINISHED && state->after_failed_load)
        return show_start_page(*state, *std::exchange(state->after_failed_load, std::nullopt));
    if (event != WEBKIT_LOAD_FINISHED || !state->waiting_for_start_page) return;
    state->waiting_for_start_page = false;
    for (const auto& script : std::exchange(state->early_scripts, {})) run_script(*state, script);
}

void report_trouble(WindowState& state, PageTrouble::Kind kind, std::string detail) {
    std::optional<std::string> shown;
    if (state.trouble) shown = state.trouble(PageTrouble{kind, std::move(detail)});
    if (shown) show_start_page(state, std::move(*shown));
    else bring_page_back(state);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    // Ended by a reload of a stuck page, which loads the page itself.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (!state->lost_page && uri != nullptr && !is_built_in(uri)) state->lost_page = uri;
    report_trouble(*state, PageTrouble::Kind::ProcessEnded,
                   reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "exceeded its memory limit");
}

// A page of the web that cannot be loaded: the web view's own error text
// would be unreadable on the dark page and offer no way back. Navigations
// cancelled, replaced or refused by policy are no failure.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR || !state->trouble)
        return FALSE;
    std::optional<Url> url = parse_url(failing_uri != nullptr ? failing_uri : "");
    if (!url || (url->scheme != "http" && url->scheme != "https")) return FALSE;
    std::optional<std::string> shown = state->trouble(PageTrouble{PageTrouble::Kind::LoadFailed, error->message});
    if (!shown) return FALSE;
    state->lost_page = failing_uri;
    state->after_failed_load = std::move(shown);
    return TRUE;
}

// A page stuck in a script never runs a reload handed to it.
constexpr auto STUCK_PAGE_LIMIT = 2s;

}  // namespace

void reload_page(const std::shared_ptr<WindowState>& state) {
    if (state->view == nullptr) return;
    state->reload_asked = true;
    if (state->lost_page) return bring_page_back(*state);
    // Whichever comes first, the answer or the limit, settles the reload.
    struct Attempt {
        std::shared_ptr<WindowState> state;
        bool settled = false;
    };
    auto attempt = std::make_shared<Attempt>(Attempt{state});
    const std::string script = "window.location.reload()";
    webkit_web_view_evaluate_javascript(
        state->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Attempt>> attempt(static_cast<std::shared_ptr<Attempt>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value != nullptr) g_object_unref(value);
            const bool late = std::exchange((*attempt)->settled, true);
            // No page to run it (its process just went): the web view reloads.
            if (!late && error != nullptr && (*attempt)->state->view != nullptr &&
                !g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED))
                bring_page_back(*(*attempt)->state);
            g_clear_error(&error);
        },
        new std::shared_ptr<Attempt>(attempt));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(STUCK_PAGE_LIMIT).count()),
        [](gpointer data) -> gboolean {
            auto& attempt = *static_cast<std::shared_ptr<Attempt>*>(data);
            WindowState& state = *attempt->state;
            if (std::exchange(attempt->settled, true) || state.view == nullptr) return G_SOURCE_REMOVE;
            if (state.trouble) (void)state.trouble(PageTrouble{PageTrouble::Kind::ProcessStuck, "not responding"});
            const char* uri = webkit_web_view_get_uri(state.view);
            std::string page = uri != nullptr ? uri : state.start_page;
            webkit_web_view_terminate_web_process(state.view);
            load(state, page);
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Attempt>(attempt), [](gpointer data) { delete static_cast<std::shared_ptr<Attempt>*>(data); });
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

// A link with a target or window.open: the one window stays the only one,
// and the hook says where the page goes.
void route_new_window(WindowState& state, const char* uri) {
    if (uri == nullptr) return;
    const char* shown = webkit_web_view_get_uri(state.view);
    NewWindow where = new_window_destination(uri, shown != nullptr ? shown : "", state.new_window);
    if (where == NewWindow::OpenOutside) open_outside(uri);
    if (where == NewWindow::LoadHere) webkit_web_view_load_uri(state.view, uri);
}

// window.open asks for a new view directly; none is ever made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    route_new_window(*static_cast<WindowState*>(data),
                     webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* state = static_cast<WindowState*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        route_new_window(*state, uri);
        return TRUE;
    }
    if (navigation_allowed(uri != nullptr ? uri : "", state->hook)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A per-user folder from an XDG variable, which counts only when absolute,
// else from HOME; nothing when neither is usable.
std::optional<std::string> xdg_dir(const char* variable, const char* home_relative) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
        return std::string(value);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::string(home) + "/" + home_relative;
    return std::nullopt;
}

// Cookies (in SQLite), storage and cache under the application's identifier,
// so a login or a setting made in the engine's pages survives a relaunch.
WebKitWebContext* persistent_context(const std::string& identifier) {
    auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
    auto cache = xdg_dir("XDG_CACHE_HOME", ".cache");
    if (!data || !cache) return webkit_web_context_new_ephemeral();
    const std::string data_dir = *data + "/" + identifier + "/webview";
    const std::string cache_dir = *cache + "/" + identifier + "/webview";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    g_mkdir_with_parents(data_dir.c_str(), 0700);
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 (data_dir + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return context;
}

}  // namespace

WebKitWebContext* make_web_context(const AppConfig& config) {
    WebKitWebContext* context = persistent_context(config.identifier);
    webkit_web_context_register_uri_scheme(context, config.asset_host.c_str(), serve_asset, nullptr, nullptr);
    return context;
}

void attach_web_view(WindowState& state) {
    WebKitWebView* view = state.view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &state);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &state);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &state);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &state);
}

void run_script_when_ready(WindowState& state, std::string script) {
    if (state.view == nullptr) return;
    if (state.waiting_for_start_page)
        state.early_scripts.push_back(std::move(script));
    else
        run_script(state, script);
}

std::optional<std::string> shown_address(WindowState& state) {
    if (state.view == nullptr) return std::nullopt;
    if (state.lost_page) return state.lost_page;
    const char* uri = webkit_web_view_get_uri(state.view);
    if (uri == nullptr) return std::nullopt;
    return std::string(uri);
}

}  // namespace sp::shell::gtk
