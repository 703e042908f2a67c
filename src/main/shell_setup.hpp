// Start-up and shutdown of the application around the shell's run loop.
#pragma once

#include <optional>
#include <string>

#include "platform/shell.hpp"
#include "runtime/app.hpp"

namespace sp {

// The setup step: menu, main window with its navigation hook, bootstrap thread.
std::optional<std::string> setup_shell(const AppHandle& app, const shell::AppConfig& config);

// Stops the engine child, without waiting for it, when the loop has ended.
void handle_run_event(const AppHandle& app, shell::RunEvent event);

// Starts `work` on a detached thread; failing to create a thread is fatal.
void start_detached(std::function<void()> work);

}  // namespace sp
