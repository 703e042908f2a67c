// Starting the engine: the command line, the launch sequence and the restart.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/process.hpp"
#include "runtime/app.hpp"
#include "runtime/port.hpp"
#include "runtime/supervise.hpp"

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

// Launches the engine, waits until it is ready, shows it and supervises it.
// Returns when the launch failed or its supervision ended; automatic restarts
// continue on this thread.
// A notice (from notice_script) goes over its page once shown.
void launch_engine(const WindowHandle& window, const AppHandle& app, EngineLaunch launch,
                   std::optional<std::string> page_path, std::optional<std::string> notice = std::nullopt);

// Carries out a restart plan on this thread: the relaunch and every
// automatic restart after it, or a fresh bootstrap.
void follow_restart_plan(const WindowHandle& window, const AppHandle& app, RestartPlan plan,
                         std::optional<std::string> notice = std::nullopt);

// How long a start-over waits for a restart under way to end.
inline constexpr std::chrono::milliseconds START_OVER_WAIT{30000};

// Stops the engine and chooses one from scratch on the start page, as at a
// first start, doing what the intent asks besides; a restart under way ends
// first. False when it did not end in time and nothing was done. `asked`
// names who asked, for the log line of what came of it.
bool start_over(const WindowHandle& window, const AppHandle& app, StartIntent intent = {},
                std::string_view asked = "start over");

// The launcher is ending: stops the engine, and every launch, restart or
// automatic restart still under way ends without an engine, even one that
// began after this.
void end_engine_for_exit(App& app);

// The one restart operation; runs the new launch on this thread. `asked`
// names who asked, for the log line of what came of it.
void restart_engine(const WindowHandle& window, const AppHandle& app, std::string_view message,
                    std::string_view asked = "restart");

}  // namespace sp
