// Calls that only the Windows tests and the self-check make: they reach the
// native window and its web view to read them back.
#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace sp::shell::testing {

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

// The AppUserModelID the process took, and whether it asked the system to
// start it again after an update or a crash.
std::string app_user_model_id();
bool restart_registered();

// Presses the keys in order and lets go of them in reverse, as a user does:
// they go to the window in the foreground.
void press_keys(std::initializer_list<WORD> keys);

// The shell's one way onto the UI thread, as worker threads use it: false
// (and the work freed, never run) once the loop has ended.
bool run_on_ui_thread(std::function<void()> work);

}  // namespace sp::shell::testing
