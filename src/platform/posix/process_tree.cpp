// The tree of an own-group child on POSIX: the mark that finds it once parts
// of it have left the group, and the watcher that ends it should this
// process die first.
#include "platform/posix/process_tree.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace sp::os {

namespace {

// Marks the environment of a child whose tree ends with the launcher, and of
// everything that child starts: a worker that leaves the group (setsid and a
// double fork) still carries it.
constexpr std::string_view TREE_MARK_ENV = "SKEINPATH_DESKTOP_TREE";

// What every mark of this process starts with: its id and start time.
const std::string& tree_mark_prefix() {
    // Never destroyed: a worker may spawn while the process ends.
    static const std::string& prefix = *new std::string(
        std::to_string(::getpid()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-");
    return prefix;
}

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

std::string new_tree_mark() {
    static std::atomic<unsigned> counter{0};
    return tree_mark_prefix() + std::to_string(++counter);
}

bool is_tree_mark(std::string_view variable) {
    return variable.size() > TREE_MARK_ENV.size() && variable.starts_with(TREE_MARK_ENV) &&
           variable[TREE_MARK_ENV.size()] == '=';
}

std::string tree_mark_entry(const std::string& mark) { return std::string(TREE_MARK_ENV) + "=" + mark; }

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

void end_marked_tree(const std::string& mark) {
    end_marked_processes([&](std::string_view found) { return found == mark; });
}

bool in_tree(const std::string& pid, const Child& child) {
    return pid == std::to_string(child.pid) || (child.own_group && process_group(pid) == child.pid) ||
           (!child.tree_mark.empty() && tree_mark_of(pid) == child.tree_mark);
}

void watch_group(int group) { tell_watcher('+', group); }
void unwatch_group(int group) { tell_watcher('-', group); }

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

}  // namespace sp::os
