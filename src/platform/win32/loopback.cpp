// Loopback TCP on Windows; who holds a port, from the system's table of
// listeners and their owners.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <iphlpapi.h>
// clang-format on

#include "platform/os/loopback.hpp"
#include "platform/os/loopback_address.hpp"

#include <vector>

#include "platform/win32/process_tree.hpp"

namespace sp::os {

namespace {

bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

struct Socket {
    SOCKET s = INVALID_SOCKET;
    Socket() = default;
    explicit Socket(SOCKET socket) : s(socket) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
    explicit operator bool() const { return s != INVALID_SOCKET; }
};

Socket tcp_socket() {
    if (!winsock_ready()) return Socket();
    // Not inheritable, so no child holds the launcher's sockets.
    return Socket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
}

enum class Ready { Read, Write };

// select rather than WSAPoll: only select reports a failed connect.
bool wait_ready(const Socket& socket, Ready what, std::chrono::milliseconds timeout) {
    fd_set wanted, failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(socket.s, &wanted);
    FD_SET(socket.s, &failed);
    timeval limit{static_cast<long>(timeout.count() / 1000),
                  static_cast<long>((timeout.count() % 1000) * 1000)};
    int rc = ::select(0, what == Ready::Read ? &wanted : nullptr,
                      what == Ready::Write ? &wanted : nullptr, &failed, &limit);
    return rc > 0 && !FD_ISSET(socket.s, &failed);
}

}  // namespace

bool can_listen_on_loopback(std::uint16_t port) {
    Socket socket = tcp_socket();
    if (!socket) return false;
    sockaddr_in address = loopback_address(port);
    return ::bind(socket.s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(socket.s, 128) == 0;
}

std::optional<std::uint16_t> system_assigned_loopback_port() {
    Socket socket = tcp_socket();
    if (!socket) return std::nullopt;
    sockaddr_in address = loopback_address(0);
    if (::bind(socket.s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.s, 128) != 0)
        return std::nullopt;
    int length = sizeof address;
    if (::getsockname(socket.s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    return ntohs(address.sin_port);
}

std::optional<std::string> loopback_exchange(std::uint16_t port, std::string_view request,
                                             std::size_t max_bytes,
                                             std::chrono::milliseconds timeout) {
    Socket socket = tcp_socket();
    if (!socket) return std::nullopt;
    // A port nobody listens on is refused at once instead of after about two
    // seconds of SYN retries. Not every system knows the option; that is fine.
    TCP_INITIAL_RTO_PARAMETERS rto{};
    rto.Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT;
    rto.MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS;
    DWORD ignored = 0;
    ::WSAIoctl(socket.s, SIO_TCP_INITIAL_RTO, &rto, sizeof rto, nullptr, 0, &ignored, nullptr, nullptr);
    u_long non_blocking = 1;
    ::ioctlsocket(socket.s, FIONBIO, &non_blocking);
    sockaddr_in address = loopback_address(port);
    if (::connect(socket.s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK || !wait_ready(socket, Ready::Write, timeout))
            return std::nullopt;
        int error = 0;
        int length = sizeof error;
        if (::getsockopt(socket.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
            error != 0)
            return std::nullopt;
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        int n = ::send(socket.s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!wait_ready(socket, Ready::Write, timeout)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!wait_ready(socket, Ready::Read, timeout)) return std::nullopt;
    std::string answer(max_bytes, '\0');
    int n = ::recv(socket.s, answer.data(), static_cast<int>(max_bytes), 0);
    if (n < 0) {
        // A connection the peer already shut down reads as an empty answer.
        int error = ::WSAGetLastError();
        if (error == WSAESHUTDOWN || error == WSAECONNRESET) return std::string();
        return std::nullopt;
    }
    answer.resize(static_cast<std::size_t>(n));
    return answer;
}

PortHolder port_holder(std::uint16_t port, const Child& child) {
    // The listeners with their owners' process ids; the table can grow
    // between asking its size and reading it.
    std::vector<char> buffer;
    DWORD size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size);
        result = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                       TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (result != NO_ERROR) return PortHolder::Unknown;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    bool listened = false;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        if (::ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
        listened = true;
        // Where the system does not name owners (0), it cannot tell.
        if (row.dwOwningPid == 0) return PortHolder::Unknown;
        if (in_tree(row.dwOwningPid, child)) return PortHolder::Ours;
    }
    return listened ? PortHolder::Stranger : PortHolder::Unknown;
}

}  // namespace sp::os
