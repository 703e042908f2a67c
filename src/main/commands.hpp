// The reload and restart commands, from the menu and from tandor: links.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "runtime/app.hpp"

namespace sp {

using Command = void (*)(const WindowHandle&, const AppHandle&);

// Opens the logs folder; run on the UI thread, not as a command thread.
inline constexpr std::string_view LOGS_COMMAND = "logs";
// Copies the diagnostics report and saves it beside the logs.
inline constexpr std::string_view DIAGNOSTICS_COMMAND = "copy-diagnostics";
// Opens the engine's page in the default browser.
inline constexpr std::string_view OPEN_IN_BROWSER_COMMAND = "open-in-browser";
// Asks, then installs the engine anew.
inline constexpr std::string_view REINSTALL_COMMAND = "reinstall";
// Change the install source: asked first while the engine's page shows.
inline constexpr std::string_view RETRY_MIRROR_COMMAND = "retry-mirror";
inline constexpr std::string_view USE_OFFICIAL_COMMAND = "use-official";
// The desktop's folder chooser for another install folder.
inline constexpr std::string_view CHOOSE_FOLDER_COMMAND = "choose-install-folder";

// The address to open in the browser when the window shows one of the
// engine's pages (`engine_port` 0: there is no engine yet).
std::optional<std::string> engine_page_address(const std::optional<std::string>& shown, std::uint16_t engine_port);

// The "引擎" submenu appended to the shell's standard menu; the two install
// sources are marked by which is in use, when that is given.
std::vector<shell::Submenu> engine_menu(std::function<bool()> mirror_in_use = nullptr);

// The command with this id, or null.
Command command_named(std::string_view id);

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
