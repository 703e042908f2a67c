// Calls that only the Windows shell tests make: where no web view runtime
// exists (Wine), windows come up without their web view, and the tests reach
// the native window to read it back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace sp::shell::testing {

// Windows created after this call have no web view; everything else about
// them (frame, menu, accelerators, dispatch) is as usual.
void windows_without_web_view();

// From now on open_outside hands its address to `opener` instead of the
// desktop.
void open_outside_with(std::function<void(const std::string&)> opener);

// The window's HWND, or null.
void* native_window(std::string_view label);

// The host itself sends the window's web view to `uri`, as a dropped file
// does: the shell's navigation rule decides, not the page.
void navigate_host(std::string_view label, const std::string& uri);

// Whether the window's title bar was last made dark.
std::optional<bool> dark_title_bar(std::string_view label);

// The process id of the browser behind the window's web view.
std::optional<unsigned long> browser_process_id(std::string_view label);

// The window's web view background as the runtime reads it back, and a
// colour as the runtime writes it: "AARRGGBB".
std::optional<std::string> web_view_background(std::string_view label);
std::string background_text(Rgba color);

// The shell's one way onto the UI thread, as worker threads use it: false
// (and the work freed, never run) once the loop has ended.
bool run_on_ui_thread(std::function<void()> work);

}  // namespace sp::shell::testing
