// The web view's network process takes its proxy from GIO's default resolver:
// the desktop's settings (manual or a PAC file), libproxy, or the
// environment. Any of them may send loopback to a proxy, which would then
// answer for the engine. Where the desktop would, the view gets the desktop's
// proxies for other sites with loopback left out; elsewhere it keeps the
// desktop's resolver untouched, PAC files and all.
#include <gio/gio.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gtk/shell_state.hpp"
#include "platform/url.hpp"

namespace sp::shell::gtk {

namespace {

// A PAC file is fetched before it answers; a navigation to the engine waits
// for the answer at most this long, then goes ahead.
constexpr guint PROXY_ANSWER_LIMIT_MS = 3000;

// Loopback as the view's custom resolver writes it.
const char* const LOOPBACK_IGNORED[] = {"127.0.0.0/8", "localhost", "::1", nullptr};

// Sample addresses the desktop's proxies for other sites are asked with.
constexpr const char* LOOPBACK_SAMPLE = "http://127.0.0.1/";
constexpr const char* HTTP_SAMPLE = "http://example.com/";
constexpr const char* HTTPS_SAMPLE = "https://example.com/";

struct ProxyState {
    bool known = false;
    std::vector<std::function<void()>> waiting;
};

ProxyState& proxy_state() {
    static ProxyState& state = *new ProxyState;  // never destroyed under a worker
    return state;
}

void answer_known() {
    ProxyState& state = proxy_state();
    if (state.known) return;
    state.known = true;
    auto waiting = std::move(state.waiting);
    for (auto& resume : waiting) resume();
}

// The first proxy of a resolver's answer; nothing for a direct connection or
// a failed lookup.
std::string first_proxy(GProxyResolver* resolver, const char* address) {
    GError* error = nullptr;
    gchar** answer = g_proxy_resolver_lookup(resolver, address, nullptr, &error);
    std::string proxy;
    if (answer != nullptr && answer[0] != nullptr && std::strcmp(answer[0], "direct://") != 0) proxy = answer[0];
    g_strfreev(answer);
    g_clear_error(&error);
    return proxy;
}

struct Answer {
    bool loopback_proxied = false;
    std::string http, https;
};

// Runs on a worker thread: a PAC lookup may fetch the file.
void ask_desktop(GTask* task, gpointer, gpointer, GCancellable*) {
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    auto* answer = new Answer;
    answer->loopback_proxied = !first_proxy(resolver, LOOPBACK_SAMPLE).empty();
    if (answer->loopback_proxied) {
        answer->http = first_proxy(resolver, HTTP_SAMPLE);
        answer->https = first_proxy(resolver, HTTPS_SAMPLE);
    }
    g_task_return_pointer(task, answer, [](gpointer data) { delete static_cast<Answer*>(data); });
}

void apply_answer(GObject* source, GAsyncResult* result, gpointer) {
    auto* answer = static_cast<Answer*>(g_task_propagate_pointer(G_TASK(result), nullptr));
    auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(source);
    if (answer != nullptr && answer->loopback_proxied) {
        WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(
            answer->http.empty() ? nullptr : answer->http.c_str(), LOOPBACK_IGNORED);
        if (!answer->https.empty())
            webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", answer->https.c_str());
        webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
        webkit_network_proxy_settings_free(settings);
    }
    delete answer;
    answer_known();
}

}  // namespace

void keep_loopback_direct(WebKitWebsiteDataManager* manager) {
    GTask* task = g_task_new(manager, nullptr, apply_answer, nullptr);
    g_task_run_in_thread(task, ask_desktop);
    g_object_unref(task);
    g_timeout_add(PROXY_ANSWER_LIMIT_MS, [](gpointer) {
        answer_known();
        return G_SOURCE_REMOVE;
    }, nullptr);
}

bool wait_for_proxy_answer(const std::string& address, std::function<void()> resume) {
    if (proxy_state().known) return false;
    auto url = parse_url(address);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host) return false;
    const std::string& host = *url->host;
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return false;
    proxy_state().waiting.push_back(std::move(resume));
    return true;
}

}  // namespace sp::shell::gtk
