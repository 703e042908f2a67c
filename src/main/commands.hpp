// The reload and restart commands, from the menu and from tandor: links.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "runtime/app.hpp"

namespace sp {

using Command = void (*)(const WindowHandle&, const AppHandle&);

// Opens the logs folder; run on the UI thread, not as a command thread.
inline constexpr std::string_view LOGS_COMMAND = "logs";

// The "引擎" submenu appended to the shell's standard menu.
std::vector<shell::Submenu> engine_menu();

// The command with this id, or null.
Command command_named(std::string_view id);

// A new-window request from the page: web addresses off this machine go to
// the default browser, the shown engine's own pages load in the window, and
// everything else is refused.
shell::NewWindow new_window_action(const shell::Url& target, const std::optional<shell::Url>& shown);

void reload_command(const WindowHandle& window, const AppHandle& app);
void restart_command(const WindowHandle& window, const AppHandle& app);

}  // namespace sp
