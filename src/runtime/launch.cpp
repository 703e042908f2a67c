#include "runtime/launch.hpp"

#include "page/page_messaging.hpp"
#include "page/texts.hpp"
#include "platform/os/files.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "runtime/port.hpp"
#include "runtime/probe.hpp"

namespace sp {

std::string command_text(const os::Command& command) {
    std::string text = command.program;
    for (const auto& arg : command.args) text += " " + arg;
    return text;
}

os::Command engine_command(const EngineLaunch& launch, std::uint16_t port,
                           std::uint32_t parent_pid, std::optional<std::string> uv_exe) {
    os::Command command;
    if (auto* checkout = std::get_if<Checkout>(&launch)) {
        command.program = uv_exe.value_or("uv");
        command.args = {"run", "tandor"};
        command.working_dir = checkout->dir;
    } else {
        command.program = os::utf8_from_path(std::get<Installed>(launch).exe);
        command.env_overrides = std::get<Installed>(launch).variables;
    }
    command.args.insert(command.args.end(), {"web", "--port", std::to_string(port), "--parent-pid",
                                             std::to_string(parent_pid), "--no-browser"});
    command.env_overrides.emplace_back("PYTHONUTF8", "1");
    command.std_in = os::Stdio::Inherit;
    command.std_out = os::Stdio::Null;
    command.std_err = os::Stdio::Pipe;
    // In a checkout the direct child is uv; the group takes the engine along.
    command.own_group = true;
    return command;
}

namespace {

// Waits while another launch, of this instance or another, holds the lock:
// at most as long as a launch keeps it, so a stuck holder (or a lock on a
// network home) delays a launch but never stops it; the claim on the port
// still keeps two engines apart then. Without a data folder there is nothing
// to share the port with.
std::optional<os::Fd> take_launch_lock(const App& app) {
    if (!app.data_dir) return std::nullopt;
    (void)os::create_private_folders(*app.data_dir);
    const auto limit = app.timing.probe_limit + LAUNCH_LOCK_SLACK;
    os::FileLock lock = os::lock_file(*app.data_dir / os::path_from_utf8(LAUNCH_LOCK_FILE), limit);
    if (lock.held_elsewhere)
        log_event(app.logs.get(), lock_missed_text(LAUNCH_LOCK_FILE, limit, "going on without it"));
    return std::move(lock.fd);
}

// A port another process holds is left for the next one this many times.
constexpr int PORT_MOVES = 3;

// One launch through to the end of its supervision. Returns the message of an
// automatic restart when one is due.

std::optional<std::string> launch_once(const WindowHandle& window, const AppHandle& app,
                                       const EngineLaunch& launch, const std::optional<std::string>& page_path,
                                       const std::optional<std::string>& notice, int port_moves = 0) {
    Engine& engine = app->engine;
    {
        std::lock_guard lock(engine.launch_mutex);
        engine.launch = launch;
    }
    const std::uint64_t started_at = engine.generation.load();
    auto stale = [&] { return engine.generation.load() != started_at; };

    std::uint16_t port;
    std::uint64_t generation;
    std::chrono::steady_clock::time_point probe_start;
    auto log = std::make_shared<LogLines>();
    std::optional<os::Fd> port_lock = take_launch_lock(*app);
    {
        std::lock_guard section(app->launch_section);
        // A restart or another launch took over while this one was waiting,
        // or the launcher is ending.
        if (stale() || engine.exiting) return std::nullopt;
        PortChoice choice = choose_port_and_source(*app);
        port = choice.port;
        log_event(app->logs.get(), "port " + std::to_string(port) + " (" + choice.source + ")");
        {
            std::lock_guard facts(app->facts_mutex);
            app->port_source = choice.source;
        }
        write_port_file(*app, port);
        std::optional<std::string> uv;
        if (std::holds_alternative<Checkout>(launch) && app->find_uv_exe) uv = app->find_uv_exe();
        os::Command command = engine_command(launch, port, os::current_pid(), uv);
        log_event(app->logs.get(), "spawn " + command_text(command));
        auto spawned = os::spawn(command);
        if (!spawned) {
            log_event(app->logs.get(), "spawn failed: " + spawned.error().text);
            show_overlay(window, texts::start_failed(spawned.error().text), true);
            return std::nullopt;
        }
        os::Child& child = *spawned;
        os::Fd error_output = std::move(child.std_err);
        const int pid = child.pid;
        {
            std::lock_guard lock(engine.child_mutex);
            if (stale() || engine.exiting) {
                // Keeping it would leave two engines, or one after the exit;
                // the newer launch owns the engine.
                (void)os::terminate(child);
                (void)os::wait(child);
                return std::nullopt;
            }
            // A child nobody stopped would keep running unseen; end it.
            if (engine.child) (void)os::terminate(*engine.child);
            engine.child = std::move(child);
            engine.port_claim = std::move(choice.claim);
            generation = ++engine.generation;
            engine.child_generation = generation;
            engine.port = port;
        }
        probe_start = std::chrono::steady_clock::now();
        if (auto logs = app->logs) {
            log_line(logs->engine, "--- launch on port " + std::to_string(port) + ", process " +
                                       std::to_string(pid) + ", generation " + std::to_string(generation));
            log->also = [logs](std::string_view line) { log_line(logs->engine, line); };
        }
        if (error_output) start_line_collector(std::move(error_output), log);
    }

    ProbeOutcome outcome = probe_until_ready(window, *app, port, *log, generation, probe_start);
    // Another instance may choose its port now; the claim keeps this engine's
    // port from it, however slowly the engine starts to listen.
    port_lock.reset();
    if (outcome == ProbeOutcome::TimedOut)
        outcome = probe_after_time_out(window, *app, port, *log, generation, probe_start);
    // Someone else's server on the port is never shown, and the engine that
    // could not bind there did not crash: it starts again on another port.
    if (outcome == ProbeOutcome::PortTaken) {
        stop_child_of(engine, generation, StopWait::Yes);
        if (port_moves < PORT_MOVES) return launch_once(window, app, launch, page_path, notice, port_moves + 1);
        show_overlay(window, texts::start_failed(texts::port_taken(port)), true);
        return std::nullopt;
    }
    if (outcome != ProbeOutcome::Ready) return std::nullopt;
    navigate_to_engine(window, port, page_path);
    if (notice) show_notice(window, *notice);
    return supervise(window, *app, *log, generation);
}

}  // namespace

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

void end_engine_for_exit(App& app) {
    // Taking the section waits out a spawn under way, so its child is kept
    // and stopped here, or sees the exit and ends itself.
    std::lock_guard section(app.launch_section);
    app.engine.exiting = true;
    cancel_launch_and_stop(app.engine, StopWait::No);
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
