// Child processes: starting one with its streams and environment, seeing it
// end, ending it with everything it started; and what the program itself
// settles first thing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/error.hpp"
#include "platform/os/pipes.hpp"

namespace sp::os {

// File: appended to `Command::output_file`, which outlives the launcher as
// a pipe would not (a pipe's writer is ended or failed once its reader is
// gone).
enum class Stdio { Inherit, Null, Pipe, File };

struct Command {
    std::string program;  // a path, or a bare name searched on PATH
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_dir;
    std::vector<std::pair<std::string, std::string>> env_overrides;
    Stdio std_in = Stdio::Inherit;  // Inherit or Null
    Stdio std_out = Stdio::Inherit;
    Stdio std_err = Stdio::Inherit;
    // For the output streams in File mode: one regular file both append to,
    // created when missing.
    std::optional<std::filesystem::path> output_file;
    // Put the child at the head of a process group of its own so that
    // terminating it also ends whatever it started. POSIX: not while it
    // inherits a terminal whose foreground group is this process's (it
    // could not read it); its mark then finds its tree.
    bool own_group = false;
    // Whether the launcher's exit ends an own group too (Windows: a
    // kill-on-close job). An installer's is not: it goes on alone.
    bool group_ends_with_launcher = true;
};

// How a child ended. On Windows only `code` is used.
struct ExitStatus {
    bool signaled = false;
    std::uint32_t code = 0;  // exit code, or signal number when signaled
    // POSIX: the system no longer knew the child (it was collected
    // elsewhere); it has ended, how is not known.
    bool unknown = false;
};

// "exit code: N" ("0x%08x" when bit 31 is set), "signal: N", or
// "exit status unknown".
std::string exit_status_text(const ExitStatus& status);

struct Child {
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Releases the record without terminating the process; a process still
    // unreaped is collected in the background so it never lingers as a zombie.
    ~Child();

    int pid = -1;
    bool own_group = false;
    bool watched = false;  // POSIX: its group is ended should the launcher die
    // POSIX: the value of the mark in the environment of the child and all
    // it starts, by which its tree is found once parts of it have left the
    // group (a detached worker: its own session, its parent gone).
    std::string tree_mark;
    std::optional<ExitStatus> status;  // remembered once the end is seen
    // Whether the system has let go of the process. Until then its id (and
    // its group's) cannot be given to another process, so signalling is safe.
    bool reaped = false;
    Fd std_out;
    Fd std_err;
    // Windows: the process handle, and the job that holds an own-group
    // child's whole tree (closing it ends the tree).
    Fd process;
    Fd job;
};

// A bare program that is on no folder searched fails with this text.
inline constexpr const char* PROGRAM_NOT_FOUND = "program not found";

Result<Child> spawn(const Command& command);

// Ends the process groups this process starts to end with it
// (`group_ends_with_launcher`) should it die without ending them: SIGKILL, a
// lost display, a crash. POSIX: a small watcher forked now waits for this
// process's end, then ends the groups still alive and every process marked
// as part of their trees; call it first thing, before any thread. Windows:
// the kill-on-close job already does it.
void watch_groups_after_death();

// Non-blocking look: nothing while it runs, else its exit status. The end
// is observed without releasing the process.
Result<std::optional<ExitStatus>> try_wait(Child& child);

// Blocks until the child has ended, and releases it.
Result<ExitStatus> wait(Child& child);

// Forceful termination (exit code 1 / SIGKILL), of the whole group for an
// own-group child, and (POSIX) of every process carrying its tree's mark.
// An already ended child counts as success; a released one is never
// signalled, though its marked tree still is.
Result<void> terminate(Child& child);

std::uint32_t current_pid();

// Ends this process now with `code`: no static object is destroyed, as
// detached threads may still use them. Output buffers are flushed first.
[[noreturn]] void end_process(int code);

// This program's own executable, for starting it again in a helper mode.
std::optional<std::filesystem::path> own_executable();

// The command-line arguments, the program's name first, as UTF-8 (Windows:
// from the wide command line, which the narrow `argv` would pass through
// the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// Windows: DLLs are loaded from the program's folder and the system's only,
// never from the working folder or PATH, where anyone may put one. Call
// first thing in main. POSIX: nothing.
void restrict_library_search();

// POSIX: a child's end is only seen with SIGCHLD at its default; a program
// started with it ignored (as some desktop launchers and hotkey daemons do)
// would find every child gone without a status, and hand that on to its
// own children. Sets it back. Call first thing in main. Windows: nothing.
void reset_child_signal();

// Opens the null device on each of the standard streams that is closed, so
// that nothing the program opens later becomes one of them (and reaches a
// child as its input or output). Call first thing in main.
void ensure_standard_streams();

}  // namespace sp::os
