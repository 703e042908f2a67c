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

void handle_menu_event(const AppHandle& app, std::string_view id);
shell::Navigation handle_navigation(const AppHandle& app, const shell::Url& url);

// Runs the command on a thread of its own against the current main window.
void spawn_command(const AppHandle& app, Command command);

void reload_command(const WindowHandle& window, const AppHandle& app);
void restart_command(const WindowHandle& window, const AppHandle& app);

}  // namespace sp
