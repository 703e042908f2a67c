// A folder the system names for the user (the roaming and local data
// folders, Downloads).
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <optional>

namespace sp::os {

// Nothing when the system cannot name it.
std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id);

}  // namespace sp::os
