// What the window does when its page's process dies or hangs, or a page
// cannot be loaded.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "runtime/app.hpp"

namespace sp {

// A dead page process is reloaded by itself at most once in the
// automatic-restart window, as the engine is restarted; after that, and for a
// page that cannot be loaded, the overlay with the restart and reload buttons
// explains it. Logs each event. UI thread.
// `last_reload`: when the window last reloaded a page whose process died.
std::optional<std::string> handle_page_trouble(App& app,
                                               std::optional<std::chrono::steady_clock::time_point>& last_reload,
                                               const shell::PageTrouble& trouble);

}  // namespace sp
