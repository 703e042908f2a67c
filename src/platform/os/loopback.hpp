// TCP on the loopback address: whether a port is free, one that the system
// assigns, who listens on one, and one request/answer exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/process.hpp"

namespace sp::os {

// The address every loopback socket here uses, and the host of the engine's
// pages.
inline constexpr std::string_view LOOPBACK_ADDRESS = "127.0.0.1";

// Whether a listening socket can be bound on 127.0.0.1:port (backlog 128).
bool can_listen_on_loopback(std::uint16_t port);

// Binds port 0 on 127.0.0.1 and returns the port the system assigned.
std::optional<std::uint16_t> system_assigned_loopback_port();

// Who listens on a loopback port: the child's own process tree (an own-group
// child: its group; POSIX: also whatever carries its mark), someone else, or
// nothing this platform can tell.
enum class PortHolder { Ours, Stranger, Unknown };
PortHolder port_holder(std::uint16_t port, const Child& child);

// One request/answer exchange: connect to 127.0.0.1:port, send `request`,
// receive once into at most `max_bytes`. Each step is bounded by `timeout`.
// Returns the bytes received, or nothing when any step failed.
std::optional<std::string> loopback_exchange(std::uint16_t port, std::string_view request,
                                             std::size_t max_bytes,
                                             std::chrono::milliseconds timeout);

}  // namespace sp::os
