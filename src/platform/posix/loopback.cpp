// Loopback TCP on POSIX; who holds a port, from /proc.
#include "platform/os/loopback.hpp"
#include "platform/os/loopback_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/posix/descriptor.hpp"
#include "platform/posix/process_tree.hpp"

namespace sp::os {

namespace {

// Close-on-exec matters here: a child that inherited the socket would keep the port in use.
Fd tcp_socket() { return Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// The deadline is set once, so signals that interrupt poll cannot stretch the wait. A zero timeout
// still polls once.
bool wait_ready(const Fd& socket, short events, std::chrono::milliseconds timeout) {
    pollfd entry{raw(socket), events, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A negative time must not reach poll, which would take it as "wait for ever".
        if (left.count() < 0) return false;
        int rc = ::poll(&entry, 1, static_cast<int>(left.count()));
        // Errors and hang-ups also count as ready; the caller learns which it was from its next
        // socket call.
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
    sockaddr_in address = loopback_address(port);
    // Both steps are needed: with SO_REUSEADDR, Linux can let two sockets bind the same port while
    // neither listens, and then listen is what fails. The socket closes on return, so the answer
    // holds for that moment only.
    return ::bind(raw(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(raw(socket), 128) == 0;
}

std::optional<std::uint16_t> system_assigned_loopback_port() {
    Fd socket = tcp_socket();
    if (!socket) return std::nullopt;
    // Port 0 lets the kernel pick a free one, which getsockname reads back below. It is released
    // on return, so the caller must be ready to find it taken.
    sockaddr_in address = loopback_address(0);
    if (::bind(raw(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(raw(socket), 128) != 0)
        return std::nullopt;
    socklen_t length = sizeof address;
    if (::getsockname(raw(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    return ntohs(address.sin_port);
}

// The timeout bounds each wait, not the whole exchange: connecting, each stalled send and the
// answer may each take that long.
std::optional<std::string> loopback_exchange(std::uint16_t port, std::string_view request,
                                             std::size_t max_bytes,
                                             std::chrono::milliseconds timeout) {
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return std::nullopt;
    sockaddr_in address = loopback_address(port);
    if (::connect(raw(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // A non-blocking connect goes on in the background. Writable only means that it has
        // finished; SO_ERROR then says whether it succeeded, with 0 for connected.
        if (errno != EINPROGRESS || !wait_ready(socket, POLLOUT, timeout)) return std::nullopt;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(raw(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return std::nullopt;
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        // send may take only part of the request, so `sent` marks where the next round goes on.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
        // process.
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
    // One read only: the answer is what has arrived by now, at most max_bytes, and may be just the
    // start of what the peer sends. A peer that closes without a word gives 0, hence an empty
    // string.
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
    // The table writes ports as four upper-case hex digits after the address: 8080 becomes ":1F90"
    // and 80 becomes ":0050". The colon ties the match to the port field.
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::vector<std::string> inodes;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // Fields are split at spaces only, so pairs joined by a colon, such as the two queue
        // sizes, count as one and the inode comes tenth.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // State 0A is the kernel's code for listening; connections that merely use the port are
        // passed over.
        if (state == "0A" && local.ends_with(wanted) && inode != "0") inodes.push_back(inode);
    }
    return inodes;
}

// Whether a process holds one of the sockets among its descriptors.
bool holds_socket(const std::string& pid, const std::vector<std::string>& inodes) {
    std::error_code error;
    // A process that has ended, or whose descriptors may not be listed, gives an empty walk and so
    // counts as not holding the socket.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error)) {
        std::error_code unreadable;
        // For a socket the link reads like "socket:[48213]", with the inode from the table. A link
        // that cannot be read gives an empty text, which matches nothing.
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        for (const auto& inode : inodes)
            if (target == "socket:[" + inode + "]") return true;
    }
    return false;
}

}  // namespace

PortHolder port_holder(std::uint16_t port, const Child& child) {
    auto v4 = listening_inodes("/proc/net/tcp", port);
    auto v6 = listening_inodes("/proc/net/tcp6", port);
    // One readable table is enough to go on, as a system without IPv6 may lack the second.
    if (!v4 && !v6) return PortHolder::Unknown;
    std::vector<std::string> inodes = v4.value_or(std::vector<std::string>{});
    if (v6) inodes.insert(inodes.end(), v6->begin(), v6->end());
    if (inodes.empty()) return PortHolder::Unknown;  // nobody listens now
    for (const std::string& pid : other_processes()) {
        // Both must hold: a process outside the child's tree does not make the port ours, nor does
        // one inside it that holds another socket.
        if (in_tree(pid, child) && holds_socket(pid, inodes)) return PortHolder::Ours;
    }
    // Somebody listens, but no process of the tree was seen with the socket.
    return PortHolder::Stranger;
}

}  // namespace sp::os
