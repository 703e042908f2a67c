// Supervision and restart of a launched engine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "logs/log_lines.hpp"
#include "runtime/app.hpp"

namespace sp {

// Watches the engine once an interval. Returns the message of an automatic
// restart when one is due; nothing when the supervision ended otherwise.
std::optional<std::string> supervise(const WindowHandle& window, App& app, LogLines& log,
                                     std::uint64_t generation);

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

}  // namespace sp
