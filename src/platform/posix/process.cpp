// Child processes on POSIX: posix_spawn with close-on-exec pipes, waits that
// leave the process unreleased until the record says so, and ending its tree.
#include "platform/os/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/os/files.hpp"
#include "platform/posix/descriptor.hpp"
#include "platform/posix/process_tree.hpp"

extern char** environ;

namespace sp::os {

namespace {

ExitStatus decode_wait_status(int raw) {
    if (WIFSIGNALED(raw)) return {true, static_cast<std::uint32_t>(WTERMSIG(raw))};
    return {false, static_cast<std::uint32_t>(WEXITSTATUS(raw))};
}

std::vector<std::string> child_environment(const Command& command, const std::string& tree_mark) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // A new mark replaces one this process inherited; without one, the
        // child stays in the tree this process belongs to.
        if (!tree_mark.empty() && is_tree_mark(text)) continue;
        bool overridden = false;
        for (const auto& [name, value] : command.env_overrides) {
            if (text.size() > name.size() && text.substr(0, name.size()) == name &&
                text[name.size()] == '=') {
                overridden = true;
                break;
            }
        }
        if (!overridden) env.emplace_back(text);
    }
    for (const auto& [name, value] : command.env_overrides) env.push_back(name + "=" + value);
    if (!tree_mark.empty()) env.push_back(tree_mark_entry(tree_mark));
    return env;
}

struct PipePair {
    Fd read_end;
    Fd write_end;
};

std::optional<PipePair> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return PipePair{Fd(fds[0]), Fd(fds[1])};
}

}  // namespace

Child::~Child() {
    if (pid > 0 && !reaped) {
        // The POSIX counterpart of closing a process handle: somebody must
        // still collect the exit status, or the process stays a zombie.
        int orphan = pid;
        const bool was_watched = watched;
        try {
            std::thread([orphan, was_watched] {
                int raw;
                while (::waitpid(orphan, &raw, 0) < 0 && errno == EINTR) {
                }
                if (was_watched) unwatch_group(orphan);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the zombie stays; nothing else is harmed.
        }
    }
}
namespace {

// The spawn's file actions and attributes, destroyed on every way out.
struct SpawnObjects {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnObjects() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnObjects() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnObjects(const SpawnObjects&) = delete;
    SpawnObjects& operator=(const SpawnObjects&) = delete;
};

// What the child's standard streams are placed on. Pipes are created
// close-on-exec so that a child started by another thread at the same
// moment never inherits them; dup2 in the child clears the flag on the
// copies placed on 0/1/2.
struct ChildStreams {
    std::optional<PipePair> out, err;
    Fd null_fd, output_fd;
};

// Places one stream; `pipe` is where an output stream's pipe goes, standard
// input takes none. False with errno set when it cannot be placed.
bool place_stream(const Command& command, Stdio mode, int target, std::optional<PipePair>* pipe,
                  ChildStreams& streams, posix_spawn_file_actions_t& actions) {
    switch (mode) {
    case Stdio::Inherit:
        return true;
    case Stdio::Null:
        if (!streams.null_fd) streams.null_fd = Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!streams.null_fd) return false;
        posix_spawn_file_actions_adddup2(&actions, raw(streams.null_fd), target);
        return true;
    case Stdio::Pipe:
        if (pipe == nullptr) break;
        *pipe = make_pipe();
        if (!*pipe) return false;
        posix_spawn_file_actions_adddup2(&actions, raw((*pipe)->write_end), target);
        return true;
    case Stdio::File:
        if (pipe == nullptr || !command.output_file) break;
        if (!streams.output_fd) {
            auto file = open_for_append(*command.output_file);
            if (!file) {
                errno = file.error().code;
                return false;
            }
            streams.output_fd = std::move(file->fd);
        }
        posix_spawn_file_actions_adddup2(&actions, raw(streams.output_fd), target);
        return true;
    }
    errno = EINVAL;
    return false;
}

// A child that may read this process's terminal stays in this process's
// group while that is the terminal's foreground: a group of its own would be
// a background group there, stopped (SIGTTIN) at its first read. Its tree is
// still reached through its mark, and a Ctrl+C in the terminal reaches it as
// it reaches this process.
bool gets_own_group(const Command& command) {
    const bool ends_with_launcher = command.own_group && command.group_ends_with_launcher;
    return command.own_group && !(ends_with_launcher && command.std_in == Stdio::Inherit && ::isatty(0) &&
                                  ::tcgetpgrp(0) == ::getpgrp());
}

// The child starts with no signal blocked and SIGPIPE at its default, in a
// group of its own when it gets one.
void set_signals_and_group(posix_spawnattr_t& attributes, bool own_group) {
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t empty_mask, default_signals;
    sigemptyset(&empty_mask);
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &empty_mask);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    if (own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
}

// The null-terminated array exec takes, pointing into `texts`.
std::vector<char*> exec_array(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Result<Child> spawn(const Command& command) {
    SpawnObjects spawn;
    ChildStreams streams;
    if (!place_stream(command, command.std_in, 0, nullptr, streams, spawn.actions) ||
        !place_stream(command, command.std_out, 1, &streams.out, streams, spawn.actions) ||
        !place_stream(command, command.std_err, 2, &streams.err, streams, spawn.actions))
        return system_error(errno);
    if (command.working_dir) posix_spawn_file_actions_addchdir_np(&spawn.actions, command.working_dir->c_str());
    // Libraries in this process open descriptors without close-on-exec; none
    // of them is the child's business.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
    const bool ends_with_launcher = command.own_group && command.group_ends_with_launcher;
    const bool own_group = gets_own_group(command);
    set_signals_and_group(spawn.attributes, own_group);

    const std::string tree_mark = ends_with_launcher ? new_tree_mark() : std::string();
    std::vector<std::string> env_text = child_environment(command, tree_mark);
    std::vector<std::string> argv_text{command.program};
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    const std::vector<char*> envp = exec_array(env_text), argv = exec_array(argv_text);

    // A name without a slash is searched on PATH, as the OS shell would.
    const bool bare = command.program.find('/') == std::string::npos;
    pid_t pid = -1;
    const int rc = (bare ? ::posix_spawnp : ::posix_spawn)(&pid, command.program.c_str(), &spawn.actions,
                                                           &spawn.attributes, argv.data(), envp.data());
    if (rc != 0) return bare && rc == ENOENT ? Error{rc, PROGRAM_NOT_FOUND} : system_error(rc);
    Child child;
    child.pid = pid;
    child.own_group = own_group;
    child.watched = own_group && ends_with_launcher;
    child.tree_mark = tree_mark;
    if (child.watched) watch_group(pid);
    if (streams.out) child.std_out = std::move(streams.out->read_end);
    if (streams.err) child.std_err = std::move(streams.err->read_end);
    return child;
}

Result<std::optional<ExitStatus>> try_wait(Child& child) {
    if (child.status) return child.status;
    if (child.pid <= 0) return system_error(ESRCH);
    // WNOWAIT leaves the process a zombie: its id and its group's stay
    // reserved until `wait` or the record's end releases it.
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid != child.pid) return std::optional<ExitStatus>();
            child.status = info.si_code == CLD_EXITED
                               ? ExitStatus{false, static_cast<std::uint32_t>(info.si_status)}
                               : ExitStatus{true, static_cast<std::uint32_t>(info.si_status)};
            return child.status;
        }
        if (errno == ECHILD) {
            // Collected by someone else: it has ended, never "running".
            child.status = ExitStatus{false, 0, true};
            child.reaped = true;
            if (child.watched) unwatch_group(child.pid);
            return child.status;
        }
        if (errno != EINTR) return last_error();
    }
}

Result<ExitStatus> wait(Child& child) {
    if (child.reaped && child.status) return *child.status;
    if (child.pid <= 0) return system_error(ESRCH);
    int raw = 0;
    for (;;) {
        if (::waitpid(child.pid, &raw, 0) == child.pid) {
            child.reaped = true;
            if (child.watched) unwatch_group(child.pid);
            if (!child.status) child.status = decode_wait_status(raw);
            return *child.status;
        }
        if (errno == ECHILD) {
            child.reaped = true;
            if (child.watched) unwatch_group(child.pid);
            if (!child.status) child.status = ExitStatus{false, 0, true};
            return *child.status;
        }
        if (errno != EINTR) return last_error();
    }
}

void end_process(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

Result<void> terminate(Child& child) {
    if (!child.tree_mark.empty()) {
        // The group first, so what is left of the tree is only what left it.
        if (child.pid > 0 && !child.reaped) ::kill(child.own_group ? -child.pid : child.pid, SIGKILL);
        end_marked_tree(child.tree_mark);
    }
    // A released process's id, and its group's, may belong to someone else.
    if (child.pid <= 0 || child.reaped) return {};
    // The group is signalled even after the leader has ended: what it
    // started may still run, and the unreleased leader keeps the id ours.
    pid_t target = child.own_group ? -child.pid : child.pid;
    if (::kill(target, SIGKILL) == 0 || errno == ESRCH) return {};
    return last_error();
}

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::filesystem::path> own_executable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

// Only Windows looks for libraries in the working folder.
void restrict_library_search() {}

void reset_child_signal() {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
}

void ensure_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, as every lower one is open.
        int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace sp::os
