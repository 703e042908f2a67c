// A page's window of its own (window.open on the engine's pages): over the
// main window, sharing its web view's process so that `window.opener`
// answers, closed by `window.close()`, gone with the main window. Where its
// page may go is the shared rule (popup_navigation).
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/shell_state.hpp"
#include "platform/url.hpp"

namespace sp::shell::gtk {

namespace {

constexpr int POPUP_WIDTH = 520, POPUP_HEIGHT = 640;

// How many of the popup's navigations are remembered until their answer.
constexpr std::size_t ASKED_KEPT = 8;

struct Popup {
    std::optional<std::string> origin;
    GtkWidget* window = nullptr;
    // The navigations asked for, newest last, and whether the user's click
    // or key asked: judged once their answer shows the main frame's.
    std::deque<std::pair<std::string, bool>> asked;
};

Popup& popup_of(WebKitWebView* view) { return *static_cast<Popup*>(g_object_get_data(G_OBJECT(view), "sp-popup")); }

std::string request_uri(WebKitURIRequest* request) {
    const char* uri = webkit_uri_request_get_uri(request);
    return uri != nullptr ? uri : "";
}

// Only the main frame's own page is judged, once its answer shows it is
// the main frame's: a frame inside it loads what its page wants, as in the
// main window.
gboolean decide_popup_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer) {
    Popup& popup = popup_of(view);
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri = request_uri(webkit_navigation_action_get_request(action));
        const bool by_user = webkit_navigation_action_is_user_gesture(action) != FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // A popup opens no window of its own.
            const Navigation where = popup_navigation(uri, popup.origin, by_user);
            carry_out(where == Navigation::Allow ? Navigation::Deny : where, decision, uri);
            return TRUE;
        }
        popup.asked.emplace_back(uri, by_user);
        if (popup.asked.size() > ASKED_KEPT) popup.asked.pop_front();
        return FALSE;
    }
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const std::string uri = request_uri(webkit_response_policy_decision_get_request(response));
    bool by_user = false;
    for (auto it = popup.asked.rbegin(); it != popup.asked.rend(); ++it)
        if (it->first == uri) {
            by_user = it->second;
            break;
        }
    return carry_out(popup_navigation(uri, popup.origin, by_user), decision, uri) ? FALSE : TRUE;
}

// Where the page asked for it, as large as it asked.
void on_ready_to_show(WebKitWebView* view, gpointer) {
    Popup& popup = popup_of(view);
    GdkRectangle geometry{0, 0, 0, 0};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    if (geometry.width > 0 && geometry.height > 0)
        gtk_window_resize(GTK_WINDOW(popup.window), geometry.width, geometry.height);
    gtk_widget_show_all(popup.window);
}

void on_popup_close(WebKitWebView* view, gpointer) { gtk_widget_destroy(popup_of(view).window); }

// A popup opens no further windows of its own.
GtkWidget* on_popup_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

GtkWidget* open_popup(WindowState& opener, const std::string& uri) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(opener.window));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), POPUP_WIDTH, POPUP_HEIGHT);
    // The program's title, as the main window's: a page does not name the windows.
    gtk_window_set_title(GTK_WINDOW(window), gtk_window_get_title(GTK_WINDOW(opener.window)));
    GtkWidget* view = webkit_web_view_new_with_related_view(opener.view);
    GdkRGBA background{};
    webkit_web_view_get_background_color(opener.view, &background);
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_object_set_data_full(G_OBJECT(view), "sp-popup", new Popup{origin_of(uri), window, {}},
                           [](gpointer data) { delete static_cast<Popup*>(data); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_popup_policy), nullptr);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_popup_close), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_popup_create), nullptr);
    return view;
}

}  // namespace sp::shell::gtk
