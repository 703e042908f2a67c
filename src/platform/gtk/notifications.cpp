// A page's notification on the desktop, through the desktop's notification
// service on the session bus, under the program's name; clicking it brings
// the window forward and tells the page, as a browser does. Without a
// service the notification is dropped.
#include <webkit2/webkit2.h>

#include <map>
#include <memory>

#include "platform/gtk/shell_state.hpp"

namespace sp::shell::gtk {

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";
constexpr const char* OPEN_ACTION = "default";
constexpr const char* OPEN_LABEL = "打开";

// A page's notification (a reference of ours) and the window it came from.
struct Shown {
    WebKitNotification* notification;
    std::weak_ptr<WindowState> window;
};

// UI thread only: the bus once it is reached (its service's signals heard
// from then on), and the notifications on the desktop by the service's id.
struct Notifications {
    GDBusConnection* bus = nullptr;
    std::map<guint32, Shown> shown;
};

Notifications& notifications() {
    static Notifications* all = new Notifications;  // lives as long as the program
    return *all;
}

void forget(guint32 id) {
    auto& shown = notifications().shown;
    if (auto it = shown.find(id); it != shown.end()) {
        g_object_unref(it->second.notification);
        shown.erase(it);
    }
}

void on_service_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* parameters,
                       gpointer) {
    guint32 id = 0;
    if (g_strcmp0(signal, "ActionInvoked") == 0) {
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        auto it = notifications().shown.find(id);
        if (it == notifications().shown.end() || g_strcmp0(action, OPEN_ACTION) != 0) return;
        if (auto state = it->second.window.lock(); state && state->alive) gtk_window_present(GTK_WINDOW(state->window));
        webkit_notification_clicked(it->second.notification);
    } else if (g_strcmp0(signal, "NotificationClosed") == 0) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        forget(id);
    }
}

// The page took it back (or left): off the desktop too.
void on_page_closed(WebKitNotification* notification, gpointer) {
    for (auto& [id, shown] : notifications().shown) {
        if (shown.notification != notification || !notifications().bus) continue;
        g_dbus_connection_call(notifications().bus, SERVICE, PATH, SERVICE, "CloseNotification", g_variant_new("(u)", id),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        return;
    }
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Shown> pending(static_cast<Shown*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply == nullptr) return g_object_unref(pending->notification);
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    notifications().shown[id] = *pending;
    g_signal_connect(pending->notification, "closed", G_CALLBACK(on_page_closed), nullptr);
}

void notify(GDBusConnection* bus, std::unique_ptr<Shown> pending) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", OPEN_ACTION);
    g_variant_builder_add(&actions, "s", OPEN_LABEL);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const char* title = webkit_notification_get_title(pending->notification);
    const char* body = webkit_notification_get_body(pending->notification);
    GVariant* arguments = g_variant_new("(susssasa{sv}i)", shell_state().config->name.c_str(), 0u, "",
                                        title ? title : "", body ? body : "", &actions, &hints, -1);
    g_dbus_connection_call(bus, SERVICE, PATH, SERVICE, "Notify", arguments, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notified, pending.release());
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Shown> pending(static_cast<Shown*>(data));
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (bus == nullptr) return g_object_unref(pending->notification);
    if (notifications().bus == nullptr) {
        notifications().bus = bus;
        g_dbus_connection_signal_subscribe(bus, SERVICE, SERVICE, nullptr, PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           on_service_signal, nullptr, nullptr);
    } else {
        g_object_unref(bus);  // asked twice before the first answer
    }
    notify(notifications().bus, std::move(pending));
}

}  // namespace

gboolean show_notification(const std::weak_ptr<WindowState>& window, WebKitNotification* notification) {
    auto pending = std::make_unique<Shown>(Shown{WEBKIT_NOTIFICATION(g_object_ref(notification)), window});
    if (notifications().bus) notify(notifications().bus, std::move(pending));
    else g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, pending.release());
    return TRUE;
}

}  // namespace sp::shell::gtk
