// Restarting the engine: by the user, automatically after a crash, or from
// scratch; and the launch that carries its automatic restarts.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/app.hpp"
#include "runtime/launch.hpp"

namespace sp {

// The page to restore from the web view's address: path, query and fragment
// of a page on 127.0.0.1, or nothing.
std::optional<std::string> page_path_from_address(std::optional<std::string_view> address);

// What a restart continues with once the old engine is stopped.
struct Relaunch {
    EngineLaunch launch;
    std::optional<std::string> page_path;
};
struct StartOver {
    StartIntent intent;
};
struct Dropped {};
using RestartPlan = std::variant<Relaunch, StartOver, Dropped>;

// Steps of a restart up to the relaunch: guard, message, generation, stop,
// page path, launch copy.
RestartPlan prepare_restart(const WindowHandle& window, App& app, std::string_view message);

// Carries out a restart plan on this thread: the relaunch and every
// automatic restart after it, or a fresh bootstrap.
void follow_restart_plan(const WindowHandle& window, const AppHandle& app, RestartPlan plan,
                         std::optional<std::string> notice = std::nullopt);

// Launches the engine, waits until it is ready, shows it and supervises it.
// Returns when the launch failed or its supervision ended; automatic restarts
// continue on this thread.
// A notice (from notice_script) goes over its page once shown.
void launch_engine(const WindowHandle& window, const AppHandle& app, EngineLaunch launch,
                   std::optional<std::string> page_path, std::optional<std::string> notice = std::nullopt);

// The one restart operation; runs the new launch on this thread. `asked`
// names who asked, for the log line of what came of it.
void restart_engine(const WindowHandle& window, const AppHandle& app, std::string_view message,
                    std::string_view asked = "restart");

// How long a start-over waits for a restart under way to end.
inline constexpr std::chrono::milliseconds START_OVER_WAIT{30000};

// Stops the engine and chooses one from scratch on the start page, as at a
// first start, doing what the intent asks besides; a restart under way ends
// first. False when it did not end in time and nothing was done. `asked`
// names who asked, for the log line of what came of it.
bool start_over(const WindowHandle& window, const AppHandle& app, StartIntent intent = {},
                std::string_view asked = "start over");

}  // namespace sp
