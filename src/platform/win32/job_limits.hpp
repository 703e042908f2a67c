// The limits of the job an own-group child (the engine, uv) starts in.
#pragma once

#include <windows.h>

namespace sp::os {

// Closing the job ends the whole tree; a crash ends the process at once,
// where a "stopped working" dialog would keep it alive, unseen by whoever
// waits for it to end.
inline constexpr DWORD OWN_GROUP_JOB_LIMITS =
    JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
// A group that outlives the launcher: terminating the job still ends the
// tree, closing the last handle to it (the launcher's exit) does not.
inline constexpr DWORD SURVIVING_GROUP_JOB_LIMITS = JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;

}  // namespace sp::os
