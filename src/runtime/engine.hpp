// The one record describing the engine child for the whole application.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/os/loopback.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"

namespace sp {

// A developer checkout, run through uv in that directory.
struct Checkout {
    std::filesystem::path dir;
};
// An installed engine executable, run directly.
struct Installed {
    std::filesystem::path exe;
    // Given to it beside the launcher's environment (the install folder's).
    std::vector<std::pair<std::string, std::string>> variables = {};
};
using EngineLaunch = std::variant<Checkout, Installed>;

// Lock order: App::launch_section before child_mutex; launch_mutex and
// last_auto_restart_mutex are taken alone.
struct Engine {
    std::mutex launch_mutex;
    std::optional<EngineLaunch> launch;

    std::mutex child_mutex;
    std::optional<os::Child> child;
    // The generation of the launch that stored the child.
    std::uint64_t child_generation = 0;
    // This instance's claim on the child's port, let go with the child.
    std::optional<os::Fd> port_claim;

    std::atomic<std::uint64_t> generation{0};
    // The port the newest child was given; 0 before the first.
    std::atomic<std::uint16_t> port{0};

    std::mutex last_auto_restart_mutex;
    std::optional<std::chrono::steady_clock::time_point> last_auto_restart;

    // A restart or start-over is stopping the engine; under `restart_mutex`
    // for those that wait for it to end.
    std::atomic<bool> restarting{false};
    std::mutex restart_mutex;
    std::condition_variable restart_ended;

    // The launcher is ending: no launch keeps a child any more.
    std::atomic<bool> exiting{false};
};

struct Running {};
struct Exited {
    std::string status;
};
struct NoChild {};
using ChildStatus = std::variant<Running, Exited, NoChild>;

ChildStatus child_status(Engine& engine);

// Marks a restart under way; false, and nothing marked, when one already is.
bool begin_restart(Engine& engine);
// The same once the restart under way has ended, waiting at most `limit`.
bool begin_restart_after(Engine& engine, std::chrono::milliseconds limit);
void end_restart(Engine& engine);

// Who listens on `port`: the running child's tree, someone else, or not known.
os::PortHolder port_holder(Engine& engine, std::uint16_t port);

enum class StopWait { No, Yes };

// Takes the child out under the child lock, then terminates it (and, with
// Yes, waits for it to end) outside the lock, which nobody waits on for a
// child, and releases it.
void stop_child(Engine& engine, StopWait wait);
// The same for the child of that generation's launch only; a newer one stays.
void stop_child_of(Engine& engine, std::uint64_t generation, StopWait wait);

// Ends the current launch and its engine: the launch's threads see a newer
// generation first, so they end quietly instead of taking the stop for a
// crash; then the child is stopped.
void cancel_launch_and_stop(Engine& engine, StopWait wait);

}  // namespace sp
