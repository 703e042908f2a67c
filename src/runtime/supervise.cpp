#include "runtime/supervise.hpp"

#include <thread>

#include "page/page_messaging.hpp"
#include "platform/url.hpp"
#include "runtime/launch.hpp"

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
            show_overlay(window,
                         "引擎进程已退出(" + exited->status + ")\n\n" + log_tail(log) +
                             "\n\n点「重启引擎」再试一次;反复出现请在终端跑 skeinpath 看完整日志。",
                         true);
            return std::nullopt;
        }
        return "引擎意外退出(" + exited->status + "),正在自动重启…";
    }
}

std::optional<std::string> page_path_from_address(std::optional<std::string_view> address) {
    if (!address) return std::nullopt;
    auto url = shell::parse_url(*address);
    if (!url || url->host != "127.0.0.1") return std::nullopt;
    std::string path = url->path;
    if (url->query) path += "?" + *url->query;
    if (url->fragment) path += "#" + *url->fragment;
    return path;
}

RestartPlan prepare_restart(const WindowHandle& window, App& app, std::string_view message) {
    Engine& engine = app.engine;
    if (engine.restarting.exchange(true)) return Dropped{};
    show_overlay(window, message, false);
    // Bump before stopping, so the supervisor never takes the stop for a crash.
    ++engine.generation;
    stop_child(engine, StopWait::Yes);
    std::optional<std::string> address;
    if (window && window->current_url) address = window->current_url();
    std::optional<std::string> page_path = page_path_from_address(address);
    std::optional<EngineLaunch> launch;
    {
        std::lock_guard lock(engine.launch_mutex);
        launch = engine.launch;
    }
    engine.restarting = false;
    if (!launch) return StartOver{};
    return Relaunch{std::move(*launch), std::move(page_path)};
}

void restart_engine(const WindowHandle& window, const AppHandle& app, std::string_view message) {
    follow_restart_plan(window, app, prepare_restart(window, *app, message));
}

}  // namespace sp
