// The POSIX OS files' shared view of an Fd.
#pragma once

#include "platform/os/pipes.hpp"

namespace sp::os {

// The descriptor inside an Fd.
inline int raw(const Fd& fd) { return static_cast<int>(fd.get()); }

}  // namespace sp::os
