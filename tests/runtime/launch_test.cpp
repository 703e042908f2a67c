// Launching the stand-in engine: ports, command line, readiness and reports.
#include <gtest/gtest.h>

#include <sstream>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "launch_support.hpp"
#include "page/page_messaging.hpp"
#include "platform/os/files.hpp"
#include "platform/os/loopback.hpp"
#include "platform/os/loopback_address.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "runtime/port.hpp"
#include "runtime/probe.hpp"

namespace sp {
namespace {

using namespace test;

class Launch : public StandInLaunch {};

TEST_F(Launch, SavedPortIsReusedAndTheEngineGetsItsCommandLine) {
    auto saved = os::system_assigned_loopback_port();
    ASSERT_TRUE(saved);
    write_file(port_file(), "  +" + std::to_string(*saved) + " \r\n");
    auto run = start_launch(app, window.handle, installed, "/runs?id=3#top");
    auto navigation = wait_for_navigation(*window.record);
    ASSERT_TRUE(navigation);
    EXPECT_EQ(*navigation, navigation_script(*saved, "/runs?id=3#top"));
    EXPECT_EQ(read_file(port_file()), std::to_string(*saved));
    std::string recorded = read_file(record);
    EXPECT_TRUE(contains(recorded, "args=web --port " + std::to_string(*saved) + " --parent-pid " +
                                       std::to_string(os::current_pid()) + " --no-browser\n"))
        << recorded;
    EXPECT_TRUE(contains(recorded, "PYTHONUTF8=1\n"));
    EXPECT_TRUE(contains(recorded, "cwd=" + text(std::filesystem::current_path()) + "\n"));
    EXPECT_TRUE(std::holds_alternative<Running>(child_status(app->engine)));
}

// A stand-in engine that only holds a port, so the test sees it taken; let go
// when the holder goes out of scope, whatever the test's outcome.
struct PortHolder {
    explicit PortHolder(std::uint16_t port, std::vector<std::pair<std::string, std::string>> env = {}) {
        os::Command command;
        command.program = SP_STANDIN_ENGINE;
        command.args = {"web", "--port", std::to_string(port)};
        command.env_overrides = std::move(env);
        // Not the test's own output: a holder left behind must not keep ctest waiting.
        command.std_out = os::Stdio::Null;
        command.std_err = os::Stdio::Null;
        // Under Wine a port let go a moment ago can still refuse a listener
        // that another check already found it free for; a holder that could
        // not listen has ended, and another one tries.
        EXPECT_TRUE(wait_until([&] {
            if (child && !os::try_wait(*child).value_or(std::nullopt)) return !port_is_free(port);
            if (auto spawned = test::spawn(command)) child = std::move(*spawned);
            else child.reset();
            return false;
        }));
    }
    ~PortHolder() {
        if (!child) return;
        (void)os::terminate(*child);
        (void)os::wait(*child);
    }
    std::optional<os::Child> child;
};

#ifndef _WIN32
std::string fetch_to_end(std::uint16_t port, const std::string& path) {
    os::Fd socket(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = os::loopback_address(port);
    if (::connect(static_cast<int>(socket.get()), reinterpret_cast<sockaddr*>(&address),
                  sizeof address) != 0)
        return {};
    std::string request = "GET " + path + " HTTP/1.1\r\nConnection: close\r\n\r\n";
    if (::send(static_cast<int>(socket.get()), request.data(), request.size(), 0) < 0) return {};
    std::string answer;
    char buffer[4096];
    for (long n; (n = os::read_some(socket, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    return answer;
}

#endif

// Someone else's server taking the engine's port before the engine listens
// there is never shown: the engine starts again on another port, and no
// automatic restart is spent on it.
TEST_F(Launch, AStrangerOnThePortBeforeTheEngineListensIsNeverShown) {
    auto saved = os::system_assigned_loopback_port();
    ASSERT_TRUE(saved);
    write_file(port_file(), std::to_string(*saved));
    const std::filesystem::path gate = env.root.path / "gate";
    set_env("SP_STANDIN_READY_GATE", text(gate));
    auto run = start_launch(app, window.handle, installed);
    ASSERT_TRUE(wait_until([&] { return contains(read_file(record), "--port " + std::to_string(*saved) + " "); }));
    PortHolder stranger(*saved, {{"SP_STANDIN_READY_GATE", ""}});  // listens at once
    ASSERT_TRUE(stranger.child);
    write_file(gate, "");  // the engine's next start listens at once too
    // Wine names no owner of a listening socket (0): there the launcher goes
    // by the engine's answer alone.
    if (os::port_holder(*saved, *stranger.child) == os::PortHolder::Unknown)
        GTEST_SKIP() << "this system names no owner of a listening port";
    auto navigation = wait_for_navigation(*window.record);
    ASSERT_TRUE(navigation);
    EXPECT_FALSE(contains(*navigation, ":" + std::to_string(*saved) + "/")) << *navigation;
    {
        std::lock_guard lock(app->engine.last_auto_restart_mutex);
        EXPECT_FALSE(app->engine.last_auto_restart);
    }
    EXPECT_TRUE(std::holds_alternative<Running>(child_status(app->engine)));
    std::lock_guard lock(window.record->mutex);
    for (const auto& script : window.record->scripts) EXPECT_FALSE(script.starts_with("(function(){")) << "no report: " << script;
}

// A launch lock someone keeps (a stuck launcher, a home on a network share)
// delays the launch by at most a launch's length, and the log says why.
TEST_F(Launch, ALaunchLockHeldElsewhereDelaysTheLaunchButNeverStopsIt) {
    app->logs = open_logs(env.root.path / "logs");
    ASSERT_TRUE(app->logs);
    app->timing.probe_limit = 300ms;
    std::filesystem::create_directories(*app->data_dir);
    os::FileLock held = os::try_lock_file(*app->data_dir / LAUNCH_LOCK_FILE);
    ASSERT_TRUE(held.fd);
    auto run = start_launch(app, window.handle, installed);
    EXPECT_TRUE(wait_for_navigation(*window.record, 60s));
    flush_logs(*app->logs);
    const std::string log = read_file(env.root.path / "logs" / "launcher.log");
    EXPECT_TRUE(contains(log, "] launch.lock held elsewhere for 5 s: going on without it\n")) << log;
}

TEST_F(Launch, BusyOrUnusablePortFilesFallBackToTheFixedRange) {
    // The saved port is held here for the whole test.
    HeldPort busy;
    ASSERT_NE(busy.port, 0);
    // Looked up again before each use: other programs come and go.
    auto expected_port = [] {
        for (std::uint16_t p = FALLBACK_PORT_FIRST; p <= FALLBACK_PORT_LAST; ++p)
            if (port_is_free(p)) return p;
        return std::uint16_t{0};
    };
    for (std::string content :
         {std::to_string(busy.port), std::string("0"), std::string("65536"), std::string("8795a"),
          std::string(), std::string("-1"), std::string("\xff\xfe")}) {
        write_file(port_file(), content);
        EXPECT_EQ(choose_port_and_source(*app).port, expected_port()) << content;
    }
    // A valid, free port past the size any real content has is garbage too.
    auto free_port = os::system_assigned_loopback_port();
    ASSERT_TRUE(free_port);
    write_file(port_file(), std::to_string(*free_port) + std::string(100, ' '));
    EXPECT_EQ(choose_port_and_source(*app).port, expected_port());
#ifndef _WIN32
    // Files that never end or never answer are not read through.
    std::filesystem::remove(port_file());
    std::filesystem::create_symlink("/dev/zero", port_file());
    EXPECT_EQ(choose_port_and_source(*app).port, expected_port());
    std::filesystem::remove(port_file());
    ASSERT_EQ(::mkfifo(port_file().c_str(), 0600), 0);
    EXPECT_EQ(choose_port_and_source(*app).port, expected_port());
#endif
    std::filesystem::remove(port_file());
    EXPECT_EQ(choose_port_and_source(*app).port, expected_port());
}

#ifndef _WIN32
// The POSIX check binds with SO_REUSEADDR, which Windows does not need.
TEST_F(Launch, APortWhoseEngineEndedIsFreeAgainDespiteLingeringConnections) {
    auto port = os::system_assigned_loopback_port();
    ASSERT_TRUE(port);
    {
        PortHolder holder(*port);
        // Reading a page to its end lets the engine close first, which leaves
        // the connection in TIME_WAIT on the engine's port, as a browser does.
        EXPECT_TRUE(contains(fetch_to_end(*port, "/local"), "200 OK"));
        EXPECT_FALSE(port_is_free(*port));
    }
    EXPECT_TRUE(port_is_free(*port));
}
#endif

TEST_F(Launch, AllFixedPortsTakenGivesASystemPortThatIsSavedAndReused) {
    // Held by this process; a port it cannot hold is someone else's and taken
    // all the same.
    std::vector<std::unique_ptr<HeldPort>> holders;
    for (std::uint16_t p = FALLBACK_PORT_FIRST; p <= FALLBACK_PORT_LAST; ++p)
        holders.push_back(std::make_unique<HeldPort>(p));
    std::uint16_t chosen = choose_port_and_source(*app).port;
    EXPECT_TRUE(chosen < FALLBACK_PORT_FIRST || chosen > FALLBACK_PORT_LAST) << chosen;
    write_port_file(*app, chosen);
    EXPECT_EQ(read_file(port_file()), std::to_string(chosen));
    EXPECT_EQ(choose_port_and_source(*app).port, chosen);
}

TEST_F(Launch, AnEngineThatDiesDuringStartIsReportedWithItsLastTwelveLines) {
    set_env("SP_STANDIN_STDERR_LINES", "20");
    set_env("SP_STANDIN_EXIT_BEFORE_READY", "7");
    launch_engine(window.handle, app, installed, std::nullopt);
    auto overlay = wait_for_overlay(*window.record, "进程已退出", 0ms);
    ASSERT_TRUE(overlay);
    std::string tail;
    for (int i = 9; i <= 20; ++i) tail += (i > 9 ? "\\n" : "") + ("engine log line " + std::to_string(i));
    EXPECT_TRUE(contains(*overlay, "t.textContent='引擎启动失败:进程已退出(exit code: 7)\\n" + tail +
                                       "';"))
        << *overlay;
    EXPECT_TRUE(contains(*overlay, escape_script_string(ACTION_BUTTONS)));
}

TEST_F(Launch, ACrashAtStartReadsAsASignalWithEveryLastLineInTheTail) {
    set_env("SP_STANDIN_STDERR_LINES", "2");
    set_env("SP_STANDIN_NON_UTF8", "1");
    set_env("SP_STANDIN_CRASH", "1");
    launch_engine(window.handle, app, installed, std::nullopt);
    auto overlay = wait_for_overlay(*window.record, "进程已退出", 0ms);
    ASSERT_TRUE(overlay);
#ifdef _WIN32
    const std::string ended = "(exit code: 3)";  // how abort ends a Windows program
#else
    const std::string ended = "(程序中止(signal: 6))";
#endif
    // The line that is not UTF-8 arrives as text, and the lines after it too.
#ifdef _WIN32
    const std::string bad = escape_script_string(os::text_from_child_output("bad \xff\xfe line"));
#else
    const std::string bad = "bad \xEF\xBF\xBD\xEF\xBF\xBD line";
#endif
    EXPECT_TRUE(contains(*overlay, ended + "\\nengine log line 1\\nengine log line 2\\n" + bad +
                                       "\\nafter the bad line';"))
        << *overlay;
}

TEST_F(Launch, SpawnFailuresAreShownWithTheSystemText) {
    launch_engine(window.handle, app, Installed{"/nonexistent/tandor"}, std::nullopt);
#ifdef _WIN32
    EXPECT_TRUE(wait_for_overlay(*window.record, "引擎启动失败:", 0ms));
    EXPECT_TRUE(wait_for_overlay(*window.record, " (os error ", 0ms));
#else
    EXPECT_TRUE(wait_for_overlay(*window.record,
                                 "引擎启动失败:No such file or directory (os error 2)", 0ms));
#endif
    ASSERT_TRUE(app->engine.launch);  // recorded even though it failed
    EXPECT_TRUE(std::holds_alternative<NoChild>(child_status(app->engine)));

    app->find_uv_exe = [] { return std::optional<std::string>(); };  // bare "uv", not on PATH
    launch_engine(window.handle, app, Checkout{env.root.path}, std::nullopt);
    EXPECT_TRUE(wait_for_overlay(*window.record, "引擎启动失败:program not found", 0ms));
}

TEST_F(Launch, StoppingACheckoutEngineLeavesNoEngineProcess) {
    auto run = start_launch(app, window.handle, Checkout{env.root.path});
    ASSERT_TRUE(wait_for_navigation(*window.record));
    std::string recorded = read_file(record);
    int engine_pid = std::stoi(recorded.substr(recorded.find("pid=") + 4));
    EXPECT_TRUE(contains(recorded, "cwd=" + text(env.root.path) + "\n"));
    EXPECT_TRUE(process_alive(engine_pid));
    run->finish();
    EXPECT_TRUE(wait_until([&] { return !process_alive(engine_pid); }));
}

TEST(EngineRecord, ChildStatusAndStop) {
    Engine engine;
    EXPECT_TRUE(std::holds_alternative<NoChild>(child_status(engine)));
    stop_child(engine, StopWait::Yes);  // nothing held: nothing happens

    os::Command command;
    command.program = SP_TEST_CHILD;
    command.std_out = os::Stdio::Null;
    command.args = {"exit", "1"};
    engine.child = std::move(*test::spawn(command));
    ASSERT_TRUE(wait_until([&] { return !std::holds_alternative<Running>(child_status(engine)); }));
    for (int i = 0; i < 2; ++i) {
        auto status = child_status(engine);
        ASSERT_TRUE(std::holds_alternative<Exited>(status));
        EXPECT_EQ(std::get<Exited>(status).status, "exit code: 1");
    }
    stop_child(engine, StopWait::No);  // ended on its own: still a clean stop
    EXPECT_TRUE(std::holds_alternative<NoChild>(child_status(engine)));

    command.args = {"sleep", "60000"};
    engine.child = std::move(*test::spawn(command));
    int pid = engine.child->pid;
    EXPECT_TRUE(std::holds_alternative<Running>(child_status(engine)));
    stop_child(engine, StopWait::Yes);
    EXPECT_FALSE(process_alive(pid));

    // A launch that lost its port stops its own child only: one a restart
    // stored meanwhile, of a newer launch, stays.
    engine.child = std::move(*test::spawn(command));
    engine.child_generation = 8;
    pid = engine.child->pid;
    stop_child_of(engine, 7, StopWait::Yes);
    EXPECT_TRUE(process_alive(pid));
    stop_child_of(engine, 8, StopWait::Yes);
    EXPECT_FALSE(process_alive(pid));
}

}  // namespace
}  // namespace sp
