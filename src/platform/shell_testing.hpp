// Calls that only tests make: read the page back, close a window.
#pragma once

#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace sp::shell::testing {

// Evaluates an expression in the window's page and returns its value as a
// string (JSON for objects), or nothing on failure. Blocks; worker threads only.
std::optional<std::string> evaluate_with_result(std::string_view label, const std::string& script);

// Closes the window as the user would.
void close_window(std::string_view label);

}  // namespace sp::shell::testing
