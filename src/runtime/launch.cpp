#include "runtime/launch.hpp"

#include "page/page_messaging.hpp"
#include "page/texts.hpp"
#include "platform/os/files.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "runtime/port.hpp"
#include "runtime/probe.hpp"
#include "runtime/supervise.hpp"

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

// A child kept as the engine.
struct SpawnedEngine {
    std::uint16_t port = 0;
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point started;
};

// Keeps the child as the engine and gives the launch its generation; when a
// newer launch or the exit took over meanwhile, the child is ended instead.
std::optional<std::uint64_t> keep_child(Engine& engine, os::Child child, std::optional<os::Fd> claim,
                                        std::uint16_t port, std::uint64_t started_at) {
    std::lock_guard lock(engine.child_mutex);
    if (engine.generation.load() != started_at || engine.exiting) {
        // Keeping it would leave two engines, or one after the exit; the
        // newer launch owns the engine.
        (void)os::terminate(child);
        (void)os::wait(child);
        return std::nullopt;
    }
    // A child nobody stopped would keep running unseen; end it.
    if (engine.child) (void)os::terminate(*engine.child);
    engine.child = std::move(child);
    engine.port_claim = std::move(claim);
    const std::uint64_t generation = ++engine.generation;
    engine.child_generation = generation;
    engine.port = port;
    return generation;
}

// Chooses the port and starts the engine there, its error output collected
// into `log`; nothing when the start failed (the user told) or a newer
// launch took over.
std::optional<SpawnedEngine> spawn_engine(const WindowHandle& window, App& app, const EngineLaunch& launch,
                                          std::uint64_t started_at, const std::shared_ptr<LogLines>& log) {
    Engine& engine = app.engine;
    std::lock_guard section(app.launch_section);
    // A restart or another launch took over while this one was waiting, or
    // the launcher is ending.
    if (engine.generation.load() != started_at || engine.exiting) return std::nullopt;
    PortChoice choice = choose_port_and_source(app);
    log_event(app.logs.get(), "port " + std::to_string(choice.port) + " (" + choice.source + ")");
    remember_port_source(app, choice.source);
    write_port_file(app, choice.port);
    std::optional<std::string> uv;
    if (std::holds_alternative<Checkout>(launch) && app.find_uv_exe) uv = app.find_uv_exe();
    os::Command command = engine_command(launch, choice.port, os::current_pid(), uv);
    log_event(app.logs.get(), "spawn " + command_text(command));
    auto spawned = os::spawn(command);
    if (!spawned) {
        log_event(app.logs.get(), "spawn failed: " + spawned.error().text);
        show_failure(app, window, texts::start_failed(spawned.error().text));
        return std::nullopt;
    }
    os::Fd error_output = std::move(spawned->std_err);
    const int pid = spawned->pid;
    auto generation = keep_child(engine, std::move(*spawned), std::move(choice.claim), choice.port, started_at);
    if (!generation) return std::nullopt;
    if (auto logs = app.logs) {
        log_line(logs->engine, "--- launch on port " + std::to_string(choice.port) + ", process " +
                                   std::to_string(pid) + ", generation " + std::to_string(*generation));
        log->also = [logs](std::string_view line) { log_line(logs->engine, line); };
    }
    if (error_output) start_line_collector(std::move(error_output), log);
    return SpawnedEngine{choice.port, *generation, std::chrono::steady_clock::now()};
}

std::optional<std::string> launch_on_a_port(const WindowHandle& window, const AppHandle& app,
                                            const EngineLaunch& launch, const std::optional<std::string>& page_path,
                                            const std::optional<std::string>& notice, int port_moves) {
    Engine& engine = app->engine;
    {
        std::lock_guard lock(engine.launch_mutex);
        engine.launch = launch;
    }
    const std::uint64_t started_at = engine.generation.load();
    auto log = std::make_shared<LogLines>();
    std::optional<os::Fd> port_lock = take_launch_lock(*app);
    const std::optional<SpawnedEngine> spawned = spawn_engine(window, *app, launch, started_at, log);
    if (!spawned) return std::nullopt;
    const LaunchRecord record{window, *app, spawned->port, *log, spawned->generation, spawned->started};

    ProbeOutcome outcome = probe_until_ready(record);
    // Another instance may choose its port now; the claim keeps this engine's
    // port from it, however slowly the engine starts to listen.
    port_lock.reset();
    if (outcome == ProbeOutcome::TimedOut) outcome = probe_after_time_out(record);
    // Someone else's server on the port is never shown, and the engine that
    // could not bind there did not crash: it starts again on another port.
    if (outcome == ProbeOutcome::PortTaken) {
        stop_child_of(engine, record.generation, StopWait::Yes);
        if (port_moves < PORT_MOVES) return launch_on_a_port(window, app, launch, page_path, notice, port_moves + 1);
        show_failure(*app, window, texts::start_failed(texts::port_taken(record.port)));
        return std::nullopt;
    }
    if (outcome != ProbeOutcome::Ready) return std::nullopt;
    navigate_to_engine(window, record.port, page_path);
    if (notice) show_notice(window, *notice);
    return supervise(record);
}

}  // namespace

std::optional<std::string> launch_once(const WindowHandle& window, const AppHandle& app,
                                       const EngineLaunch& launch, const std::optional<std::string>& page_path,
                                       const std::optional<std::string>& notice) {
    return launch_on_a_port(window, app, launch, page_path, notice, 0);
}

void end_engine_for_exit(App& app) {
    // Taking the section waits out a spawn under way, so its child is kept
    // and stopped here, or sees the exit and ends itself.
    std::lock_guard section(app.launch_section);
    app.engine.exiting = true;
    cancel_launch_and_stop(app.engine, StopWait::No);
}

}  // namespace sp
