// What the diagnostics report tells of this run, kept as it happens by
// whichever thread saw it, under one lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace sp {

struct App;

struct RunFacts {
    std::string port_source;          // where the current launch's port came from
    std::string desktop_mode_answer;  // the engine's answer to the desktop-mode check
    std::optional<std::string> last_failure;    // the last failure the user was shown
    std::vector<std::string> recent_downloads;  // the newest last
};

// How many finished or failed downloads the diagnostics list.
inline constexpr std::size_t RECENT_DOWNLOADS = 5;

void remember_port_source(App& app, std::string source);
void remember_desktop_mode_answer(App& app, std::string answer);
void remember_failure(App& app, std::string text);
void remember_download(App& app, std::string line);
RunFacts facts_now(App& app);

// A failure report over the page, with its buttons, kept for the diagnostics;
// false when there is no window to show it in. `waiting_since_ms` as for
// show_overlay.
bool show_failure(App& app, const shell::WindowHandle& window, std::string_view message,
                  std::optional<std::int64_t> waiting_since_ms = std::nullopt);

}  // namespace sp
