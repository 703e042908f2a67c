// The commands that run off the UI thread, on a thread of their own: they
// stop, start or install the engine, or change the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"
#include "runtime/app.hpp"

namespace sp {

using Command = void (*)(const WindowHandle&, const AppHandle&);

// The address to open in the browser when the window shows one of the
// engine's pages (`engine_port` 0: there is no engine yet).
std::optional<std::string> engine_page_address(const std::optional<std::string>& shown, std::uint16_t engine_port);

void reload_command(const WindowHandle& window, const AppHandle& app);
void restart_command(const WindowHandle& window, const AppHandle& app);
// Tries the engine's upgrade again, from the start page.
void upgrade_command(const WindowHandle& window, const AppHandle& app);
// The user closed the launcher's notice.
void close_notice_command(const WindowHandle& window, const AppHandle& app);
// Stops the engine and installs it anew, then launches it; the user was asked.
void reinstall_command(const WindowHandle& window, const AppHandle& app);
// The reinstall again, from its failure screen.
void reinstall_again_command(const WindowHandle& window, const AppHandle& app);
// Keeps the install source for every later install; false, with the user
// told why, when the settings file could not be written.
bool keep_install_source(const WindowHandle& window, const AppHandle& app, bool mirror);
// Off the UI thread: installs into the folder from now on, and tries again
// at once; a folder that cannot take the install is refused on the page.
void install_into(const WindowHandle& window, const AppHandle& app, const std::string& folder);
// Installs from the mirrors from now on, and tries again at once.
void retry_mirror_command(const WindowHandle& window, const AppHandle& app);
// Installs from the official hosts from now on; tries again unless an engine runs.
void use_official_command(const WindowHandle& window, const AppHandle& app);

}  // namespace sp
