// This machine's addresses: which hosts are it, and keeping them away from
// proxies. A proxy set for the whole desktop (often without an exception for
// this machine) would otherwise answer for the engine, or fail to reach it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/loopback.hpp"

namespace sp {

// Addresses of this machine, however written: localhost and its names,
// 127.0.0.0/8, 0.0.0.0/8 (which reaches it too), [::1], [::] and IPv4 ones
// mapped into IPv6; a final dot changes nothing.
bool is_loopback_host(std::string host);

// The hosts every loopback request of the launcher and its children uses.
inline constexpr std::string_view LOOPBACK_HOSTS[] = {os::LOOPBACK_ADDRESS, "localhost", "::1"};

// A no_proxy list with the loopback hosts added to the user's own entries,
// which stay as written; an entry already there (in any case) is not added
// twice, and "*" (no proxy at all) needs nothing.
std::string no_proxy_with_loopback(std::optional<std::string_view> current);

// Puts that list in this process's no_proxy and NO_PROXY, which the web view
// and every child inherit. Each starts from its own value, else the other's,
// so a user who set only one keeps it in both. Only before threads start.
// Returns the user's own values (nothing: unset), for the programs opened
// for the user.
std::vector<std::pair<std::string, std::optional<std::string>>> exclude_loopback_from_proxies();

}  // namespace sp
