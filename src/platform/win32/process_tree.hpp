// The tree of an own-group child on Windows: a job object holds it.
#pragma once

#include <windows.h>

#include "platform/os/error.hpp"
#include "platform/os/process.hpp"

namespace sp::os {

// Closing the job ends the whole tree; a crash ends the process at once,
// where a "stopped working" dialog would keep it alive, unseen by whoever
// waits for it to end.
inline constexpr DWORD OWN_GROUP_JOB_LIMITS =
    JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
// A group that outlives the launcher: terminating the job still ends the
// tree, closing the last handle to it (the launcher's exit) does not.
inline constexpr DWORD SURVIVING_GROUP_JOB_LIMITS = JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;

// A job for a new child's tree, which ends with this process or goes on alone.
Result<Fd> make_tree_job(bool ends_with_launcher);
// Ends the child's whole tree, also after its first process has ended.
Result<void> end_tree(Child& child);
// Whether a process is the child or in its job.
bool in_tree(DWORD pid, const Child& child);

}  // namespace sp::os
