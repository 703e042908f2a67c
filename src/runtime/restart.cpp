#include "runtime/restart.hpp"

#include <utility>

#include "page/page_messaging.hpp"
#include "platform/os/loopback.hpp"
#include "platform/url.hpp"

namespace sp {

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

void follow_restart_plan(const WindowHandle& window, const AppHandle& app, RestartPlan plan,
                         std::optional<std::string> notice) {
    // Automatic restarts hand this thread to the next launch in a loop, so a
    // long run of them never deepens the stack.
    while (auto* relaunch = std::get_if<Relaunch>(&plan)) {
        auto restart_message =
            launch_once(window, app, relaunch->launch, relaunch->page_path, std::exchange(notice, std::nullopt));
        if (!restart_message) return;
        plan = prepare_restart(window, *app, *restart_message);
    }
    if (auto* start = std::get_if<StartOver>(&plan); start && app->bootstrap) app->bootstrap(window, app, start->intent);
}

void restart_engine(const WindowHandle& window, const AppHandle& app, std::string_view message,
                    std::string_view asked) {
    RestartPlan plan = prepare_restart(window, *app, message);
    // A second restart while one stops the engine has nothing left to do.
    log_event(app->logs.get(), std::string(asked) + (std::holds_alternative<Dropped>(plan)
                                                         ? ": not carried out, a restart was under way"
                                                         : ": carried out"));
    follow_restart_plan(window, app, std::move(plan));
}

void launch_engine(const WindowHandle& window, const AppHandle& app, EngineLaunch launch,
                   std::optional<std::string> page_path, std::optional<std::string> notice) {
    follow_restart_plan(window, app, Relaunch{std::move(launch), std::move(page_path)}, std::move(notice));
}

bool start_over(const WindowHandle& window, const AppHandle& app, StartIntent intent, std::string_view asked) {
    Engine& engine = app->engine;
    // A restart stopping the engine now ends first; then this one goes on.
    if (!begin_restart_after(engine, START_OVER_WAIT)) {
        log_event(app->logs.get(), std::string(asked) + ": not carried out, a restart under way did not end");
        return false;
    }
    log_event(app->logs.get(), std::string(asked) + ": carried out");
    cancel_launch_and_stop(engine, StopWait::Yes);
    {
        std::lock_guard lock(engine.launch_mutex);
        engine.launch.reset();
    }
    end_restart(engine);
    if (window && window->show_start_page) window->show_start_page();
    follow_restart_plan(window, app, StartOver{intent});
    return true;
}

}  // namespace sp
