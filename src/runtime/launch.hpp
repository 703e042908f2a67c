// Starting the engine: port choice, the port file, the command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os.hpp"
#include "runtime/app.hpp"
#include "runtime/supervise.hpp"

namespace sp {

inline constexpr std::uint16_t FALLBACK_PORT_FIRST = 8792;
inline constexpr std::uint16_t FALLBACK_PORT_LAST = 8799;
inline constexpr std::string_view PORT_FILE_NAME = "engine-port";
// Held by one launch of any instance from choosing its port until its probe
// ends, so an instance started at the same moment chooses after this engine
// listens, and never the same port.
inline constexpr std::string_view LAUNCH_LOCK_FILE = "launch.lock";
// More than any valid content, white space around the digits included; a
// longer file is garbage and is not read through.
inline constexpr std::size_t PORT_FILE_MAX_BYTES = 64;

// The saved port from the port file's content, or nothing when unusable.
std::optional<std::uint16_t> parse_port_file(std::string_view content);

bool port_is_free(std::uint16_t port);
std::optional<std::filesystem::path> port_file_path(const App& app);
std::uint16_t choose_port(const App& app);
// The same, with where the port came from: "saved", "fixed list" or "system".
struct PortChoice {
    std::uint16_t port;
    std::string source;
};
PortChoice choose_port_and_source(const App& app);

// A command line as one text, for the log: the program and each argument.
std::string command_text(const os::Command& command);
void write_port_file(const App& app, std::uint16_t port);

// The engine's process settings for one launch.
os::Command engine_command(const EngineLaunch& launch, std::uint16_t port,
                           std::uint32_t parent_pid, std::optional<std::string> uv_exe);

// Launches the engine, waits until it is ready, shows it and supervises it.
// Returns when the launch failed or its supervision ended; automatic restarts
// continue on this thread.
void launch_engine(const WindowHandle& window, const AppHandle& app, EngineLaunch launch,
                   std::optional<std::string> page_path);

// Carries out a restart plan on this thread: the relaunch and every
// automatic restart after it, or a fresh bootstrap.
void follow_restart_plan(const WindowHandle& window, const AppHandle& app, RestartPlan plan);

}  // namespace sp
