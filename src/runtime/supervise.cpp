#include "runtime/supervise.hpp"

#include <thread>

#include "page/texts.hpp"

namespace sp {

std::optional<std::string> supervise(const LaunchRecord& launch) {
    App& app = launch.app;
    Engine& engine = app.engine;
    for (;;) {
        std::this_thread::sleep_for(app.timing.supervise_interval);
        if (launch.stale()) return std::nullopt;
        ChildStatus status = child_status(engine);
        if (std::holds_alternative<Running>(status)) continue;
        auto* exited = std::get_if<Exited>(&status);
        if (exited == nullptr) return std::nullopt;  // someone stopped the engine

        auto now = std::chrono::steady_clock::now();
        bool too_soon;
        {
            std::lock_guard lock(engine.last_auto_restart_mutex);
            too_soon = engine.last_auto_restart &&
                       now - *engine.last_auto_restart <= app.timing.auto_restart_window;
            if (!too_soon) engine.last_auto_restart = now;
        }
        log_event(app.logs.get(), "engine ended (" + exited->status + ")" +
                                      (too_soon ? ", again within the restart window: not restarted"
                                                : ": automatic restart"));
        if (too_soon) {
            wait_for_collectors(launch.log, DEAD_CHILD_OUTPUT_WAIT);
            show_failure(app, launch.window, texts::ended_again(exited->status, log_tail(launch.log)));
            return std::nullopt;
        }
        return texts::restarting_after_crash(exited->status);
    }
}

}  // namespace sp
