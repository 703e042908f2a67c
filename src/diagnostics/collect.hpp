// Gathering the diagnostics report's facts from the running launcher, and
// handing the report to the user.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "diagnostics/report.hpp"
#include "provision/tool_layout.hpp"
#include "runtime/app.hpp"

namespace sp {

inline constexpr std::string_view DIAGNOSTICS_FILE = "diagnostics.txt";
// `uv --version` gets this long; a uv that hangs is reported as such.
inline constexpr std::chrono::milliseconds UV_VERSION_LIMIT{3000};

// The first line `uv --version` prints, or nothing when it prints none in time.
std::optional<std::string> uv_version(const std::string& uv, std::chrono::milliseconds limit);

// Not on the UI thread: runs uv and reads the logs.
DiagnosticsFacts collect_diagnostics(App& app, const ToolLayout& layout, std::string launcher);

}  // namespace sp
