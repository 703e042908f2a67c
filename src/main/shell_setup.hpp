// Start-up and shutdown of the application around the shell's run loop.
#pragma once

#include <functional>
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

// What the start-up keeps between its steps, on the UI thread.
struct Startup {
    AppHandle app;
    // Where the diagnostics look for uv and the engine.
    ToolLayout layout;
    // Gives the bootstrap, started before the window, the main window once
    // it is made (null: none will come). Set when the bootstrap starts,
    // cleared once used.
    std::function<void(const WindowHandle&)> give_main_window;
};

// Starts the bootstrap on a thread of its own, before the window is made if
// called before the run loop: the engine's own start then overlaps the
// toolkit's, and the bootstrap's page pushes wait for the window. False when
// no thread could be started.
bool start_bootstrap(Startup& startup);

// The setup step: menu, main window with its navigation hook; the bootstrap
// thread gets the window, and is started now unless it was before.
os::Result<void> setup_shell(Startup& startup, const shell::AppConfig& config);

// Stops the engine child, without waiting for it, when the loop has ended;
// no launch starts another after it.
void handle_run_event(Startup& startup, shell::RunEvent event);

}  // namespace sp
