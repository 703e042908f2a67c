// Where uv keeps its tools and their commands on each system, and the line
// a user types there to install by hand: the product's side of the
// platforms' differences, beside the system's own conventions. One record
// per system, so that what is built on it can be tested for both on any
// machine.
#pragma once

#include <array>
#include <string_view>

#include "platform/os/environment.hpp"

namespace sp {

struct ToolLayout {
    os::Conventions system;
    std::string_view tools_dir_env;    // APPDATA or XDG_DATA_HOME, holding uv/tools
    bool tools_dir_env_absolute_only;  // a relative value is ignored (XDG rule)
    std::string_view scripts_dir;      // "Scripts" or "bin"
    bool versioned_lib_dir;            // site-packages below lib/python*/
    // The one-line manual install shown to users: before + URL + after.
    std::string_view manual_install_before;
    std::string_view manual_install_after;
    // Fixed folders searched for the engine and uv after the home folder.
    std::array<std::string_view, 2> fixed_bin_dirs;
    // Below tools_dir_env, where older uv versions keep their tools and uv
    // still does while its parent folder exists; "" when there is none.
    std::string_view legacy_tools_dir;
};

inline constexpr ToolLayout WINDOWS_LAYOUT{os::WINDOWS, "APPDATA", false, "Scripts", false, "irm ", " | iex",
                                           {"/opt/homebrew/bin", "/usr/local/bin"}, "uv/data/tools"};
inline constexpr ToolLayout POSIX_LAYOUT{os::POSIX, "XDG_DATA_HOME", true, "bin", true, "curl -fsSL ", " | sh",
                                         {"/opt/homebrew/bin", "/usr/local/bin"}, ""};

// This system's layout.
const ToolLayout& native_layout();

}  // namespace sp
