/*
 * Turns a report of page trouble into a log line and, where the user has to act, a script that
 * shows the overlay; no script means the web view goes on by itself. The caller keeps the time of
 * the last reload between calls.
 */
#include "main/page_trouble.hpp"

#include "page/page_messaging.hpp"
#include "page/texts.hpp"

namespace sp {

std::optional<std::string> handle_page_trouble(App& app,
                                               std::optional<std::chrono::steady_clock::time_point>& last_reload,
                                               const shell::PageTrouble& trouble) {
    using Kind = shell::PageTrouble::Kind;
    switch (trouble.kind) {
    // Leaves last_reload alone, so this case does not count towards the limit.
    case Kind::ProcessStuck:
        log_event(app.logs.get(), "page " + trouble.detail + ": its process ended, the web view reloads it");
        return std::nullopt;
    case Kind::LoadFailed:
        log_event(app.logs.get(), "page failed to load: " + trouble.detail);
        return overlay_script(std::string(texts::PAGE_LOAD_FAILED_PREFIX) + trouble.detail, true);
    case Kind::ProcessEnded:
        break;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool too_soon = last_reload && now - *last_reload <= app.timing.auto_restart_window;
    log_event(app.logs.get(), "page process " + trouble.detail +
                                  (too_soon ? ", again within the restart window: not reloaded"
                                            : ": the web view reloads the page"));
    // Returns before the time is updated: the window runs from the last reload granted, and
    // repeated deaths do not extend it.
    if (too_soon) return overlay_script(texts::PAGE_PROCESS_LOST, true);
    last_reload = now;
    return std::nullopt;
}

}  // namespace sp
