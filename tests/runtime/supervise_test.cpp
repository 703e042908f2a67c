// Supervision, automatic and requested restarts, and the reload command.
#include <gtest/gtest.h>

#include <atomic>

#include "launch_support.hpp"
#include "main/engine_commands.hpp"
#include "page/page_messaging.hpp"
#include "page/texts.hpp"
#include "platform/os/error.hpp"
#include "platform/os/loopback.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "platform/url.hpp"
#include "runtime/restart.hpp"
#include "runtime/supervise.hpp"

namespace sp {
namespace {

using namespace test;

class Supervise : public ::testing::Test {
protected:
    IsolatedEnv env;
    AppHandle app = test_app(env);
    RecordedWindow window = recording_window();
    std::atomic<int> launches_ended{0};

    void SetUp() override { set_env("SP_STANDIN_STDERR_LINES", "20"); }

    // A launch whose end is counted.
    std::unique_ptr<Background> launch(std::optional<std::string> path = std::nullopt) {
        return std::make_unique<Background>(app, [this, path] {
            launch_engine(window.handle, app, Installed{SP_STANDIN_ENGINE}, path);
            ++launches_ended;
        });
    }

    std::vector<std::string> navigations() {
        std::lock_guard lock(window.record->mutex);
        std::vector<std::string> out;
        for (const auto& script : window.record->scripts)
            if (script.starts_with(NAVIGATION_SCRIPT_HEAD)) out.push_back(script);
        return out;
    }

    // Waits for the n-th navigation and returns its port.
    int wait_for_navigation_number(std::size_t n) {
        EXPECT_TRUE(wait_until([&] { return navigations().size() >= n; })) << n;
        auto all = navigations();
        return all.size() >= n ? navigated_port(all[n - 1]) : 0;
    }

    int overlays_containing(const std::string& part) {
        std::lock_guard lock(window.record->mutex);
        int count = 0;
        for (const auto& script : window.record->scripts)
            count += script.starts_with("(function(){") && contains(script, part);
        return count;
    }

    static bool engine_answers(int port) {
        auto reply = os::loopback_exchange(static_cast<std::uint16_t>(port),
                                           "GET / HTTP/1.1\r\n\r\n", 64, 2s);
        return reply && reply->starts_with("HTTP/1.");
    }

    static void crash(int port, int code) {
        os::loopback_exchange(static_cast<std::uint16_t>(port),
                              "GET /crash?code=" + std::to_string(code) + " HTTP/1.1\r\n\r\n", 64, 2s);
    }

    void on_page(int port, const std::string& path) {
        std::lock_guard lock(window.record->mutex);
        window.record->address = "http://127.0.0.1:" + std::to_string(port) + path;
    }
};

const std::string NO_BUTTONS = "d.insertAdjacentHTML('beforeend','');";

TEST_F(Supervise, ACrashRestartsOnceAndTheUserLandsOnTheSamePage) {
    auto run = launch();
    int port = wait_for_navigation_number(1);
    on_page(port, "/runs?id=3#top");
    crash(port, 3);
    auto notice = wait_for_overlay(*window.record, "引擎意外退出(exit code: 3),正在自动重启…");
    ASSERT_TRUE(notice);
    EXPECT_TRUE(contains(*notice, NO_BUTTONS));
    int new_port = wait_for_navigation_number(2);
    EXPECT_EQ(navigations()[1], navigation_script(static_cast<std::uint16_t>(new_port), "/runs?id=3#top"));

    // A second death inside the window is reported, with the tail and buttons.
    crash(new_port, 4);
    auto report = wait_for_overlay(*window.record, "引擎进程已退出(exit code: 4)");
    ASSERT_TRUE(report);
    EXPECT_TRUE(contains(*report, "t.textContent='引擎进程已退出(exit code: 4)\\n\\nengine log line 11\\n"));
    EXPECT_TRUE(contains(*report, "engine: crash requested\\n\\n点「重启引擎」再试一次;反复出现请在终端跑 "
                                  "skeinpath 看完整日志。';"));
    EXPECT_TRUE(contains(*report, escape_script_string(ACTION_BUTTONS)));
    // Nothing restarts by itself: the supervision has ended and the dead child stays.
    EXPECT_TRUE(wait_until([&] { return launches_ended == 1; }));
    EXPECT_TRUE(std::holds_alternative<Exited>(child_status(app->engine)));
    EXPECT_EQ(navigations().size(), 2u);
}

TEST_F(Supervise, ACrashAfterTheWindowRestartsAgain) {
    auto run = launch();
    crash(wait_for_navigation_number(1), 3);
    int port = wait_for_navigation_number(2);
    {
        std::lock_guard lock(app->engine.last_auto_restart_mutex);
        *app->engine.last_auto_restart -= app->timing.auto_restart_window + 1s;
    }
    crash(port, 5);
    wait_for_navigation_number(3);
    EXPECT_EQ(overlays_containing("正在自动重启"), 2);
    EXPECT_EQ(overlays_containing("引擎进程已退出"), 0);
}

TEST_F(Supervise, AUserRestartReplacesTheEngineAndTheOldSupervisorEndsQuietly) {
    auto run = launch();
    wait_for_navigation_number(1);
    auto first_engines = engines_of_this_process();
    ASSERT_EQ(first_engines.size(), 1u);
    auto restart = std::make_unique<Background>(app, [this] { restart_command(window.handle, app); });
    auto notice = wait_for_overlay(*window.record, "正在重启引擎…");
    ASSERT_TRUE(notice);
    EXPECT_TRUE(contains(*notice, NO_BUTTONS));
    wait_for_navigation_number(2);
    // The notice showed over the first engine's page until the new one came.
    {
        std::lock_guard lock(window.record->mutex);
        const auto& scripts = window.record->scripts;
        auto at = [&](const std::function<bool(const std::string&)>& match, std::size_t from = 0) {
            return std::find_if(scripts.begin() + static_cast<std::ptrdiff_t>(from), scripts.end(), match) -
                   scripts.begin();
        };
        auto is_navigation = [](const std::string& s) { return s.starts_with(NAVIGATION_SCRIPT_HEAD); };
        auto first = at(is_navigation);
        auto shown = at([&](const std::string& s) { return s == *notice; });
        auto second = at(is_navigation, static_cast<std::size_t>(first) + 1);
        EXPECT_LT(first, shown);
        EXPECT_LT(shown, second);
    }
    EXPECT_TRUE(wait_until([&] { return launches_ended == 1; }));
    EXPECT_EQ(overlays_containing("退出"), 0);
    auto engines = engines_of_this_process();
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_NE(engines[0], first_engines[0]);
}

TEST_F(Supervise, ARestartArrivingWhileAnotherIsUnderWayIsDropped) {
    // The first restart is held at its notice, before it stops anything. Set
    // before any thread runs; the gate outlives whoever is still inside it.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, open = false;
    };
    auto gate = std::make_shared<Gate>();
    auto held = std::make_shared<shell::Window>(*window.handle);
    held->say = [gate, record = window.handle->say](shell::Word kind, std::string script) {
        if (contains(script, std::string(texts::RESTARTING))) {
            std::unique_lock lock(gate->mutex);
            gate->held = true;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open; });
        }
        return record(kind, std::move(script));
    };
    window.handle = held;
    auto open_gate = [gate] {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
    };
    auto run = launch();
    wait_for_navigation_number(1);
    const auto engines = engines_of_this_process();
    ASSERT_EQ(engines.size(), 1u);

    auto first = std::make_unique<Background>(app, [this] { restart_command(window.handle, app); });
    // Opened before `first` is finished, however the test ends.
    struct Opener {
        std::function<void()> open;
        ~Opener() { open(); }
    } opener{open_gate};
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, 20s, [&] { return gate->held; }));
    }
    const auto generation = app->engine.generation.load();
    std::atomic<bool> second_returned{false};
    auto second = std::make_unique<Background>(app, [&] {
        restart_command(window.handle, app);
        second_returned = true;
    });
    // Dropped without a word: no notice, no stop, no launch of its own.
    EXPECT_TRUE(wait_until([&] { return second_returned.load(); }));
    EXPECT_EQ(app->engine.generation.load(), generation);
    EXPECT_EQ(engines_of_this_process(), engines);
    open_gate();
    wait_for_navigation_number(2);
    EXPECT_EQ(overlays_containing(std::string(texts::RESTARTING)), 1);
    EXPECT_TRUE(wait_until([&] { return launches_ended == 1; }));
    auto now = engines_of_this_process();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], engines[0]);
    EXPECT_EQ(navigations().size(), 2u);
}

TEST_F(Supervise, ARestartBeforeAnyLaunchStartsOver) {
    int bootstraps = 0;
    app->bootstrap = [&](const WindowHandle&, const AppHandle&, const StartIntent&) { ++bootstraps; };
    restart_engine(window.handle, app, texts::RESTARTING);
    EXPECT_EQ(bootstraps, 1);
    // No engine page to lay it over: the start page says it.
    EXPECT_EQ(overlays_containing("正在重启引擎…"), 0);
    EXPECT_TRUE(wait_for_script(*window.record, [](const std::string& s) {
        return contains(s, "m.textContent='正在重启引擎…");
    }, 0ms));
    EXPECT_FALSE(app->engine.restarting);
}

TEST_F(Supervise, ReloadOnlyReloadsARunningEngineAndRestartsAMissingOne) {
    auto run = launch();
    wait_for_navigation_number(1);
    auto generation = app->engine.generation.load();
    reload_command(window.handle, app);
    EXPECT_TRUE(wait_for_script(*window.record,
                                [](const std::string& s) { return s == "window.location.reload()"; }));
    EXPECT_EQ(app->engine.generation.load(), generation);

    ++app->engine.generation;  // the user's engine is gone; its supervisor ends
    stop_child(app->engine, StopWait::Yes);
    EXPECT_TRUE(wait_until([&] { return launches_ended == 1; }));
    auto reload = std::make_unique<Background>(app, [this] { reload_command(window.handle, app); });
    EXPECT_TRUE(wait_for_overlay(*window.record, "引擎没有在运行,正在重启…"));
    wait_for_navigation_number(2);
    EXPECT_EQ(engines_of_this_process().size(), 1u);
}

// A command the user confirmed while a restart stops the engine is carried
// out once that restart has ended, with its intent, never dropped nor left
// for a later command to carry out.
TEST_F(Supervise, ACommandDuringARestartIsCarriedOutOnceAfterIt) {
    std::mutex mutex;
    std::vector<bool> reinstalls;
    app->bootstrap = [&](const WindowHandle&, const AppHandle&, const StartIntent& intent) {
        std::lock_guard lock(mutex);
        reinstalls.push_back(intent.reinstall);
    };
    auto asked = [&] {
        std::lock_guard lock(mutex);
        return reinstalls;
    };
    ASSERT_TRUE(begin_restart(app->engine));  // a restart is stopping the engine
    std::thread command([&] { reinstall_command(window.handle, app); });
    EXPECT_TRUE(asked().empty());
    end_restart(app->engine);
    command.join();
    EXPECT_EQ(asked(), std::vector<bool>{true});
    upgrade_command(window.handle, app);
    EXPECT_EQ(asked(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(app->engine.restarting);
}

// Many restarts in a row, as from the menu: one engine at the end, and the
// launcher holds no more descriptors or threads than after the first.
TEST_F(Supervise, ManyRestartsLeaveOneEngineAndNothingBehind) {
    const long count = std::strtol(os::env_raw("SP_TEST_RESTARTS").value_or("40").c_str(), nullptr, 10);
    auto run = launch();
    wait_for_navigation_number(1);
    std::vector<std::unique_ptr<Background>> restarts;
    auto restart_once = [&](std::size_t n) {
        restarts.push_back(std::make_unique<Background>(app, [this] { restart_command(window.handle, app); }));
        wait_for_navigation_number(n);
    };
    restart_once(2);
    // Each restart's thread becomes the new launch's; the one before ends.
    EXPECT_TRUE(wait_until([&] { return launches_ended == 1; }));
    const int descriptors = open_descriptors(), threads = thread_count();
    for (long i = 0; i < count; ++i) restart_once(static_cast<std::size_t>(i) + 3);
    EXPECT_EQ(engines_of_this_process().size(), 1u);
    // Ended launches let their threads and pipes go, a moment after.
    EXPECT_TRUE(wait_until([&] { return open_descriptors() <= descriptors && thread_count() <= threads + 2; }))
        << open_descriptors() << " descriptors (were " << descriptors << "), " << thread_count() << " threads (were "
        << threads << ")";
}

// An engine that misses the readiness limit is still watched after the
// time-out report: shown when it answers, reported when it dies.
class SlowStart : public Supervise {
protected:
    std::filesystem::path gate = env.root.path / "ready";

    void SetUp() override {
        Supervise::SetUp();
        ASSERT_TRUE(prepare_slow_start(*app, gate));
    }
    void let_engines_listen() { write_file(gate, ""); }
};

TEST_F(SlowStart, AnEngineReadyAfterTheLimitIsShownOnThePagePathAndSupervised) {
    app->logs = open_logs(env.root.path / "logs");
    ASSERT_TRUE(app->logs);
    auto run = launch("/runs?id=3#top");
    ASSERT_TRUE(wait_for_overlay(*window.record, "引擎启动失败:0 秒没有就绪(端口 "));
    EXPECT_TRUE(navigations().empty());
    let_engines_listen();
    int port = wait_for_navigation_number(1);
    EXPECT_EQ(navigations()[0], navigation_script(static_cast<std::uint16_t>(port), "/runs?id=3#top"));
    EXPECT_EQ(engines_of_this_process().size(), 1u);
    EXPECT_EQ(launches_ended, 0);
    flush_logs(*app->logs);
    const std::string log = read_file(env.root.path / "logs" / "launcher.log");
    EXPECT_TRUE(contains(log, "engine not ready after 0 s on port " + std::to_string(port))) << log;
    EXPECT_TRUE(contains(log, " ms (after the time-out)\n")) << log;

    // The same thread supervises it: a crash is restarted.
    on_page(port, "/runs?id=3#top");
    crash(port, 3);
    EXPECT_TRUE(wait_for_overlay(*window.record, "引擎意外退出(exit code: 3),正在自动重启…"));
    wait_for_navigation_number(2);
}

TEST_F(SlowStart, AnEngineThatDiesAfterTheLimitGetsTheEarlyExitReport) {
    set_env("SP_STANDIN_EXIT_AFTER_MS", "500");
    set_env("SP_STANDIN_EXIT_CODE", "7");
    auto run = launch();
    ASSERT_TRUE(wait_for_overlay(*window.record, "秒没有就绪"));
    auto report = wait_for_overlay(*window.record, "引擎启动失败:进程已退出(exit code: 7)\\nengine log line");
    ASSERT_TRUE(report);
    EXPECT_TRUE(contains(*report, escape_script_string(ACTION_BUTTONS)));
    EXPECT_TRUE(wait_until([&] { return launches_ended == 1; }));
    EXPECT_TRUE(navigations().empty());
}

TEST_F(SlowStart, ARestartDuringTheQuietProbeLeavesOneEngineAndNoNavigationFromTheOldLaunch) {
    auto run = launch();
    ASSERT_TRUE(wait_for_overlay(*window.record, "秒没有就绪"));
    auto restart = std::make_unique<Background>(app, [this] { restart_command(window.handle, app); });
    // The old launch ends on the restart alone, before any engine answers.
    EXPECT_TRUE(wait_until([&] { return launches_ended == 1; }));
    ASSERT_TRUE(wait_until([&] { return overlays_containing("秒没有就绪") == 2; }));
    let_engines_listen();
    int port = wait_for_navigation_number(1);
    EXPECT_TRUE(engine_answers(port));
    EXPECT_EQ(engines_of_this_process().size(), 1u);
    EXPECT_EQ(navigations().size(), 1u);
    EXPECT_EQ(overlays_containing("进程已退出"), 0);
}

// A second instance of the same user, started after the first one's engine
// missed the limit but before it listens, never hands its engine that port.
TEST_F(SlowStart, TwoInstancesWithSlowEnginesNeverShareAPort) {
    auto run = launch();
    ASSERT_TRUE(wait_for_overlay(*window.record, "秒没有就绪"));
    AppHandle second = test_app(env);
    second->timing = app->timing;
    RecordedWindow second_window = recording_window();
    auto second_run = start_launch(second, second_window.handle, Installed{SP_STANDIN_ENGINE});
    ASSERT_TRUE(wait_for_overlay(*second_window.record, "秒没有就绪"));
    const int first_port = app->engine.port, second_port = second->engine.port;
    EXPECT_NE(first_port, second_port);
    let_engines_listen();
    EXPECT_EQ(wait_for_navigation_number(1), first_port);
    auto second_navigation = wait_for_navigation(*second_window.record);
    ASSERT_TRUE(second_navigation);
    EXPECT_EQ(navigated_port(*second_navigation), second_port);
}

TEST_F(Supervise, AStormOfRestartsEndsWithOneEngineAndNoLeaks) {
    auto run = launch();
    wait_for_navigation_number(1);
    const int descriptors = open_descriptors();
    const int threads = thread_count();

    constexpr int STORM = 50;
    // The requests hold their own shares of everything they touch, so one
    // still running when a failed check ends the test uses nothing freed.
    auto finished = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < STORM; ++i) {
        std::thread([handle = window.handle, app = app, finished] {
            restart_command(handle, app);
            ++*finished;
        }).detach();
        std::this_thread::sleep_for(20ms);  // spread over a second, as a user would
    }
    // Every request but the one whose launch now supervises the engine returns,
    // and the window shows the surviving engine. Failures here still reach the
    // stop below, which the detached requests need before the test may end.
    EXPECT_TRUE(wait_until([&] { return launches_ended == 1 && *finished == STORM - 1; }, 60s));
    EXPECT_TRUE(wait_until([&] { return engine_answers(navigated_port(navigations().back())); }));
    EXPECT_EQ(engines_of_this_process().size(), 1u);
    EXPECT_TRUE(wait_until([] { return zombie_children() == 0; }));
    EXPECT_TRUE(wait_until([&] { return open_descriptors() <= descriptors + 2; }))
        << open_descriptors() << " open, " << descriptors << " before";
    EXPECT_TRUE(wait_until([&] { return thread_count() <= threads + 3; }))
        << thread_count() << " threads, " << threads << " before";
    ++app->engine.generation;
    stop_child(app->engine, StopWait::Yes);
    ASSERT_TRUE(wait_until([&] { return *finished == STORM; }, 60s));
}

TEST(PagePathFromAddress, KeepsPathQueryAndFragmentOfLoopbackPagesOnly) {
    struct Case {
        std::optional<std::string> address, path;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8792/runs?id=3#top", "/runs?id=3#top"},
        {"http://127.0.0.1:8792/local", "/local"},
        {"http://127.0.0.1:8792/a?#", "/a?#"},
        {"http://localhost:8792/runs", std::nullopt},
        {"skeinpath://app/index.html", std::nullopt},
        {"http://127.0.0.10:1/x", std::nullopt},
        {"not a url", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_path_from_address(c.address), c.path) << c.address.value_or("(none)");
}

}  // namespace
}  // namespace sp
