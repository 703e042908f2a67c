// Starting the engine: its command line and one launch through to the end
// of its supervision.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/process.hpp"
#include "runtime/app.hpp"

namespace sp {

// Held by one launch of any instance from choosing its port until its probe
// ends, so an instance started at the same moment chooses after this engine
// listens, and never the same port.
inline constexpr std::string_view LAUNCH_LOCK_FILE = "launch.lock";
// Waited for at most the probe's limit and this: past it, a holder is stuck.
inline constexpr std::chrono::milliseconds LAUNCH_LOCK_SLACK{5000};
// A command line as one text, for the log: the program and each argument.
std::string command_text(const os::Command& command);

// The engine's process settings for one launch.
os::Command engine_command(const EngineLaunch& launch, std::uint16_t port,
                           std::uint32_t parent_pid, std::optional<std::string> uv_exe);

// One launch through to the end of its supervision, moving to another port
// when a stranger holds the chosen one. Returns the message of an automatic
// restart when one is due. A notice (from notice_script) goes over its page
// once shown.
std::optional<std::string> launch_once(const WindowHandle& window, const AppHandle& app,
                                       const EngineLaunch& launch, const std::optional<std::string>& page_path,
                                       const std::optional<std::string>& notice);

// The launcher is ending: stops the engine, and every launch, restart or
// automatic restart still under way ends without an engine, even one that
// began after this.
void end_engine_for_exit(App& app);

}  // namespace sp
