// Every script and piece of markup that the launcher pushes into the page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "page/command_ids.hpp"
#include "platform/shell.hpp"

namespace sp {

using shell::WindowHandle;

inline constexpr std::size_t REPORT_LINES = 8;
inline constexpr std::string_view DEFAULT_ENGINE_PATH = "/local";
// How every navigation script begins.
inline constexpr std::string_view NAVIGATION_SCRIPT_HEAD = "(function(u){";

extern const std::string& ACTION_BUTTONS;
extern const std::string& DIAGNOSTICS_LINK;

// Makes a text safe inside a single-quoted JavaScript string literal.
std::string escape_script_string(std::string_view text);

// Hands a script to the window's web view; false when it could not be handed over.
bool evaluate_script(const WindowHandle& window, std::string script);
// Hands the launcher's word to the window's web view, which keeps it.
bool say(const WindowHandle& window, shell::Word kind, std::string script);

// Which step of an install runs, shown above its message with the time it
// has taken, which the page counts itself from `started_ms` (the wall
// clock's milliseconds since the epoch; 0 counts nothing).
struct ProgressStep {
    std::string name;  // as the page shows it; "" for none
    std::int64_t started_ms = 0;
};

// Script builders, exposed so their exact text can be checked.
std::string progress_report_script(std::string_view message, const std::vector<std::string>& newest_lines,
                                   const ProgressStep& step = {});
std::string status_html_script(std::string_view markup);
// With buttons, a report: it takes the keyboard, the page beneath takes
// none. `waiting_since_ms` (the wall clock's milliseconds since 1970) adds a
// line that counts the time waited since then.
std::string overlay_script(std::string_view message, bool buttons,
                           std::optional<std::int64_t> waiting_since_ms = std::nullopt);
std::string engine_address(std::uint16_t port, std::optional<std::string_view> path);
std::string navigation_script(std::uint16_t port, std::optional<std::string_view> path);
// A bar at the foot of the page with the message, links (address, text)
// and a close link to `close_link`.
std::string notice_script(std::string_view message, const std::vector<std::pair<std::string, std::string>>& links,
                          std::string_view close_link);

// The message with the newest lines of the installer's output under it.
void show_progress_report(const WindowHandle& window, std::string_view message,
                          const std::vector<std::string>& newest_lines, const ProgressStep& step = {});
void show_status_html(const WindowHandle& window, std::string_view markup);
// Text as HTML, every character that could start markup or end an attribute replaced.
std::string html_escape(std::string_view text);
// The install failure, the installer's last lines under it, the one-line
// manual install with a button that copies it, then the links (address, text).
std::string install_failure_markup(std::string_view message, const std::vector<std::string>& lines,
                                   std::string_view manual_command,
                                   const std::vector<std::pair<std::string, std::string>>& links);
// A button that copies the text of the element with this id and then says `done`.
std::string copy_button_markup(std::string_view element_id, std::string_view label, std::string_view done);
// A link as the start page shows it.
std::string link_markup(std::string_view address, std::string_view text);
// False when there is no window to show it in.
bool show_overlay(const WindowHandle& window, std::string_view message, bool buttons,
                  std::optional<std::int64_t> waiting_since_ms = std::nullopt);
// What an action came to, at the top of whichever of the launcher's pages
// is shown, with links (address, text) after it; its text can be selected
// (an address to open by hand).
std::string note_script(std::string_view message, const std::vector<std::pair<std::string, std::string>>& links = {});
void show_note(const WindowHandle& window, std::string_view message,
               const std::vector<std::pair<std::string, std::string>>& links = {});
// The note over the engine's pages, until taken back; a script from notice_script.
void show_notice(const WindowHandle& window, std::string script);
void take_notice_back(const WindowHandle& window);
void navigate_to_engine(const WindowHandle& window, std::uint16_t port,
                        std::optional<std::string_view> path);
void reload_page(const WindowHandle& window);

}  // namespace sp
