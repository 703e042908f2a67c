// Start-up and shutdown of the application around the shell's run loop.
#pragma once

#include <optional>
#include <string>

#include "platform/shell.hpp"
#include "provision/install.hpp"
#include "runtime/app.hpp"

namespace sp {

// The window's place, in the state folder beside the logs.
inline constexpr std::string_view WINDOW_PLACE_FILE = "window-place";

// The application record as the launcher runs it: the data folder from the
// environment, the real bootstrap and the real uv look-up.
AppHandle launcher_app(const ProvisionSettings& provision);

// Starts the bootstrap on a thread of its own, before the window is made if
// called before the run loop: the engine's own start then overlaps the
// toolkit's, and the bootstrap's page pushes wait for the window. False when
// no thread could be started.
bool start_bootstrap(const AppHandle& app);

// The setup step: menu, main window with its navigation hook; the bootstrap
// thread gets the window, and is started now unless it was before. The
// diagnostics look for uv and the engine where `layout` says.
os::Result<void> setup_shell(const AppHandle& app, const shell::AppConfig& config, const ToolLayout& layout);

// Stops the engine child, without waiting for it, when the loop has ended;
// no launch starts another after it.
void handle_run_event(const AppHandle& app, shell::RunEvent event);

}  // namespace sp
