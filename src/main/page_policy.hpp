// What the main window lets its pages do: which pages it shows, where a new
// window goes, who may give the launcher a command, what a page may use,
// and what the log says of the rest. The decisions are pure functions; the
// hooks around them run on the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "page/command_ids.hpp"
#include "platform/shell.hpp"
#include "runtime/app.hpp"

namespace sp {

// Where a page's address goes: the shown engine's own origin (`engine_port`
// on 127.0.0.1; 0: there is no engine yet) stays in the window, web
// addresses off this machine go to the default browser, and everything else
// is refused.
shell::NewWindow address_destination(const shell::Url& target, std::uint16_t engine_port);

// A new-window request from the page: as above, with the engine being the
// one whose page is shown, and its own pages in a popup.
shell::NewWindow new_window_action(const shell::Url& target, const std::optional<shell::Url>& shown);

// Why a page's tandor: command is refused, or nothing when it is carried
// out: only in answer to the user, only from the page's own document (no
// frame inside it), and only from the built-in pages or the engine's own
// origin (`engine_port` 0: there is no engine yet).
std::optional<std::string> command_refusal(const shell::Requester& from, std::uint16_t engine_port);

// A page opens at most one thing outside per click or key. Where the web
// view does not say which, a second request this soon after the last one
// granted counts as coming from the same.
inline constexpr std::chrono::milliseconds ONE_GESTURE{1000};

// Whether a request answering `gesture` (0: not known) may open something
// outside, after the last one granted (when, and for which gesture).
bool may_open_outside(std::optional<std::chrono::steady_clock::time_point> last, std::uint64_t last_gesture,
                      std::chrono::steady_clock::time_point now, std::uint64_t gesture);

// The one policy for what a page may use, the same on every web view: the
// engine's own origin may notify, write the clipboard and show an element
// full screen, and read the clipboard in answer to the user; nothing else,
// and nothing at all for any other origin.
shell::Permission permission_for(const shell::PermissionRequest& request, std::uint16_t engine_port);

// How a permission is named in the log.
std::string_view permission_name(shell::PermissionKind kind);

// Refusals, each kind in the log once, and only so many kinds: a page that
// keeps inventing new ones fills neither the memory nor the log.
inline constexpr std::size_t REFUSAL_KINDS_LOGGED = 32;
struct RefusalLog {
    std::set<std::string> kinds;
    bool full = false;  // the line saying no more are logged is written
};
void log_refusal_once(Logs* logs, RefusalLog& refusals, const std::string& line);

// The main window's hooks and what they keep between calls. UI thread only.
struct PagePolicy {
    AppHandle app;
    // Carries out a command a page's link gave.
    std::function<void(CommandId id)> run_command;
    // When a page last opened something outside, and for which click or key.
    std::optional<std::chrono::steady_clock::time_point> last_outside_open;
    std::uint64_t last_outside_gesture = 0;
    RefusalLog refusals;
    // When the window last reloaded a page whose process died.
    std::optional<std::chrono::steady_clock::time_point> last_page_reload;
};

shell::Navigation on_navigation(PagePolicy& policy, const shell::Url& url, const shell::Requester& from);
shell::NewWindow on_new_window(PagePolicy& policy, const shell::Url& target, const shell::Requester& from);
shell::Permission on_permission(PagePolicy& policy, const shell::PermissionRequest& request);

}  // namespace sp
