// The engine's port: the saved one from the port file, else the fixed list,
// else one the system hands out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/pipes.hpp"
#include "runtime/app.hpp"

namespace sp {

inline constexpr std::uint16_t FALLBACK_PORT_FIRST = 8792;
inline constexpr std::uint16_t FALLBACK_PORT_LAST = 8799;
inline constexpr std::string_view PORT_FILE_NAME = "engine-port";
// More than any valid content, white space around the digits included; a
// longer file is garbage and is not read through.
inline constexpr std::size_t PORT_FILE_MAX_BYTES = 64;
// One byte per port, locked by the launch whose engine has that port, for as
// long as that engine is kept: another instance never hands it the same port,
// however slowly it starts to listen.
inline constexpr std::string_view PORT_CLAIMS_FILE_NAME = "engine-ports.lock";

// The saved port from the port file's content, or nothing when unusable.
std::optional<std::uint16_t> parse_port_file(std::string_view content);

bool port_is_free(std::uint16_t port);
std::optional<std::filesystem::path> port_file_path(const App& app);

// The port for a launch, with where it came from: "saved", "fixed list" or
// "system", and this launch's claim on it (none without a data folder).
struct PortChoice {
    std::uint16_t port;
    std::string source;
    std::optional<os::Fd> claim;
};
PortChoice choose_port_and_source(const App& app);

void write_port_file(const App& app, std::uint16_t port);

}  // namespace sp
