/*
 * Reports on and stops the engine child kept in the shared Engine record, and marks restarts. Both
 * stop functions take the child and its port claim out under child_mutex, then leave the slow
 * ending to stop_taken. The restart mark is separate: each begin that returns true needs an
 * end_restart, or later begins keep failing.
 */
#include "runtime/engine.hpp"
#include "platform/os/loopback.hpp"
#include "platform/os/process.hpp"

#include <utility>

namespace sp {

ChildStatus child_status(Engine& engine) {
    std::lock_guard lock(engine.child_mutex);
    if (!engine.child) return NoChild{};
    auto ended = os::try_wait(*engine.child);
    // A failed look counts as still running; the next call tries again.
    if (!ended || !*ended) return Running{};
    return Exited{os::exit_status_text(**ended)};
}

bool begin_restart(Engine& engine) { return begin_restart_after(engine, std::chrono::milliseconds(0)); }

bool begin_restart_after(Engine& engine, std::chrono::milliseconds limit) {
    std::unique_lock lock(engine.restart_mutex);
    // The condition is tested before any waiting, so a limit of 0 answers at once. The mark is set
    // under the same lock, so only one of several waiters gets it.
    if (!engine.restart_ended.wait_for(lock, limit, [&] { return !engine.restarting.load(); })) return false;
    engine.restarting = true;
    return true;
}

void end_restart(Engine& engine) {
    {
        // Without the lock, a waiter could test the mark, miss the notification and sleep on until
        // its limit.
        std::lock_guard lock(engine.restart_mutex);
        engine.restarting = false;
    }
    engine.restart_ended.notify_all();
}

namespace {

void stop_taken(std::optional<os::Child> child, std::optional<os::Fd> claim, StopWait wait) {
    if (!child) return;
    (void)os::terminate(*child);
    if (wait == StopWait::Yes) (void)os::wait(*child);
    child.reset();
    // Not waited for, the child may hold the port a moment longer; the next
    // chooser then finds it busy.
    claim.reset();
}

}  // namespace

void stop_child(Engine& engine, StopWait wait) {
    std::optional<os::Child> child;
    std::optional<os::Fd> claim;
    {
        std::lock_guard lock(engine.child_mutex);
        // exchange leaves the member empty; a plain move would leave it holding a moved-from child
        // that still counts as present.
        child = std::exchange(engine.child, std::nullopt);
        claim = std::exchange(engine.port_claim, std::nullopt);
    }
    stop_taken(std::move(child), std::move(claim), wait);
}

void stop_child_of(Engine& engine, std::uint64_t generation, StopWait wait) {
    std::optional<os::Child> child;
    std::optional<os::Fd> claim;
    {
        std::lock_guard lock(engine.child_mutex);
        // Checked under the lock that also covers the taking, so a newer child cannot slip in
        // between.
        if (!engine.child || engine.child_generation != generation) return;
        child = std::exchange(engine.child, std::nullopt);
        claim = std::exchange(engine.port_claim, std::nullopt);
    }
    stop_taken(std::move(child), std::move(claim), wait);
}

void cancel_launch_and_stop(Engine& engine, StopWait wait) {
    // A launch that began at generation 4 now finds 5, so keep_child ends its child instead of
    // storing it.
    ++engine.generation;
    stop_child(engine, wait);
}

os::PortHolder port_holder(Engine& engine, std::uint16_t port) {
    std::lock_guard lock(engine.child_mutex);
    if (!engine.child) return os::PortHolder::Stranger;
    return os::port_holder(port, *engine.child);
}

}  // namespace sp
