// The reload and restart commands, from the menu and from tandor: links.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "runtime/app.hpp"

namespace sp {

using Command = void (*)(const WindowHandle&, const AppHandle&);

// The "引擎" submenu appended to the shell's standard menu.
std::vector<shell::Submenu> engine_menu();

// The command with this id, or null.
Command command_named(std::string_view id);

void reload_command(const WindowHandle& window, const AppHandle& app);
void restart_command(const WindowHandle& window, const AppHandle& app);

}  // namespace sp
