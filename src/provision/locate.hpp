// Finding the engine and uv executables.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/environment.hpp"
#include "provision/tool_layout.hpp"

namespace sp {

inline constexpr std::string_view ENGINE_PACKAGE = "skeinpath";
inline constexpr std::string_view ENGINE_COMMAND = "tandor";
inline constexpr std::string_view UV_COMMAND = "uv";
// The launcher's own package, which may carry uv in its libexec folder.
inline constexpr std::string_view LAUNCHER_PACKAGE = "skeinpath-desktop";

// Raw environment text by name; tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
// The process's environment under the launcher's own variables.
EnvLookup process_env();
// The environment as the process was given it.
EnvLookup system_env();

using EnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;
// Process-wide, any thread: variables (the install folder's) that every
// child the launcher starts is given and that process_env() reads first.
// Set by the thread about to look for the engine or install it.
void set_launcher_variables(EnvironmentOverrides variables);
EnvironmentOverrides launcher_variables();

// HOME, else USERPROFILE, each only when valid UTF-8; else empty.
std::string home_dir(const EnvLookup& env);

// Splits a search path the platform's way; empty entries stay.
std::vector<std::string> split_search_path(std::string_view value, const os::Conventions& conv);

// Joins a file name to a search-path entry.
std::string join_search_entry(std::string_view entry, std::string_view file,
                              const os::Conventions& conv);

// The uv tool directories that may hold the engine package, in search order:
// uv's own setting (UV_TOOL_DIR) first, as uv installs there when it is set.
std::vector<std::string> engine_tool_dirs(const ToolLayout& layout, const EnvLookup& env);

// Every candidate path, in search order, PATH entries last.
std::vector<std::string> engine_candidates(const ToolLayout& layout, const EnvLookup& env);
std::vector<std::string> uv_candidates(const ToolLayout& layout, const EnvLookup& env);
// Where a package puts the uv it carries, given the folder of the launcher's
// executable: beside it, or in the package's libexec folder on POSIX.
std::vector<std::string> carried_uv_candidates(std::string_view program_dir, const os::Conventions& conv);

std::optional<std::string> find_engine_exe(const ToolLayout& layout);
std::optional<std::string> find_uv_exe(const ToolLayout& layout);

}  // namespace sp
