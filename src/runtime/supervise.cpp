#include "runtime/supervise.hpp"

#include <thread>

#include "page/page_messaging.hpp"
#include "page/texts.hpp"
#include "platform/os/loopback.hpp"
#include "platform/url.hpp"

namespace sp {

std::optional<std::string> supervise(const WindowHandle& window, App& app, LogLines& log,
                                     std::uint64_t generation) {
    Engine& engine = app.engine;
    for (;;) {
        std::this_thread::sleep_for(app.timing.supervise_interval);
        if (engine.generation.load() != generation) return std::nullopt;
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
            wait_for_collectors(log, DEAD_CHILD_OUTPUT_WAIT);
            show_overlay(window, texts::ended_again(exited->status, log_tail(log)), true);
            return std::nullopt;
        }
        return texts::restarting_after_crash(exited->status);
    }
}

std::optional<std::string> page_path_from_address(std::optional<std::string_view> address) {
    if (!address) return std::nullopt;
    auto url = shell::parse_url(*address);
    if (!url || url->host != os::LOOPBACK_ADDRESS) return std::nullopt;
    std::string path = url->path;
    if (url->query) path += "?" + *url->query;
    if (url->fragment) path += "#" + *url->fragment;
    return path;
}

RestartPlan prepare_restart(const WindowHandle& window, App& app, std::string_view message) {
    Engine& engine = app.engine;
    if (!begin_restart(engine)) return Dropped{};
    std::optional<std::string> address;
    if (window && window->current_url) address = window->current_url();
    std::optional<std::string> page_path = page_path_from_address(address);
    // A layer over the engine's page says it; a built-in page (a failure
    // screen) gives way to the start page, where every step that follows
    // shows, the next failure included.
    if (page_path) {
        show_overlay(window, message, false);
    } else {
        if (window && window->show_start_page) window->show_start_page();
        show_progress_report(window, message, {});
    }
    cancel_launch_and_stop(engine, StopWait::Yes);
    std::optional<EngineLaunch> launch;
    {
        std::lock_guard lock(engine.launch_mutex);
        launch = engine.launch;
    }
    end_restart(engine);
    if (!launch) return StartOver{};
    return Relaunch{std::move(*launch), std::move(page_path)};
}

}  // namespace sp
