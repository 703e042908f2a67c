// The real executable on the demo checkout, as a user starts it.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "gui_support.hpp"
#include "launch_support.hpp"
#include "launcher_support.hpp"
#include "main/commands.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/loopback.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"

namespace sp {
namespace {

using namespace test;

TEST(Launcher, RunsTheDemoCheckoutAndStopsTheEngineWhenTerminated) {
    SKIP_WITH_REAL_TOOLS();
    IsolatedEnv env;
    set_env("PATH", std::string(SP_DEMO_BIN) + ":/usr/bin:/bin");
    set_env("SKEINPATH_ENGINE_REPO", SP_DEMO_CHECKOUT);
    os::Child launcher = start_launcher();

    std::vector<int> engines = wait_for_one_engine(launcher);
    ASSERT_EQ(engines.size(), 1u);
    auto port_file = env.data / "com.kestrel-forge.skeinpath/engine-port";
    EXPECT_TRUE(wait_until([&] { return !read_file(port_file).empty(); }));
    // The launcher's log, where a user finds it, from the start to the exit.
    const auto log_file = env.home / ".local/state/com.kestrel-forge.skeinpath/logs/launcher.log";
    EXPECT_TRUE(wait_until([&] { return contains(read_file(log_file), "] engine ready after "); }))
        << read_file(log_file);
    terminate_launcher(launcher, engines);
    const std::string log = read_file(log_file);
    const auto start = log.find("] start Tandor " SP_VERSION " on Linux");
    const auto web_view = log.find("] web view WebKitGTK ");
    const auto checkout = log.find("] checkout ");
    const auto ready = log.find("] engine ready after ");
    EXPECT_NE(start, std::string::npos) << log;
    // The engine starts while the window is being made.
    EXPECT_LT(start, web_view) << log;
    EXPECT_NE(web_view, std::string::npos) << log;
    EXPECT_LT(start, checkout) << log;
    EXPECT_LT(checkout, ready) << log;
    EXPECT_TRUE(log.ends_with("] exit\n")) << log;
}

// Started from a desktop whose proxy knows no exception for this machine,
// and with the standard streams closed, as some sessions start programs.
TEST(Launcher, ADeadProxyAndClosedStandardStreamsStillShowTheEngine) {
    SKIP_WITH_REAL_TOOLS();
    IsolatedEnv env;
    set_env("PATH", std::string(SP_DEMO_BIN) + ":/usr/bin:/bin");
    set_env("SKEINPATH_ENGINE_REPO", SP_DEMO_CHECKOUT);
    const std::filesystem::path requests = env.root.path / "requests";
    const std::filesystem::path spawned = env.root.path / "spawned";
    set_env("SP_STANDIN_REQUEST_LOG", text(requests));
    set_env("SP_STANDIN_RECORD", text(spawned));
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        set_env(name, "http://127.0.0.1:9");  // nothing listens there
    unset_env("no_proxy");
    set_env("NO_PROXY", "corp.example");
    set_env("SP_STANDIN_OUTLIVE_PARENT", "1");
    // Started from a desktop's menu: the toolkit takes this, and the engine
    // must not get it.
    set_env("DESKTOP_STARTUP_ID", "launcher-test_TIME0");
    os::Command command;
    command.program = "/bin/sh";
    command.args = {"-c", "exec \"$0\" <&- >&- 2>&-", SP_LAUNCHER};
    auto started = test::spawn(command);
    ASSERT_TRUE(started) << started.error().text;
    os::Child launcher = std::move(*started);

    std::vector<int> engines = wait_for_one_engine(launcher);
    ASSERT_EQ(engines.size(), 1u);
    // The web view asked the engine itself for the page.
    EXPECT_TRUE(wait_until([&] { return contains(read_file(requests), std::to_string(engines[0]) + " /local\n"); }))
        << read_file(requests);
    const std::string record = read_file(spawned);
    EXPECT_TRUE(contains(record, "\nno_proxy=corp.example,127.0.0.1,localhost,::1\n")) << record;
    EXPECT_TRUE(contains(record, "\nNO_PROXY=corp.example,127.0.0.1,localhost,::1\n")) << record;
    EXPECT_TRUE(contains(record, "\nstdin=/dev/null\n")) << record;
    EXPECT_TRUE(contains(record, "\nDESKTOP_STARTUP_ID=(unset)\n")) << record;
    terminate_launcher(launcher, engines);
}

// A proxy set in the desktop's settings, as companies push them: manual, with
// an exception for localhost but none for 127.0.0.1. The engine's page goes
// straight to the engine; a picture from elsewhere on it still goes through
// the proxy.
TEST(Launcher, TheDesktopsProxyNeverSeesTheEnginePageButStillCarriesTheRest) {
    SKIP_WITH_REAL_TOOLS();
    IsolatedEnv env;
    set_env("PATH", std::string(SP_DEMO_BIN) + ":/usr/bin:/bin");
    set_env("SKEINPATH_ENGINE_REPO", SP_DEMO_CHECKOUT);
    const std::filesystem::path requests = env.root.path / "requests", proxied = env.root.path / "proxied";
    set_env("SP_STANDIN_REQUEST_LOG", text(requests));
    set_env("SP_STANDIN_PAGE_EXTRA", "<img src=\"http://remote.example/picture.png\">");

    // The stand-in proxy: a stand-in engine logs the absolute address a
    // proxy is asked for.
    auto proxy_port = os::system_assigned_loopback_port();
    ASSERT_TRUE(proxy_port);
    os::Command proxy_command;
    proxy_command.program = SP_STANDIN_ENGINE;
    proxy_command.args = {"web", "--port", std::to_string(*proxy_port)};
    proxy_command.env_overrides = {{"SP_STANDIN_REQUEST_LOG", text(proxied)}};
    proxy_command.std_out = os::Stdio::Null;
    proxy_command.std_err = os::Stdio::Null;
    auto proxy = test::spawn(proxy_command);
    ASSERT_TRUE(proxy) << proxy.error().text;
    ASSERT_TRUE(wait_until([&] { return !os::can_listen_on_loopback(*proxy_port); }));

    set_env("XDG_CONFIG_HOME", text(env.home / ".config"));
    set_env("GSETTINGS_BACKEND", "keyfile");
    set_env("XDG_CURRENT_DESKTOP", "GNOME");
    write_file(env.home / ".config/glib-2.0/settings/keyfile",
               "[system/proxy]\nmode='manual'\nignore-hosts=['localhost']\n\n"
               "[system/proxy/http]\nhost='127.0.0.1'\nport=" + std::to_string(*proxy_port) + "\n");
    os::Child launcher = start_launcher();
    std::vector<int> engines = wait_for_one_engine(launcher);
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_TRUE(wait_until([&] { return contains(read_file(requests), std::to_string(engines[0]) + " /local\n"); }))
        << read_file(requests);
    EXPECT_TRUE(wait_until([&] { return contains(read_file(proxied), " http://remote.example/picture.png\n"); }))
        << read_file(proxied);
    EXPECT_FALSE(contains(read_file(proxied), "127.0.0.1")) << read_file(proxied);
    terminate_launcher(launcher, engines);
    (void)os::terminate(*proxy);
    (void)os::wait(*proxy);
}

// However the launcher ends, its engine (one that ignores its parent) ends
// with it, and so does a worker that left the engine's group: closed, killed
// outright, Ctrl+\\ in its terminal, or its display gone. All but the kill go
// through its exit path, so its log keeps its last lines.
TEST(Launcher, HoweverItEndsItsEngineEndsWithIt) {
    SKIP_WITH_REAL_TOOLS();
    struct Case {
        const char* name;
        std::function<void(int launcher)> end;
        const char* last_line;  // nothing: no exit path ran
    };
    const Case cases[] = {
        {"SIGTERM", [](int launcher) { ::kill(launcher, SIGTERM); }, "] exit\n"},
        {"SIGKILL", [](int launcher) { ::kill(launcher, SIGKILL); }, nullptr},
        {"SIGQUIT", [](int launcher) { ::kill(launcher, SIGQUIT); }, "] exit\n"},
        {"display lost",
         [](int launcher) {
             // As a window manager's "force quit" does: the X server drops
             // the launcher's connection. Its shown window, not the hidden
             // one the toolkit makes while it is still starting up.
             std::istringstream shown(xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(launcher)}));
             std::string window;
             if (shown >> window) xdotool({"windowkill", window});
         },
         "] fatal: lost the connection to the display\n"},
    };
    for (const Case& c : cases) {
        IsolatedEnv env;
        set_env("PATH", std::string(SP_DEMO_BIN) + ":/usr/bin:/bin");
        set_env("SKEINPATH_ENGINE_REPO", SP_DEMO_CHECKOUT);
        const auto worker_file = env.root.path / "worker";
        set_env("SP_STANDIN_DETACHED_WORKER", text(worker_file));
        const auto log_file = env.home / ".local/state/com.kestrel-forge.skeinpath/logs/launcher.log";
        os::Child launcher = start_launcher();
        std::vector<int> engines = wait_for_one_engine(launcher);
        ASSERT_EQ(engines.size(), 1u) << c.name;
        EXPECT_TRUE(wait_until([&] { return contains(read_file(log_file), "] engine ready after "); })) << c.name;
        int worker = 0;
        EXPECT_TRUE(wait_until([&] { return (worker = std::atoi(read_file(worker_file).c_str())) > 0; })) << c.name;
        c.end(launcher.pid);
        (void)os::wait(launcher);
        EXPECT_TRUE(wait_until([&] { return !process_alive(engines[0]); })) << c.name << ": engine left running";
        EXPECT_TRUE(wait_until([&] { return !process_alive(worker); })) << c.name << ": detached worker left running";
        end_process(engines[0]);
        if (worker > 0) end_process(worker);
        if (!c.last_line) continue;
        const std::string log = read_file(log_file);
        EXPECT_TRUE(contains(log, "] engine ready after ")) << c.name << "\n" << log;
        EXPECT_TRUE(log.ends_with(c.last_line)) << c.name << "\n" << log;
    }
}

// The runs users send us most: those that end before a window shows.
TEST(Launcher, AStartWithoutADisplayLeavesItsReasonInTheLog) {
    IsolatedEnv env;
    unset_env("DISPLAY");
    unset_env("WAYLAND_DISPLAY");
    os::Child launcher = start_launcher();
    auto status = os::wait(launcher);
    ASSERT_TRUE(status);
    EXPECT_EQ(os::exit_status_text(*status), "exit code: 1");
    const std::string log = read_file(env.home / ".local/state/com.kestrel-forge.skeinpath/logs/launcher.log");
    EXPECT_TRUE(contains(log, "] fatal: building the application failed: cannot open a display\n")) << log;
}

TEST(Launcher, ALogsFolderThatCannotBeMadeLeavesItWorking) {
    SKIP_WITH_REAL_TOOLS();
    IsolatedEnv env;
    write_file(env.root.path / "state", "a file where the folder belongs");
    set_env("XDG_STATE_HOME", text(env.root.path / "state"));
    set_env("PATH", std::string(SP_DEMO_BIN) + ":/usr/bin:/bin");
    set_env("SKEINPATH_ENGINE_REPO", SP_DEMO_CHECKOUT);
    os::Child launcher = start_launcher();
    std::vector<int> engines = wait_for_one_engine(launcher);
    EXPECT_EQ(engines.size(), 1u);
    terminate_launcher(launcher, engines);
}

TEST(Launcher, ACheckoutFindsUvWhereItsInstallerPutsItThoughPathLacksIt) {
    SKIP_WITH_REAL_TOOLS();
    IsolatedEnv env;
    std::filesystem::create_directories(env.home / ".local/bin");
    std::filesystem::copy_file(SP_STANDIN_UV, env.home / ".local/bin/uv");
    set_env("SP_STANDIN_ENGINE", SP_STANDIN_ENGINE);
    set_env("PATH", "/usr/bin:/bin");
    set_env("SKEINPATH_ENGINE_REPO", SP_DEMO_CHECKOUT);
    os::Child launcher = start_launcher();

    std::vector<int> engines = wait_for_one_engine(launcher);
    EXPECT_EQ(engines.size(), 1u);
    terminate_launcher(launcher, engines);
}

// A home folder named under another locale (GB18030 bytes, not UTF-8) holds
// uv's tools like any other: the engine there is found and started, and the
// log stays UTF-8.
TEST(Launcher, AHomeWhoseNameIsNotUtf8StillFindsTheEngine) {
    SKIP_WITH_REAL_TOOLS();
    IsolatedEnv env;
    set_env("PATH", "/usr/bin:/bin");
    const std::filesystem::path home = env.root.path / "\xd5\xc5\xc8\xfd";  // 张三 in GB18030
    set_env("HOME", home.native());
    unset_env("XDG_DATA_HOME");
    const std::filesystem::path tool = home / ".local/share/uv/tools/skeinpath";
    std::filesystem::create_directories(tool / "bin");
    std::filesystem::create_directories(site_packages(tool) / "skeinpath-1.0.5.dist-info");
    std::filesystem::copy_file(SP_STANDIN_ENGINE, tool / "bin/tandor");
    os::Child launcher = start_launcher();
    std::vector<int> engines = wait_for_one_engine(launcher);
    EXPECT_EQ(engines.size(), 1u);
    terminate_launcher(launcher, engines);
    const std::string log = read_file(home / ".local/state/com.kestrel-forge.skeinpath/logs/launcher.log");
    EXPECT_TRUE(contains(log, "] installed engine ")) << log;
    EXPECT_TRUE(os::is_valid_utf8(log));
}

// The real executable with the stand-in engine installed where uv puts it,
// and only the system's own tools on PATH.
class InstalledEngine : public ::testing::Test {
protected:
    IsolatedEnv env;
    std::filesystem::path tool;
    const std::filesystem::path log_file = env.home / ".local/state/com.kestrel-forge.skeinpath/logs/launcher.log";

    void SetUp() override {
        SKIP_WITH_REAL_TOOLS();
        set_env("PATH", "/usr/bin:/bin");
        tool = install_engine_tool(env);
    }
};

// A real engine's every start costs its interpreter's start: a launch of an
// engine that nothing changed starts it once, to serve.
TEST_F(InstalledEngine, ASecondStartOfAnUnchangedEngineStartsItOnce) {
    const std::filesystem::path starts = env.root.path / "starts";
    set_env("SP_STANDIN_STARTS", text(starts));
    auto run = [&] {
        std::filesystem::remove(starts);
        std::filesystem::remove(log_file);
        os::Child launcher = start_launcher();
        EXPECT_TRUE(wait_until([&] { return contains(read_file(log_file), "] engine ready after "); }))
            << read_file(log_file);
        terminate_launcher(launcher, wait_for_one_engine(launcher));
        return read_file(starts);
    };
    EXPECT_EQ(run(), "help\nserve\n");
    EXPECT_EQ(run(), "serve\n");
    // The engine replaced by another copy, as an update would: checked again.
    std::filesystem::remove(tool / "bin/tandor");
    std::filesystem::copy_file(SP_STANDIN_ENGINE, tool / "bin/tandor");
    EXPECT_EQ(run(), "help\nserve\n");
}

// Closed while the engine's help is still being read, with the log writer
// held up at exit by another instance's lock: the launch that was under way
// when the window closed leaves no engine, whether it got to start one
// before the exit (a slow machine) or would have after it.
TEST_F(InstalledEngine, AnExitDuringTheHelpCheckLeavesNoEngine) {
    set_env("SP_STANDIN_HELP", "slow");
    const std::filesystem::path starts = env.root.path / "starts";
    set_env("SP_STANDIN_STARTS", text(starts));
    const auto logs = env.home / ".local/state/com.kestrel-forge.skeinpath/logs";
    std::filesystem::create_directories(logs);
    os::FileLock held = os::try_lock_file(logs / "logs.lock");
    ASSERT_TRUE(held.fd);

    os::Child launcher = start_launcher();
    // The help takes two seconds; the held lock keeps the launcher's log
    // writer for two more, and the ending launcher waits for it, long
    // enough to see the help end and a launch follow.
    ASSERT_TRUE(wait_until([&] { return read_file(starts) == "help\n"; }));
    ::kill(launcher.pid, SIGTERM);
    auto status = os::wait(launcher);
    EXPECT_TRUE(status && os::exit_status_text(*status) == "exit code: 0");
    const std::vector<int> left = orphaned_engines();
    EXPECT_TRUE(left.empty());
    for (int engine : left) end_process(engine);
}

// Some desktop launchers and hotkey daemons start programs with SIGCHLD
// ignored, which would make every child's end unknowable: the help check
// would fail a good engine, and a report could not say how the engine ended.
TEST_F(InstalledEngine, StartedWithChildSignalsIgnoredItStillJudgesItsChildren) {
    set_env("SP_STANDIN_EXIT_BEFORE_READY", "7");
    os::Command command;
    command.program = SP_TEST_CHILD;
    command.args = {"exec-ignoring-child-signals", SP_LAUNCHER};
    command.std_err = os::Stdio::Null;
    auto started = test::spawn(command);
    ASSERT_TRUE(started) << started.error().text;
    os::Child launcher = std::move(*started);
    EXPECT_TRUE(wait_until([&] {
        return contains(read_file(log_file), "] engine ended before it was ready (exit code: 7)\n");
    })) << read_file(log_file);
    EXPECT_TRUE(contains(read_file(log_file), "checked: yes")) << read_file(log_file);
    terminate_launcher(launcher, {});
}

// Under a GB18030 locale the system's messages come in GB18030; what the
// launcher shows and logs is UTF-8.
TEST(Launcher, SystemMessagesInAGb18030LocaleReachTheLogAsUtf8) {
    SKIP_WITH_REAL_TOOLS();
    IsolatedEnv env;
    const std::filesystem::path locales = env.root.path / "locales";
    std::filesystem::create_directories(locales);
    os::Command make_locale;
    make_locale.program = "localedef";
    make_locale.args = {"-i", "zh_CN", "-f", "GB18030", text(locales / "zh_CN.GB18030")};
    make_locale.std_out = os::Stdio::Null;
    make_locale.std_err = os::Stdio::Null;
    auto made = test::spawn(make_locale);
    ASSERT_TRUE(made) << made.error().text;
    (void)os::wait(*made);
    if (!std::filesystem::exists(locales / "zh_CN.GB18030/LC_CTYPE")) GTEST_SKIP() << "no zh_CN locale source";
    set_env("LOCPATH", text(locales));
    set_env("LC_ALL", "zh_CN.GB18030");
    unset_env("LANGUAGE");
    // A uv that cannot be run: the spawn fails with the system's message.
    write_file(env.bin / "uv", "not a program");
    std::filesystem::permissions(env.bin / "uv", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    set_env("SKEINPATH_ENGINE_REPO", SP_DEMO_CHECKOUT);
    os::Child launcher = start_launcher();
    const auto log_file = env.home / ".local/state/com.kestrel-forge.skeinpath/logs/launcher.log";
    EXPECT_TRUE(wait_until([&] { return contains(read_file(log_file), "] spawn failed: "); })) << read_file(log_file);
    terminate_launcher(launcher, {});
    const std::string log = read_file(log_file);
    EXPECT_TRUE(os::is_valid_utf8(log)) << log;
    EXPECT_TRUE(contains(log, "] spawn failed: 权限不够 (os error 13)\n")) << log;
}

// A double-click that starts the launcher twice: both instances read the same
// saved port, yet each window ends on the engine its own launcher started.
TEST(Launcher, TwoStartedTogetherEachShowTheirOwnEngine) {
    SKIP_WITH_REAL_TOOLS();
    IsolatedEnv env;
    install_engine_tool(env);
    const std::filesystem::path requests = env.root.path / "requests";
    const std::filesystem::path spawned = env.root.path / "spawned";
    set_env("SP_STANDIN_REQUEST_LOG", text(requests));
    set_env("SP_STANDIN_RECORD", text(spawned));
    // An engine slow to listen leaves its port looking free for a while.
    set_env("SP_STANDIN_READY_DELAY_MS", "1500");

    for (int round = 0; round < 3; ++round) {
        std::filesystem::remove(requests);
        std::filesystem::remove(spawned);
        os::Child launchers[2] = {start_launcher(), start_launcher()};
        std::vector<int> engines[2];
        // The page a window shows is fetched from the engine that serves it.
        auto shows_own_engine = [&](int i) {
            engines[i] = engines_started_by(launchers[i].pid);
            return engines[i].size() == 1 &&
                   contains(read_file(requests), std::to_string(engines[i][0]) + " /local\n");
        };
        EXPECT_TRUE(wait_until([&] { return shows_own_engine(0) && shows_own_engine(1); }, 60s))
            << "round " << round << ":\n" << read_file(requests);
        // Each launcher started one engine, which still runs: none died
        // early, so no window got a failure screen or a restart.
        const std::string record = read_file(spawned);
        for (int i = 0; i < 2; ++i) {
            const std::string parent = "--parent-pid " + std::to_string(launchers[i].pid) + " ";
            std::size_t spawns = 0;
            for (auto at = record.find(parent); at != std::string::npos; at = record.find(parent, at + 1))
                ++spawns;
            EXPECT_EQ(spawns, 1u) << "round " << round << ":\n" << record;
            for (int engine : engines[i]) EXPECT_TRUE(process_alive(engine)) << "round " << round;
        }
        for (int i = 0; i < 2; ++i) terminate_launcher(launchers[i], engines[i]);
    }
}

// The port of the engine a launcher spawned (its command line in the
// record), 0 before it spawned one.
int engine_port_of(const os::Child& launcher) {
    std::istringstream record(read_file(os::path_from_utf8(*os::env_raw("SP_STANDIN_RECORD"))));
    const std::string parent = " --parent-pid " + std::to_string(launcher.pid) + " ";
    for (std::string line; std::getline(record, line);)
        if (line.starts_with("args=web --port ") && contains(line + " ", parent))
            return std::atoi(line.c_str() + std::string_view("args=web --port ").size());
    return 0;
}

// Someone else's server taking the engine's port before the engine listens
// (another user's program, say) is never shown and never asked for a page;
// the window shows its own engine on another port, and no automatic restart
// is spent on it.
TEST_F(InstalledEngine, AStrangerOnTheEnginesPortIsNeverShownNorAskedForAPage) {
    const std::filesystem::path requests = env.root.path / "requests", asked = env.root.path / "stranger-asked";
    const std::filesystem::path gate = env.root.path / "gate";
    set_env("SP_STANDIN_REQUEST_LOG", text(requests));
    set_env("SP_STANDIN_READY_GATE", text(gate));
    auto port = os::system_assigned_loopback_port();
    ASSERT_TRUE(port);
    write_file(env.data / "com.kestrel-forge.skeinpath/engine-port", std::to_string(*port));
    os::Child launcher = start_launcher();
    ASSERT_TRUE(wait_until([&] { return engine_port_of(launcher) == *port; }));

    os::Command command;
    command.program = SP_STANDIN_ENGINE;
    command.args = {"web", "--port", std::to_string(*port)};
    command.env_overrides = {{"SP_STANDIN_READY_GATE", ""}, {"SP_STANDIN_REQUEST_LOG", text(asked)}};
    command.std_out = os::Stdio::Null;
    command.std_err = os::Stdio::Null;
    auto stranger = test::spawn(command);
    ASSERT_TRUE(stranger) << stranger.error().text;
    EXPECT_TRUE(wait_until([&] { return !os::can_listen_on_loopback(*port); }));
    write_file(gate, "");  // engines listen at once from now on

    std::vector<int> engines;
    EXPECT_TRUE(wait_until([&] {
        engines = engines_started_by(launcher.pid);
        return engines.size() == 1 && contains(read_file(requests), std::to_string(engines[0]) + " /local\n");
    })) << read_file(requests);
    EXPECT_FALSE(contains(read_file(asked), "/local")) << read_file(asked);
    terminate_launcher(launcher, engines);
    (void)os::terminate(*stranger);
    (void)os::wait(*stranger);
    const std::string log = read_file(env.home / ".local/state/com.kestrel-forge.skeinpath/logs/launcher.log");
    EXPECT_TRUE(contains(log, "port " + std::to_string(*port) + " is held by a process that is not the engine's"))
        << log;
    EXPECT_FALSE(contains(log, "automatic restart")) << log;
}

// A second instance of the same user, started while the first one's engine
// is slower than the 30-second report, never hands its engine that port.
TEST_F(InstalledEngine, ASecondInstanceNeverTakesASlowEnginesPort) {
    const std::filesystem::path requests = env.root.path / "requests", gate = env.root.path / "gate";
    set_env("SP_STANDIN_REQUEST_LOG", text(requests));
    set_env("SP_STANDIN_READY_GATE", text(gate));
    os::Child first = start_launcher();
    ASSERT_TRUE(wait_until([&] { return engine_port_of(first) != 0; })) << read_file(log_file);
    os::Child second = start_launcher();
    // The second waits for the first one's launch to report, 30 s.
    ASSERT_TRUE(wait_until([&] { return engine_port_of(second) != 0; }, 90s));
    EXPECT_NE(engine_port_of(first), engine_port_of(second));
    write_file(gate, "");
    std::vector<int> engines[2];
    os::Child* launchers[2] = {&first, &second};
    EXPECT_TRUE(wait_until([&] {
        bool both = true;
        for (int i = 0; i < 2; ++i) {
            engines[i] = engines_started_by(launchers[i]->pid);
            both = both && engines[i].size() == 1 &&
                   contains(read_file(requests), std::to_string(engines[i][0]) + " /local\n");
        }
        return both;
    })) << read_file(requests);
    for (int i = 0; i < 2; ++i) terminate_launcher(*launchers[i], engines[i]);
}

// Two instances on a machine without the engine: the install lock lets one
// install while the other waits, then finds what the first installed.
TEST(Launcher, TwoStartedTogetherOnAFreshMachineInstallOnce) {
    SKIP_WITH_REAL_TOOLS();
    IsolatedEnv env;
    std::filesystem::copy_file(SP_STANDIN_UV, env.bin / "uv");
    const std::filesystem::path uv_log = env.root.path / "uv-log";
    set_env("SP_STANDIN_ENGINE", SP_STANDIN_ENGINE);
    set_env("SP_STANDIN_UV_LOG", text(uv_log));
    set_env("SP_STANDIN_UV_DELAY_MS", "1000");
    os::Child launchers[2] = {start_launcher(), start_launcher()};
    std::vector<int> engines[2];
    EXPECT_TRUE(wait_until(
        [&] {
            for (int i = 0; i < 2; ++i) engines[i] = engines_started_by(launchers[i].pid);
            return engines[0].size() == 1 && engines[1].size() == 1;
        },
        60s));
    int open = 0, started = 0;
    std::istringstream log(read_file(uv_log));
    for (std::string line; std::getline(log, line);) {
        open += line.starts_with("start ") ? 1 : -1;
        started += line.starts_with("start ");
        EXPECT_LE(open, 1) << "two installers ran at once:\n" << read_file(uv_log);
    }
    EXPECT_EQ(started, 1) << read_file(uv_log);
    for (int i = 0; i < 2; ++i) terminate_launcher(launchers[i], engines[i]);
}

// A package that carries uv (beside the program, or in the .deb's libexec
// folder) installs the engine with it: no uv installer is downloaded.
TEST(Launcher, AUvThePackageCarriesInstallsTheEngineWithoutADownload) {
    SKIP_WITH_REAL_TOOLS();
    struct Layout {
        const char* program;
        const char* uv;
    };
    for (const Layout& layout : {Layout{"app/skeinpath-desktop", "app/uv"},
                                 Layout{"usr/bin/skeinpath-desktop", "usr/libexec/skeinpath-desktop/uv"}}) {
        IsolatedEnv env;
        const std::filesystem::path program = env.root.path / layout.program, uv = env.root.path / layout.uv;
        for (const auto& dir : {program.parent_path(), uv.parent_path()}) std::filesystem::create_directories(dir);
        std::filesystem::copy_file(SP_LAUNCHER, program);
        std::filesystem::copy_file(SP_STANDIN_UV, uv);
        const std::filesystem::path uv_log = env.root.path / "uv-log";
        set_env("SP_STANDIN_ENGINE", SP_STANDIN_ENGINE);
        set_env("SP_STANDIN_UV_LOG", text(uv_log));
        os::Child launcher = start_launcher(text(program));
        std::vector<int> engines = wait_for_one_engine(launcher, 60s);
        EXPECT_EQ(engines.size(), 1u) << layout.uv;
        // The log is written behind the launcher's back; wait for the line.
        const auto log_file = env.home / ".local/state/com.kestrel-forge.skeinpath/logs/launcher.log";
        const std::string line = "] installer " + text(uv) + " tool install --force skeinpath==1.0.5\n";
        EXPECT_TRUE(wait_until([&] { return contains(read_file(log_file), line); })) << read_file(log_file);
        EXPECT_TRUE(contains(read_file(uv_log), "start skeinpath==1.0.5 ")) << layout.uv;
        terminate_launcher(launcher, engines);
    }
}

// Closed during a first install whose installer keeps writing: the installer
// does not die with the window (a pipe's reader gone), finishes on its own,
// and the next start waits for it instead of installing again.
TEST(Launcher, AnInstallerOutlivesTheClosedWindowAndTheNextStartWaitsForIt) {
    SKIP_WITH_REAL_TOOLS();
    IsolatedEnv env;
    std::filesystem::copy_file(SP_STANDIN_UV, env.bin / "uv");
    const std::filesystem::path uv_log = env.root.path / "uv-log";
    set_env("SP_STANDIN_ENGINE", SP_STANDIN_ENGINE);
    set_env("SP_STANDIN_UV_LOG", text(uv_log));
    set_env("SP_STANDIN_UV_PROGRESS", "60");
    set_env("SP_STANDIN_UV_LINE_DELAY_MS", "100");
    const auto log_file = env.home / ".local/state/com.kestrel-forge.skeinpath/logs/launcher.log";

    os::Child first = start_launcher();
    ASSERT_TRUE(wait_until([&] { return contains(read_file(uv_log), "start skeinpath==1.0.5"); }, 60s));
    terminate_launcher(first, {});
    std::filesystem::remove(log_file);
    os::Child second = start_launcher();
    const std::vector<int> engines = wait_for_one_engine(second, 60s);
    EXPECT_EQ(engines.size(), 1u);
    std::istringstream log(read_file(uv_log));
    std::vector<std::string> events;
    for (std::string line; std::getline(log, line);) events.push_back(line.substr(0, line.rfind(' ')));
    EXPECT_EQ(events, (std::vector<std::string>{"start skeinpath==1.0.5", "end skeinpath==1.0.5"}));
    EXPECT_TRUE(contains(read_file(log_file), "still running; waiting for it")) << read_file(log_file);
    terminate_launcher(second, engines);
}

// "重新安装引擎…" asks once; accepted, it stops the engine, has uv install
// the pinned version anew, and starts the new one.
TEST(Launcher, ReinstallFromTheMenuAsksThenInstallsThePinnedEngineAnew) {
    SKIP_WITH_REAL_TOOLS();
    IsolatedEnv env;
    install_engine_tool(env);
    std::filesystem::copy_file(SP_STANDIN_UV, env.bin / "uv");
    const std::filesystem::path uv_log = env.root.path / "uv-log";
    set_env("SP_STANDIN_ENGINE", SP_STANDIN_ENGINE);
    set_env("SP_STANDIN_UV_LOG", text(uv_log));
    os::Child launcher = start_launcher();
    const std::vector<int> before = wait_for_one_engine(launcher, 60s);
    ASSERT_EQ(before.size(), 1u);
    const std::string pid = std::to_string(launcher.pid);

    xdotool({"search", "--sync", "--onlyvisible", "--pid", pid, "--name", "^Tandor$"});
    const std::vector<std::string> shown = choose_from_engine_menu(launcher.pid, command_id_text(CommandId::Reinstall));
    std::optional<std::string> dialog;
    EXPECT_TRUE(wait_until([&] {
        for (const ShownWindow& window : shown_windows_of(launcher.pid))
            if (std::find(shown.begin(), shown.end(), window.id) == shown.end()) dialog = window.id;
        return dialog.has_value();
    }));
    EXPECT_TRUE(process_alive(before[0])) << "the engine stops only once the user agrees";
    EXPECT_EQ(read_file(uv_log), "");
    if (dialog) xdotool({"windowfocus", "--sync", *dialog, "key", "Return"});

    std::vector<int> after;
    EXPECT_TRUE(wait_until(
        [&] {
            after = engines_started_by(launcher.pid);
            return after.size() == 1 && after[0] != before[0];
        },
        60s));
    EXPECT_FALSE(process_alive(before[0]));
    std::istringstream log(read_file(uv_log));
    std::vector<std::string> events;
    for (std::string line; std::getline(log, line);) events.push_back(line.substr(0, line.rfind(' ')));
    EXPECT_EQ(events, (std::vector<std::string>{"reinstall skeinpath==1.0.5", "start skeinpath==1.0.5",
                                                "end skeinpath==1.0.5"}));
    terminate_launcher(launcher, after);
}

// A first start with umask 022, a mirror whose address holds a password,
// the diagnostics copied and the source chosen again from the menu: every
// folder the launcher made is its user's only (0700), every file it wrote
// too (0600), and the password reached the installer and nothing else.
TEST(Launcher, WhatItKeepsIsTheUsersAloneAndAMirrorsPasswordGoesOnlyToTheInstaller) {
    SKIP_WITH_REAL_TOOLS();
    IsolatedEnv env;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) unset_env(name);
    std::filesystem::copy_file(SP_STANDIN_UV, env.bin / "uv");
    set_env("SP_STANDIN_ENGINE", SP_STANDIN_ENGINE);
    const std::filesystem::path sources = env.root.path / "sources";
    set_env("SP_STANDIN_UV_SOURCES", text(sources));
    const std::string secret = "S3cretPassw0rd";
    const std::filesystem::path settings = env.home / ".config/com.kestrel-forge.skeinpath/settings.ini";
    write_file(settings, "source = mirror\nmirror_index = https://alice:" + secret + "@pypi.corp.example/simple\n");
    const mode_t umask_before = ::umask(022);
    os::Child launcher = start_launcher();
    ::umask(umask_before);
    EXPECT_TRUE(wait_until([&] { return contains(read_file(launcher_log(env)), "] engine ready after "); }, 60s))
        << read_file(launcher_log(env));
    xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(launcher.pid), "--name", "^Tandor$"});
    (void)choose_from_engine_menu(launcher.pid, command_id_text(CommandId::CopyDiagnostics));
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(launcher_logs(env) / "diagnostics.txt"); }));
    // Asked first, as the engine's page shows: the user agrees.
    const std::vector<std::string> before = choose_from_engine_menu(launcher.pid, command_id_text(CommandId::RetryMirror));
    std::optional<std::string> dialog;
    EXPECT_TRUE(wait_until([&] {
        for (const ShownWindow& window : shown_windows_of(launcher.pid))
            if (std::find(before.begin(), before.end(), window.id) == before.end()) dialog = window.id;
        return dialog.has_value();
    }));
    if (dialog) xdotool({"windowfocus", "--sync", *dialog, "key", "Return"});
    EXPECT_TRUE(wait_until([&] { return contains(read_file(launcher_log(env)), "] install source set to mirror"); }));
    EXPECT_TRUE(wait_until([&] { return engines_started_by(launcher.pid).size() == 1; }, 60s));
    terminate_launcher(launcher, engines_started_by(launcher.pid));

    EXPECT_TRUE(contains(read_file(sources), "index=https://alice:" + secret + "@pypi.corp.example/simple"))
        << read_file(sources);
    EXPECT_TRUE(contains(read_file(launcher_log(env)), "UV_INDEX_URL=https://***@pypi.corp.example/simple"))
        << read_file(launcher_log(env));
    const std::string id = "com.kestrel-forge.skeinpath";
    const std::filesystem::path ours[] = {env.home / ".local/share" / id, env.home / ".local/state" / id,
                                          env.home / ".config" / id, env.home / ".cache" / id};
    std::vector<std::string> written;
    for (const auto& top : ours) {
        ASSERT_TRUE(std::filesystem::is_directory(top)) << top;
        auto mode = [](const std::filesystem::path& p) { return std::filesystem::status(p).permissions() & std::filesystem::perms::all; };
        EXPECT_EQ(mode(top), std::filesystem::perms::owner_all) << top;
        for (auto it = std::filesystem::recursive_directory_iterator(top); it != std::filesystem::recursive_directory_iterator(); ++it) {
            const auto& path = it->path();
            if (it->is_directory()) {
                EXPECT_EQ(mode(path), std::filesystem::perms::owner_all) << path;
                // The web view's own files sit in its folders, which are ours.
                if (path.filename() == "webview") it.disable_recursion_pending();
                continue;
            }
            written.push_back(text(path.lexically_relative(env.home)));
            EXPECT_EQ(mode(path), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) << path;
            // The user's settings keep it for the installers; nothing else does.
            if (path != settings) {
                EXPECT_FALSE(contains(read_file(path), secret)) << path;
            }
        }
    }
    for (const char* file : {".local/share/com.kestrel-forge.skeinpath/engine-port",
                             ".local/share/com.kestrel-forge.skeinpath/launch.lock",
                             ".local/share/com.kestrel-forge.skeinpath/install.lock",
                             ".local/share/com.kestrel-forge.skeinpath/engine-ports.lock",
                             ".local/share/com.kestrel-forge.skeinpath/help-check",
                             ".local/share/com.kestrel-forge.skeinpath/installer/running.lock",
                             ".local/state/com.kestrel-forge.skeinpath/window-place",
                             ".local/state/com.kestrel-forge.skeinpath/logs/launcher.log",
                             ".local/state/com.kestrel-forge.skeinpath/logs/install.log",
                             ".local/state/com.kestrel-forge.skeinpath/logs/engine.log",
                             ".local/state/com.kestrel-forge.skeinpath/logs/logs.lock",
                             ".local/state/com.kestrel-forge.skeinpath/logs/diagnostics.txt",
                             ".config/com.kestrel-forge.skeinpath/settings.ini"})
        EXPECT_NE(std::find(written.begin(), written.end(), file), written.end()) << file << " was not written";
    EXPECT_TRUE(contains(read_file(settings), "mirror_index = https://alice:" + secret + "@pypi.corp.example/simple"))
        << "the user's own line is kept";
}

// Started from a terminal, the engine can read it (a prompt, a debugger's)
// instead of being stopped there as a background group, and a Ctrl+C in the
// terminal still ends the launcher with its engine.
TEST(Launcher, AnEngineStartedFromATerminalCanReadIt) {
    SKIP_WITH_REAL_TOOLS();
    IsolatedEnv env;
    set_env("PATH", std::string(SP_DEMO_BIN) + ":/usr/bin:/bin");
    set_env("SKEINPATH_ENGINE_REPO", SP_DEMO_CHECKOUT);
    set_env("SP_STANDIN_OUTLIVE_PARENT", "1");
    const auto line_file = env.root.path / "line";
    set_env("SP_STANDIN_READ_LINE", text(line_file));
    const auto log_file = env.home / ".local/state/com.kestrel-forge.skeinpath/logs/launcher.log";

    int terminal = -1;
    const pid_t launcher = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (launcher == 0) {
        ::execl(SP_LAUNCHER, SP_LAUNCHER, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(launcher, 0);
    // What the launcher writes there is read away, so it never waits on a
    // full terminal; the reading ends once nothing holds the terminal open.
    std::thread reader([terminal] {
        char buffer[4096];
        while (::read(terminal, buffer, sizeof buffer) > 0) {
        }
    });
    EXPECT_TRUE(wait_until([&] { return contains(read_file(log_file), "] engine ready after "); }))
        << read_file(log_file);
    std::vector<int> engines = engines_started_by(launcher);
    EXPECT_EQ(engines.size(), 1u);
    const std::string typed = "typed in the terminal\n";
    EXPECT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_TRUE(wait_until([&] { return read_file(line_file) == "typed in the terminal"; }));

    EXPECT_EQ(::write(terminal, "\x03", 1), 1);  // Ctrl+C
    int status = 0;
    EXPECT_EQ(::waitpid(launcher, &status, 0), launcher);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int engine : engines) {
        EXPECT_TRUE(wait_until([&] { return !process_alive(engine); })) << "engine " << engine << " left running";
        end_process(engine);
    }
    reader.join();
    ::close(terminal);
}

}  // namespace
}  // namespace sp
