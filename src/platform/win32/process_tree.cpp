// The tree of an own-group child on Windows: its job.
#include "platform/win32/process_tree.hpp"

#include "platform/win32/handle.hpp"

namespace sp::os {

Result<Fd> make_tree_job(bool ends_with_launcher) {
    Fd job = own(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return last_error();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = ends_with_launcher ? OWN_GROUP_JOB_LIMITS : SURVIVING_GROUP_JOB_LIMITS;
    ::SetInformationJobObject(handle_of(job), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

Result<void> end_tree(Child& child) {
    if (::TerminateJobObject(handle_of(child.job), 1)) return {};
    return last_error();
}

bool in_tree(DWORD pid, const Child& child) {
    if (pid == static_cast<DWORD>(child.pid)) return true;
    Fd process = own(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    BOOL in_job = FALSE;
    return process && child.job && ::IsProcessInJob(handle_of(process), handle_of(child.job), &in_job) && in_job;
}

// The kill-on-close job ends the tree when this process dies, however it dies.
void watch_groups_after_death() {}

}  // namespace sp::os
