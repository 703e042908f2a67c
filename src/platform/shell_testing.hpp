// Calls that only tests and checks make: run the shell with a worker, read
// the page back, close a window. Built apart from the launcher.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/error.hpp"
#include "platform/shell.hpp"

namespace sp::shell::testing {

// Runs the shell on this thread, which becomes the UI thread. Once `setup`
// succeeded, `work` runs on a thread of its own while the loop runs; the
// loop ends when `work` or the program ends it. Returns the run's exit code
// once the loop has ended and the worker with it.
int run_with_worker(const AppConfig& config, const std::function<os::Result<void>()>& setup,
                    const std::function<void()>& work, std::function<void(RunEvent)> on_run_event = nullptr);

// Evaluates an expression in the window's page and returns its value as a
// string (JSON for objects), or nothing on failure. Blocks; worker threads only.
std::optional<std::string> evaluate_with_result(std::string_view label, const std::string& script);

// Closes the window as the user would.
void close_window(std::string_view label);

// The next folder chooser answers this (a folder, or nothing: cancelled)
// without showing itself.
void answer_folder_choice(std::optional<std::string> folder);

}  // namespace sp::shell::testing
