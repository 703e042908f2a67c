// Watching a launched engine once it is ready.
#pragma once

#include <optional>
#include <string>

#include "runtime/launch_record.hpp"

namespace sp {

// Watches the engine once an interval. Returns the message of an automatic
// restart when one is due; nothing when the supervision ended otherwise.
std::optional<std::string> supervise(const LaunchRecord& launch);

}  // namespace sp
