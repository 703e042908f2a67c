// Driving the real launcher window from a GUI test.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "runtime/app.hpp"
#include "test_support.hpp"

namespace sp::test {

// Runs the launcher's own set-up on the real shell. `body` runs on a worker
// thread once the splash page has loaded; the application exits when it
// returns (unless the window was closed before).
void run_launcher(const AppHandle& app, const std::function<void()>& body);

// The value of a script in the main window's page (JSON for non-strings).
std::optional<std::string> page_value(const std::string& script);

// Waits until the script's value equals `expected`; the last value seen otherwise.
std::string wait_for_page_value(const std::string& script, const std::string& expected,
                                std::chrono::milliseconds limit = 20s);

}  // namespace sp::test
