// A kept "yes" of the desktop-mode check, so that an engine nothing has
// changed is not started once more on every launch only to print its help.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "provision/checks.hpp"

namespace sp {

inline constexpr std::string_view HELP_RECORD_FILE = "help-check";

// What would change the check's answer: the launcher's version, the engine
// executable's canonical path and identity (file number, size, times) and
// the tool folder's version entry with its identity. Nothing when any part
// cannot be read; such an engine is always checked.
std::optional<std::string> help_check_key(const std::filesystem::path& exe,
                                          const std::optional<VersionEntry>& entry);

// Whether the record holds exactly this key. Any read failure, or a record
// that is not a regular file, says no.
bool help_check_recorded(const std::filesystem::path& record, std::string_view key);

// Keeps a "yes" for this key; a failed write is only a later check.
void record_help_check(const std::filesystem::path& record, std::string_view key);

}  // namespace sp
