// What belongs to this machine alone, moved from where earlier versions
// kept it.
#pragma once

#include <filesystem>

namespace sp {

// Files an earlier version kept in `from` move to `to`, once: the engine's
// port, the help check's record, an unfinished installation's mark. One
// already in `to` stays, and the old one goes. Locks need no moving.
void move_machine_state(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace sp
