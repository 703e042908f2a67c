// Running launches of the stand-in engine from a test.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "page/page_messaging.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/loopback.hpp"
#include "provision/bootstrap.hpp"
#include "runtime/port.hpp"
#include "runtime/restart.hpp"
#include "test_support.hpp"

namespace sp::test {

// An application whose port file lives in the isolated data folder and whose
// waits are short.
inline AppHandle test_app(const IsolatedEnv& env) {
    auto app = std::make_shared<App>();
    app->data_dir = env.data / "com.kestrel-forge.skeinpath";
    app->settings_file = env.home / "settings.ini";
    app->timing.supervise_interval = 50ms;
    app->timing.probe_pause = 50ms;
    app->find_uv_exe = [] { return std::optional<std::string>(SP_STANDIN_UV); };
    return app;
}

// Where uv puts the engine in the isolated environment.
inline std::filesystem::path engine_tool_dir(const IsolatedEnv& env) { return env.data / "uv/tools/skeinpath"; }
inline std::filesystem::path engine_tool_exe(const IsolatedEnv& env) {
    return engine_tool_dir(env) / test_layout().scripts_dir / exe("tandor");
}

// The stand-in engine installed as a uv tool, with or without a version entry.
inline void install_engine_tool(const IsolatedEnv& env, std::optional<std::string> version) {
    std::filesystem::create_directories(engine_tool_exe(env).parent_path());
    std::filesystem::copy_file(SP_STANDIN_ENGINE, engine_tool_exe(env));
    const std::filesystem::path packages = site_packages(engine_tool_dir(env));
    std::filesystem::create_directories(packages);
    if (version) std::filesystem::create_directories(packages / ("skeinpath-" + *version + ".dist-info"));
}

// A slow start the test ends when it likes: the stand-in engine listens only
// once `gate` exists, and the launch soon reports the time-out and goes on
// watching. On a port the system hands out, not one of the fixed list: while
// this engine does not listen, another test's engine may take a fixed port
// and answer there. False when no port was to be had.
inline bool prepare_slow_start(App& app, const std::filesystem::path& gate) {
    set_env("SP_STANDIN_READY_GATE", text(gate));
    app.timing.probe_limit = 300ms;
    app.timing.quiet_probe_pause = 50ms;
    auto port = os::system_assigned_loopback_port();
    if (!port) return false;
    write_file(*port_file_path(app), std::to_string(*port));
    return true;
}

// Runs `work` on a thread; `finish` ends every launch and stops the engine
// until the work has returned, then joins the thread. A launch that was
// still waiting (for the install lock, say) when the first stop came starts
// after it with a fresh generation, so one stop is not always enough.
struct Background {
    explicit Background(AppHandle app, std::function<void()> work)
        : app(std::move(app)),
          thread([this, work = std::move(work)] {
              work();
              std::lock_guard lock(mutex);
              done = true;
              ended.notify_all();
          }) {}
    ~Background() { finish(); }
    void finish() {
        if (!thread.joinable()) return;
        std::unique_lock lock(mutex);
        while (!done) {
            ++app->engine.generation;
            stop_child(app->engine, StopWait::Yes);
            ended.wait_for(lock, app->timing.supervise_interval * 2);
        }
        lock.unlock();
        thread.join();
    }
    AppHandle app;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread thread;
};

inline std::unique_ptr<Background> start_launch(const AppHandle& app, const WindowHandle& window,
                                                EngineLaunch launch,
                                                std::optional<std::string> path = std::nullopt) {
    return std::make_unique<Background>(app, [=] { launch_engine(window, app, launch, path); });
}

inline std::optional<std::string> wait_for_navigation(RecordingWindow& window,
                                                      std::chrono::milliseconds limit = 20s) {
    return wait_for_script(
        window, [](const std::string& s) { return s.starts_with(NAVIGATION_SCRIPT_HEAD); },
        limit);
}

inline std::optional<std::string> wait_for_overlay(RecordingWindow& window, const std::string& part,
                                                   std::chrono::milliseconds limit = 20s) {
    return wait_for_script(
        window, [&](const std::string& s) { return s.starts_with("(function(){") && contains(s, part); },
        limit);
}

// The port in a navigation script.
inline int navigated_port(const std::string& script) {
    auto start = script.find("127.0.0.1:") + 10;
    return std::stoi(script.substr(start));
}

// An application launching the stand-in engine into a recording window; the
// engine notes what it was started with in `record`.
class StandInLaunch : public ::testing::Test {
protected:
    IsolatedEnv env;
    AppHandle app = test_app(env);
    RecordedWindow window = recording_window();
    std::filesystem::path record = env.root.path / "engine-record.txt";
    EngineLaunch installed = Installed{SP_STANDIN_ENGINE};

    void SetUp() override { set_env("SP_STANDIN_RECORD", text(record)); }
    std::filesystem::path port_file() { return *port_file_path(*app); }
};

}  // namespace sp::test
