// The folder the user chose for the engine (the settings file's
// `install_folder`): uv's tools, their commands, the Python builds and
// uv's cache all go below it, so a small system drive need not hold them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "provision/locate.hpp"

namespace sp {

// uv's variables for the folder (tools, bin, python, cache below it), each
// one the user set in `env` left out. None for "".
EnvironmentOverrides install_folder_variables(std::string_view folder, const EnvLookup& env);

// Why the folder cannot take the install, in the user's words; nothing when
// it can. A missing folder is created.
std::optional<std::string> install_folder_refusal(std::string_view folder);

}  // namespace sp
