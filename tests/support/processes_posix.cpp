// Looking at processes through /proc.
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/os/loopback_address.hpp"
#include "test_support.hpp"

namespace sp::test {

// A process that has ended but was not yet reaped still has its /proc entry; state Z therefore
// counts as not alive.
bool process_alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The name in parentheses may itself contain ')', so the last one is sought: in "42 (a) b) S
    // 1" the state S stands two characters after it.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// SIGKILL cannot be caught, but the call does not wait for the process to be gone.
void end_process(int pid) { ::kill(pid, SIGKILL); }

HeldPort::HeldPort(std::uint16_t wanted) {
    // Close-on-exec keeps the socket out of programs started meanwhile; an inherited copy would
    // hold the port beyond this object's life.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    // Connections of an engine that used the port may linger; they do not
    // keep a listener off it.
    int reuse = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address = os::loopback_address(wanted);
    socklen_t length = sizeof address;
    // getsockname overwrites the address with the bound one, so a wanted port of 0 ends up as the
    // number the system chose.
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(s);
        return;
    }
    // Set only once all three calls have succeeded; the destructor closes nothing for a negative
    // socket.
    socket = s;
    port = ntohs(address.sin_port);
}

HeldPort::~HeldPort() {
    if (socket >= 0) ::close(static_cast<int>(socket));
}

namespace {

std::vector<int> all_pids() {
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Process folders are named by digits alone; entries such as "self" or "meminfo" drop out
        // here.
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit))
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// State letter and parent id from /proc/<pid>/stat.
std::optional<std::pair<char, int>> state_and_parent(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A process may end between the listing and this read; it then has no state to report.
    if (!std::getline(stat, line)) return std::nullopt;
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // From "42 (sh) S 17 ..." this leaves "S 17 ...", read as state S and parent 17.
    std::istringstream rest(line.substr(close + 2));
    char state;
    int parent;
    rest >> state >> parent;
    return std::make_pair(state, parent);
}

}  // namespace

// Engines whose launcher has ended, of any test process: they hold no record
// of this test, so they are found by their command line.
bool runs_engine_of(int pid, int launcher) {
    const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    // Arguments in cmdline are separated by NUL bytes. Matching the one after the number keeps
    // launcher 12 from matching 123.
    return contains(cmdline, std::string("--parent-pid") + '\0' + std::to_string(launcher) + '\0') &&
           !contains(cmdline, std::string("run") + '\0' + "tandor");  // uv in a checkout, not the engine
}

int zombie_children() {
    int count = 0;
    // Zombies of other parents are passed over: only children this process has not waited for
    // count.
    for (int pid : all_pids())
        if (auto info = state_and_parent(pid); info && info->first == 'Z' && info->second == ::getpid())
            ++count;
    return count;
}

int open_descriptors() {
    int count = 0;
    // The iterator's own open descriptor is counted too, so compare the number with another taken
    // the same way.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

int thread_count() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Writing 5 here makes the kernel reset the peak resident size, the VmHWM figure read below. The
// temporary stream is flushed at the end of the statement.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::size_t peak_memory_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

}  // namespace sp::test
