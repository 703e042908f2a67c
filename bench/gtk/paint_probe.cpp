// Loaded with LD_PRELOAD into a program that shows the splash page: the first
// web view made gets a script that posts once the page's status text has been
// laid out and painted. The wall-clock times (nanoseconds) when that web view
// was asked for and when the post came are written to $SP_PAINT_PROBE_OUT as
// one line, so a slower start shows whether it lost its time before the web
// view or after. Both programs the benchmark compares carry the same probe,
// so its cost cancels out.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr const char* PROBE_SCRIPT = R"js(
(function () {
  function readable() {
    const message = document.querySelector('.msg');
    return message !== null && message.textContent.length > 0;
  }
  function wait() {
    if (!readable()) { requestAnimationFrame(wait); return; }
    // The frame after the one that drew it: the text has reached the screen.
    requestAnimationFrame(() => requestAnimationFrame(() =>
      window.webkit.messageHandlers.paintProbe.postMessage('')));
  }
  wait();
})();
)js";

// Children of the program (the engine, uv, installers) must not load the
// probe, nor pay for the toolkit it links.
[[gnu::constructor]] void keep_children_clean() { unsetenv("LD_PRELOAD"); }

long long now_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long long view_made_ns = 0;

void on_painted(WebKitUserContentManager*, gpointer, gpointer) {
    static bool written = false;
    if (written) return;
    written = true;
    const long long painted_ns = now_ns();
    const char* out = std::getenv("SP_PAINT_PROBE_OUT");
    if (out == nullptr) return;
    if (FILE* file = std::fopen(out, "w")) {
        std::fprintf(file, "%lld %lld\n", view_made_ns, painted_ns);
        std::fclose(file);
    }
}

void attach(WebKitWebView* view) {
    static bool attached = false;
    if (attached || view == nullptr) return;
    attached = true;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(manager, "script-message-received::paintProbe", G_CALLBACK(on_painted), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "paintProbe");
    WebKitUserScript* script = webkit_user_script_new(
        PROBE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

extern "C" GtkWidget* webkit_web_view_new_with_context(WebKitWebContext* context) {
    using Make = GtkWidget* (*)(WebKitWebContext*);
    static auto real = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "webkit_web_view_new_with_context"));
    if (view_made_ns == 0) view_made_ns = now_ns();
    GtkWidget* view = real(context);
    attach(WEBKIT_WEB_VIEW(view));
    return view;
}
