// A Start-menu shortcut that carries the program's AppUserModelID, so that
// the taskbar groups the running window with the shortcut it was pinned from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/os/error.hpp"

namespace sp::os {

// Writes (or rewrites) `shortcut` to start `target` from its own folder,
// named `description` in its tooltip and carrying `app_id`. COM must be
// started on the calling thread.
Result<void> write_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                            const std::string& description, const std::string& app_id);

// The AppUserModelID `shortcut` carries; nothing when the system cannot read
// it back (an older system, or Wine, keeps no such property).
std::optional<std::string> shortcut_app_id(const std::filesystem::path& shortcut);

}  // namespace sp::os
