// POSIX implementation of the OS services.
#include "platform/os.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cerrno>
#include <vector>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace sp::os {

namespace {

// The descriptor inside an Fd.
int raw(const Fd& fd) { return static_cast<int>(fd.get()); }

}  // namespace

bool write_all(const Fd& file, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(raw(file), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool set_env(const char* name, std::string_view value) {
    return ::setenv(name, std::string(value).c_str(), 1) == 0;
}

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

std::optional<std::string> env_raw(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string utf8_from_path(const std::filesystem::path& path) { return path.native(); }

std::string text_from_child_output(std::string_view bytes) {
    return is_valid_utf8(bytes) ? std::string(bytes) : lossy_utf8(bytes);
}

namespace {

// Text in the locale's encoding (a GB18030 or Big5 locale's system
// messages) as UTF-8; what does not convert becomes U+FFFD.
std::string utf8_from_locale(std::string_view bytes) {
    const char* codeset = ::nl_langinfo(CODESET);
    if (codeset == nullptr || std::string_view(codeset) == "UTF-8") return lossy_utf8(bytes);
    iconv_t converter = ::iconv_open("UTF-8", codeset);
    if (converter == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(bytes);
    std::string in(bytes), out(bytes.size() * 4 + 16, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t from_left = in.size(), to_left = out.size();
    const bool converted = ::iconv(converter, &from, &from_left, &to, &to_left) != static_cast<std::size_t>(-1);
    ::iconv_close(converter);
    if (!converted) return lossy_utf8(bytes);
    out.resize(out.size() - to_left);
    return out;
}

}  // namespace

std::string error_text(int code) {
    char buffer[256];
    // The GNU form: thread-safe, and the text may not be in the buffer.
    std::string message = utf8_from_locale(::strerror_r(code, buffer, sizeof buffer));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message + " (os error " + std::to_string(code) + ")";
}

std::optional<std::filesystem::path> roaming_data_dir() {
    if (auto xdg = env_raw("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/')
        return path_from_utf8(*xdg);
    if (auto home = env_raw("HOME"); home && !home->empty())
        return path_from_utf8(*home) / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> config_dir() {
    if (auto xdg = env_raw("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/')
        return path_from_utf8(*xdg);
    if (auto home = env_raw("HOME"); home && !home->empty())
        return path_from_utf8(*home) / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> state_data_dir() {
    if (auto xdg = env_raw("XDG_STATE_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/')
        return path_from_utf8(*xdg);
    if (auto home = env_raw("HOME"); home && !home->empty())
        return path_from_utf8(*home) / ".local" / "state";
    return std::nullopt;
}

std::optional<AppendFile> open_for_append(const std::filesystem::path& path) {
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat info;
    if (!file || ::fstat(raw(file), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if ((info.st_mode & 077) != 0) ::fchmod(raw(file), info.st_mode & 0700);
    return AppendFile{std::move(file), static_cast<std::uintmax_t>(info.st_size)};
}

void make_private_folder(const std::filesystem::path& folder) { ::chmod(folder.c_str(), 0700); }

std::tm local_time(std::time_t time) {
    std::tm local{};
    ::localtime_r(&time, &local);
    return local;
}

std::string system_description() {
    utsname name{};
    if (::uname(&name) != 0) return "unknown system";
    return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

bool path_exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    // Non-blocking, so a FIFO put in the file's place cannot hold the caller.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return std::nullopt;
    std::string content(limit + 1, '\0');
    std::size_t size = 0;
    while (size <= limit) {
        long n = read_some(file, content.data() + size, content.size() - size);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    if (size > limit) return std::nullopt;
    content.resize(size);
    return content;
}

std::optional<std::string> read_file_part(const std::filesystem::path& path, std::uintmax_t offset,
                                          std::size_t limit) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    struct stat info;
    if (!file || ::fstat(raw(file), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string content(limit, '\0');
    std::size_t size = 0;
    while (size < limit) {
        ssize_t n = ::pread(raw(file), content.data() + size, limit - size, static_cast<off_t>(offset + size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    content.resize(size);
    return content;
}

bool write_file(const std::filesystem::path& path, std::string_view content) {
    // Opened without truncating, so a FIFO or device is never emptied or
    // waited on; truncated once it is known to be a regular file.
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
    if (!file) return false;
    struct stat info;
    if (::fstat(raw(file), &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(raw(file), 0) != 0)
        return false;
    return write_all(file, content);
}

std::optional<std::string> file_identity(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    auto ns = [](const timespec& t) {
        return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
    };
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + " " +
           std::to_string(info.st_size) + " " + ns(info.st_mtim) + " " + ns(info.st_ctim);
}

// ---- Fd -----------------------------------------------------------------------

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

long read_some(const Fd& fd, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(raw(fd), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool drain_pipes(const Fd& out, const Fd& err, std::chrono::steady_clock::time_point deadline,
                 const ChunkSink& sink) {
    pollfd entries[2] = {{raw(out), POLLIN, 0}, {raw(err), POLLIN, 0}};
    const Stream streams[2] = {Stream::Out, Stream::Err};
    char buffer[8192];
    while (entries[0].fd >= 0 || entries[1].fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        int rc = ::poll(entries, 2, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return false;
        for (int i = 0; i < 2; ++i) {
            if (entries[i].fd < 0 || entries[i].revents == 0) continue;
            ssize_t n = ::read(entries[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sink(streams[i], std::string_view(buffer, static_cast<std::size_t>(n)));
            else if (n == 0)
                entries[i].fd = -1;  // poll skips negative descriptors
            else if (errno != EINTR && errno != EAGAIN)
                return false;
        }
    }
    return true;
}

FileLock try_lock_file(const std::filesystem::path& path) {
    Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
    if (!file) return {};
    for (;;) {
        if (::flock(raw(file), LOCK_EX | LOCK_NB) == 0) return {std::move(file)};
        if (errno != EINTR) return {std::nullopt, errno == EWOULDBLOCK};
    }
}

FileLock claim_byte(const std::filesystem::path& path, std::uint64_t offset) {
    Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644));
    if (!file) return {};
    // Open-file-description locks: held by this open, not by the process.
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = static_cast<off_t>(offset);
    region.l_len = 1;
    if (::fcntl(raw(file), F_OFD_SETLK, &region) == 0) return {std::move(file)};
    return {std::nullopt, errno == EAGAIN || errno == EACCES};
}

// ---- Processes ------------------------------------------------------------------

namespace {

ExitStatus decode_wait_status(int raw) {
    if (WIFSIGNALED(raw)) return {true, static_cast<std::uint32_t>(WTERMSIG(raw))};
    return {false, static_cast<std::uint32_t>(WEXITSTATUS(raw))};
}

// Marks the environment of a child whose tree ends with the launcher, and of
// everything that child starts: a worker that leaves the group (setsid and a
// double fork) still carries it.
constexpr std::string_view TREE_MARK_ENV = "SKEINPATH_DESKTOP_TREE";

// What every mark of this process starts with: its id and start time.
const std::string& tree_mark_prefix() {
    static const std::string prefix =
        std::to_string(::getpid()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-";
    return prefix;
}

std::string new_tree_mark() {
    static std::atomic<unsigned> counter{0};
    return tree_mark_prefix() + std::to_string(++counter);
}

bool is_tree_mark(std::string_view variable) {
    return variable.size() > TREE_MARK_ENV.size() && variable.starts_with(TREE_MARK_ENV) &&
           variable[TREE_MARK_ENV.size()] == '=';
}

// Ends every process of this user whose environment holds a mark that
// `matches`. Looked for again while any was found, as a marked process may
// have started another in the meantime.
// The tree mark in a process's environment; nothing when it has none or is
// another user's, whose environment cannot be read.
std::optional<std::string> tree_mark_of(const std::string& pid) {
    Fd file(::open(("/proc/" + pid + "/environ").c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    std::string environment;
    char buffer[16384];
    long n;
    while (environment.size() < (1u << 20) && (n = read_some(file, buffer, sizeof buffer)) > 0)
        environment.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t at = 0; at < environment.size();) {
        std::size_t end = environment.find('\0', at);
        if (end == std::string::npos) end = environment.size();
        std::string_view variable(environment.data() + at, end - at);
        if (is_tree_mark(variable)) return std::string(variable.substr(TREE_MARK_ENV.size() + 1));
        at = end + 1;
    }
    return std::nullopt;
}

// The ids of /proc's processes, this one left out.
std::vector<std::string> other_processes() {
    std::vector<std::string> pids;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos && name != self)
            pids.push_back(std::move(name));
    }
    return pids;
}

// Ends every process of this user whose environment holds a mark that
// `matches`. Looked for again while any was found, as a marked process may
// have started another in the meantime.
void end_marked_processes(const std::function<bool(std::string_view)>& matches) {
    for (int round = 0; round < 3; ++round) {
        bool found = false;
        for (const std::string& pid : other_processes()) {
            auto mark = tree_mark_of(pid);
            if (!mark || !matches(*mark)) continue;
            ::kill(static_cast<pid_t>(std::atol(pid.c_str())), SIGKILL);
            found = true;
        }
        if (!found) return;
    }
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
    if (!tree_mark.empty()) env.push_back(std::string(TREE_MARK_ENV) + "=" + tree_mark);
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

namespace {

// This end of the socket to the watcher; -1 without one.
int death_watch = -1;

// "+<group>" when a group that ends with this process starts, "-<group>"
// once its leader is released (its id may then be someone else's). One
// short send each, so lines from threads never mix; a watcher that was
// killed costs nothing but the watch (no SIGPIPE).
void tell_watcher(char sign, int group) {
    if (death_watch < 0) return;
    const std::string line = sign + std::to_string(group) + "\n";
    while (::send(death_watch, line.data(), line.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void watch(int from_parent) {
    // Out of the launcher's group, so a Ctrl+C in its terminal leaves it; a
    // lost terminal leaves it too.
    ::setpgid(0, 0);
    for (int signal : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(signal, SIG_IGN);
    ::prctl(PR_SET_NAME, "death-watch");
    std::vector<int> groups;
    std::string pending;
    char buffer[256];
    for (;;) {
        ssize_t n = ::read(from_parent, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the launcher has ended, however it ended
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const int group = std::atoi(pending.c_str() + 1);
            if (group <= 0) continue;
            if (pending[0] == '+') groups.push_back(group);
            else groups.erase(std::remove(groups.begin(), groups.end(), group), groups.end());
        }
    }
    for (int group : groups) ::kill(-group, SIGKILL);
    end_marked_processes([](std::string_view mark) { return mark.starts_with(tree_mark_prefix()); });
    ::_exit(0);
}

}  // namespace

void watch_groups_after_death() {
    if (death_watch >= 0) return;
    (void)tree_mark_prefix();  // this process's, before the watcher is forked
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        ::close(ends[1]);
        watch(ends[0]);
    }
    ::close(ends[0]);
    if (watcher < 0) {
        ::close(ends[1]);
        return;
    }
    death_watch = ends[1];
}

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
                if (was_watched) tell_watcher('-', orphan);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the zombie stays; nothing else is harmed.
        }
    }
}

SpawnResult spawn(const Command& command) {
    SpawnResult result;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);

    // Pipes are created close-on-exec so that a child started by another
    // thread at the same moment never inherits them; dup2 in the child
    // clears the flag on the copies placed on 0/1/2.
    std::optional<PipePair> out_pipe, err_pipe;
    Fd null_fd, output_fd;
    // `pipe` is where an output stream's pipe goes; standard input takes none.
    auto place = [&](Stdio mode, int target, std::optional<PipePair>* pipe) -> bool {
        switch (mode) {
        case Stdio::Inherit:
            return true;
        case Stdio::Null:
            if (!null_fd) null_fd = Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
            if (!null_fd) return false;
            posix_spawn_file_actions_adddup2(&actions, raw(null_fd), target);
            return true;
        case Stdio::Pipe:
            if (pipe == nullptr) {
                errno = EINVAL;
                return false;
            }
            *pipe = make_pipe();
            if (!*pipe) return false;
            posix_spawn_file_actions_adddup2(&actions, raw((*pipe)->write_end), target);
            return true;
        case Stdio::File:
            if (pipe == nullptr || !command.output_file) {
                errno = EINVAL;
                return false;
            }
            if (!output_fd) {
                errno = 0;
                auto file = open_for_append(*command.output_file);
                if (!file) {
                    if (errno == 0) errno = EINVAL;  // not a regular file
                    return false;
                }
                output_fd = std::move(file->fd);
            }
            posix_spawn_file_actions_adddup2(&actions, raw(output_fd), target);
            return true;
        }
        return false;
    };
    bool ok = place(command.std_in, 0, nullptr) && place(command.std_out, 1, &out_pipe) &&
              place(command.std_err, 2, &err_pipe);
    if (!ok) {
        int err = errno;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        result.error = error_text(err);
        return result;
    }
    if (command.working_dir)
        posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str());
    // Libraries in this process open descriptors without close-on-exec; none
    // of them is the child's business.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t empty_mask, default_signals;
    sigemptyset(&empty_mask);
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &empty_mask);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    // A child that may read this process's terminal stays in this process's
    // group while that is the terminal's foreground: a group of its own
    // would be a background group there, stopped (SIGTTIN) at its first
    // read. Its tree is still reached through its mark, and a Ctrl+C in the
    // terminal reaches it as it reaches this process.
    const bool ends_with_launcher = command.own_group && command.group_ends_with_launcher;
    const bool own_group = command.own_group && !(ends_with_launcher && command.std_in == Stdio::Inherit &&
                                                  ::isatty(0) && ::tcgetpgrp(0) == ::getpgrp());
    if (own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);

    const std::string tree_mark = ends_with_launcher ? new_tree_mark() : std::string();
    std::vector<std::string> env_text = child_environment(command, tree_mark);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text;
    argv_text.push_back(command.program);
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // A name without a slash is searched on PATH, as the OS shell would.
    bool bare = command.program.find('/') == std::string::npos;
    pid_t pid = -1;
    int rc = bare ? ::posix_spawnp(&pid, command.program.c_str(), &actions, &attributes,
                                   argv.data(), envp.data())
                  : ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes,
                                  argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        result.error = (bare && rc == ENOENT) ? "program not found" : error_text(rc);
        return result;
    }
    Child child;
    child.pid = pid;
    child.own_group = own_group;
    child.watched = own_group && ends_with_launcher;
    child.tree_mark = tree_mark;
    if (child.watched) tell_watcher('+', pid);
    if (out_pipe) child.std_out = std::move(out_pipe->read_end);
    if (err_pipe) child.std_err = std::move(err_pipe->read_end);
    result.child = std::move(child);
    return result;
}

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

StatusResult try_wait(Child& child) {
    if (child.status) return {child.status, {}};
    if (child.pid <= 0) return {std::nullopt, std::make_error_code(std::errc::no_such_process)};
    // WNOWAIT leaves the process a zombie: its id and its group's stay
    // reserved until `wait` or the record's end releases it.
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid != child.pid) return {};
            child.status = info.si_code == CLD_EXITED
                               ? ExitStatus{false, static_cast<std::uint32_t>(info.si_status)}
                               : ExitStatus{true, static_cast<std::uint32_t>(info.si_status)};
            return {child.status, {}};
        }
        if (errno == ECHILD) {
            // Collected by someone else: it has ended, never "running".
            child.status = ExitStatus{false, 0, true};
            child.reaped = true;
            if (child.watched) tell_watcher('-', child.pid);
            return {child.status, {}};
        }
        if (errno != EINTR) return {std::nullopt, last_error()};
    }
}

StatusResult wait(Child& child) {
    if (child.reaped) return {child.status, {}};
    if (child.pid <= 0) return {std::nullopt, std::make_error_code(std::errc::no_such_process)};
    int raw = 0;
    for (;;) {
        if (::waitpid(child.pid, &raw, 0) == child.pid) {
            child.reaped = true;
            if (child.watched) tell_watcher('-', child.pid);
            if (!child.status) child.status = decode_wait_status(raw);
            return {child.status, {}};
        }
        if (errno == ECHILD) {
            child.reaped = true;
            if (child.watched) tell_watcher('-', child.pid);
            if (!child.status) child.status = ExitStatus{false, 0, true};
            return {child.status, {}};
        }
        if (errno != EINTR) return {std::nullopt, last_error()};
    }
}

std::error_code terminate(Child& child) {
    if (!child.tree_mark.empty()) {
        // The group first, so what is left of the tree is only what left it.
        if (child.pid > 0 && !child.reaped) ::kill(child.own_group ? -child.pid : child.pid, SIGKILL);
        end_marked_processes([&](std::string_view mark) { return mark == child.tree_mark; });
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

// ---- Loopback TCP -----------------------------------------------------------------

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Fd tcp_socket() { return Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

bool wait_ready(const Fd& socket, short events, std::chrono::milliseconds timeout) {
    pollfd entry{raw(socket), events, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        int rc = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

bool can_listen_on_loopback(std::uint16_t port) {
    Fd socket = tcp_socket();
    if (!socket) return false;
    // Closed connections of an earlier engine linger in TIME_WAIT and would
    // make the port look taken; only another listener really takes it.
    int reuse = 1;
    ::setsockopt(raw(socket), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address = loopback(port);
    return ::bind(raw(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(raw(socket), 128) == 0;
}

std::optional<std::uint16_t> system_assigned_loopback_port() {
    Fd socket = tcp_socket();
    if (!socket) return std::nullopt;
    sockaddr_in address = loopback(0);
    if (::bind(raw(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(raw(socket), 128) != 0)
        return std::nullopt;
    socklen_t length = sizeof address;
    if (::getsockname(raw(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    return ntohs(address.sin_port);
}

std::optional<std::string> loopback_exchange(std::uint16_t port, std::string_view request,
                                             std::size_t max_bytes,
                                             std::chrono::milliseconds timeout) {
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return std::nullopt;
    sockaddr_in address = loopback(port);
    if (::connect(raw(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS || !wait_ready(socket, POLLOUT, timeout)) return std::nullopt;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(raw(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return std::nullopt;
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(raw(socket), request.data() + sent, request.size() - sent,
                           MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!wait_ready(socket, POLLOUT, timeout)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!wait_ready(socket, POLLIN, timeout)) return std::nullopt;
    std::string answer(max_bytes, '\0');
    ssize_t n = ::recv(raw(socket), answer.data(), max_bytes, 0);
    if (n < 0) {
        // A connection the peer already shut down reads as an empty answer.
        if (errno == ESHUTDOWN || errno == ECONNRESET) return std::string();
        return std::nullopt;
    }
    answer.resize(static_cast<std::size_t>(n));
    return answer;
}

namespace {

// The inodes of the sockets listening on `port` (any local address), from a
// /proc/net/tcp-style table; nothing when it cannot be read.
std::optional<std::vector<std::string>> listening_inodes(const char* table, std::uint16_t port) {
    std::ifstream in(table);
    if (!in) return std::nullopt;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::vector<std::string> inodes;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state == "0A" && local.ends_with(wanted) && inode != "0") inodes.push_back(inode);
    }
    return inodes;
}

// Whether a process holds one of the sockets among its descriptors.
bool holds_socket(const std::string& pid, const std::vector<std::string>& inodes) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        for (const auto& inode : inodes)
            if (target == "socket:[" + inode + "]") return true;
    }
    return false;
}

// The process group of a process, from its stat line.
std::optional<int> process_group(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int parent = 0, group = 0;
    if (!(rest >> state >> parent >> group)) return std::nullopt;
    return group;
}

}  // namespace

PortHolder port_holder(std::uint16_t port, const Child& child) {
    auto v4 = listening_inodes("/proc/net/tcp", port);
    auto v6 = listening_inodes("/proc/net/tcp6", port);
    if (!v4 && !v6) return PortHolder::Unknown;
    std::vector<std::string> inodes = v4.value_or(std::vector<std::string>{});
    if (v6) inodes.insert(inodes.end(), v6->begin(), v6->end());
    if (inodes.empty()) return PortHolder::Unknown;  // nobody listens now
    for (const std::string& pid : other_processes()) {
        const bool in_tree = pid == std::to_string(child.pid) ||
                             (child.own_group && process_group(pid) == child.pid) ||
                             (!child.tree_mark.empty() && tree_mark_of(pid) == child.tree_mark);
        if (in_tree && holds_socket(pid, inodes)) return PortHolder::Ours;
    }
    return PortHolder::Stranger;
}

}  // namespace sp::os
