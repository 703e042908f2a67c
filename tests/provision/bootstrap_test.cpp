// The whole start-up decision with stand-ins: checkout, installed engine,
// first installation and upgrade, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <sstream>

#include "launch_support.hpp"
#include "main/engine_commands.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/text.hpp"
#include "provision/checks.hpp"

namespace sp {
namespace {

using namespace test;
namespace fs = std::filesystem;

class Bootstrap : public ::testing::Test {
protected:
    IsolatedEnv env;
    AppHandle app = test_app(env);
    RecordedWindow window = recording_window();
    ProvisionSettings settings = test_settings();
    fs::path uv_log = env.root.path / "uv-log.txt";

    static ProvisionSettings test_settings() {
        ProvisionSettings settings = test_provision_settings();
        settings.uv_installer_urls = {SP_INSTALLER_FIXTURE_URL};
        settings.uv_installer_sha256 = SP_INSTALLER_FIXTURE_SHA256;
        settings.manual_install_url = "https://example.test/install.sh";
        settings.installer_poll = 50ms;
        settings.installer_relay = os::path_from_utf8(SP_LAUNCHER);
        return settings;
    }

    void SetUp() override {
        set_env("SP_STANDIN_UV_SOURCE", SP_STANDIN_UV);
        set_env("SP_STANDIN_ENGINE", SP_STANDIN_ENGINE);
        set_env("SP_STANDIN_UV_LOG", text(uv_log));
        app->bootstrap = [this](const WindowHandle& w, const AppHandle& a, const StartIntent&) {
            bootstrap_engine(w, a, settings);
        };
    }

    fs::path tool_dir() { return engine_tool_dir(env); }
    fs::path tool_engine() { return engine_tool_exe(env); }
    void install_tool(std::optional<std::string> version) { install_engine_tool(env, std::move(version)); }

    void put_uv_on_path() { fs::copy_file(SP_STANDIN_UV, env.bin / exe("uv")); }

    fs::path engine_launched() { return std::get<Installed>(*app->engine.launch).exe; }

    std::unique_ptr<Background> start() {
        return std::make_unique<Background>(app, [this] { app->bootstrap(window.handle, app, StartIntent{}); });
    }

    // The progress messages shown, in order, without repeats.
    std::vector<std::string> messages() {
        std::lock_guard lock(window.record->mutex);
        std::vector<std::string> out;
        const std::string marker = "m.textContent='";
        for (const auto& script : window.record->scripts) {
            auto at = script.find(marker);
            if (at == std::string::npos || script.starts_with("(function")) continue;
            std::string text = script.substr(at + marker.size());
            text = text.substr(0, text.find("\\n"));  // the source and the lines follow
            if (out.empty() || out.back() != text) out.push_back(text);
        }
        return out;
    }

    std::optional<std::string> failure_screen() {
        return wait_for_script(*window.record, [](const std::string& s) {
            return contains(s, "m.innerHTML='");
        });
    }

    int installs_started() {
        std::istringstream log(read_file(uv_log));
        int count = 0;
        for (std::string line; std::getline(log, line);) count += line.starts_with("start ");
        return count;
    }
};

// Commands given while the first start still installs (the user clicking
// "重试" or choosing a source) each ask for a start from scratch: one
// chooses at a time, a newer one replaces one still choosing, and in the
// end one engine is launched, once.
// The choice between the engine found and an install, and the reason the
// log gives.
TEST(DecideInstall, AnEngineIsUsedOnlyWhenWholeCapableAndNotOlderThanThePin) {
    const DesktopModeAnswer capable{true, false}, incapable{false, false}, slow{false, true};
    const std::string exe = "/h/.local/bin/tandor", pin(ENGINE_PIN);
    struct Case {
        FoundEngine found;
        bool reinstall;
        InstallDecision decision;
    };
    const std::vector<Case> cases = {
        {{exe, pin, false, capable}, false, {true, ""}},
        {{exe, "99.0.0", false, capable}, false, {true, ""}},
        {{exe, std::nullopt, false, capable}, false, {true, ""}},
        {{exe, "0.3.0", false, capable}, false, {false, exe + " is version 0.3.0, older than " + pin}},
        {{exe, pin, false, incapable}, false, {false, exe + " has no desktop mode"}},
        {{exe, pin, false, slow}, false, {false, "the help of " + exe + " did not end within 5 s"}},
        {{exe, pin, true, {}}, false, {false, "the last install of " + exe + " did not finish"}},
        {{exe, pin, false, capable}, true, {false, "the user asked for the engine to be installed anew"}},
        {{std::nullopt, std::nullopt, false, {}}, false, {false, "no engine found"}},
    };
    for (const Case& c : cases) {
        const InstallDecision decision = decide_install(c.found, c.reinstall, std::chrono::seconds(5));
        EXPECT_EQ(decision.use, c.decision.use) << c.decision.why;
        EXPECT_EQ(decision.why, c.decision.why);
    }
}

TEST_F(Bootstrap, CommandsDuringTheFirstStartRunOneStart) {
    put_uv_on_path();
    set_env("SP_STANDIN_UV_DELAY_MS", "1500");
    set_env("SP_STANDIN_RECORD", text(env.root.path / "spawned"));
    app->logs = open_logs(env.root.path / "logs");
    auto first = start();
    ASSERT_TRUE(wait_until([&] { return contains(read_file(uv_log), "start skeinpath==1.0.5"); }));
    std::vector<std::unique_ptr<Background>> commands;
    for (int i = 0; i < 3; ++i)
        commands.push_back(std::make_unique<Background>(app, [this] { upgrade_command(window.handle, app); }));
    ASSERT_TRUE(wait_for_navigation(*window.record, 60s));
    // The starts replaced say so, and launched nothing.
    EXPECT_TRUE(wait_until([&] {
        flush_logs(*app->logs, LOG_FLUSH_UI_LIMIT);
        std::size_t replaced = 0;
        for (const auto& line : lines_of(env.root.path / "logs/launcher.log"))
            replaced += contains(line, "] a newer start replaces this one");
        return replaced == 3;
    })) << read_file(env.root.path / "logs/launcher.log");
    std::size_t spawns = 0;
    for (const auto& line : lines_of(env.root.path / "spawned")) spawns += line.starts_with("args=web --port ");
    EXPECT_EQ(spawns, 1u) << read_file(env.root.path / "spawned");
    EXPECT_EQ(engines_of_this_process().size(), 1u);
    std::size_t installs = 0;
    for (const auto& line : lines_of(uv_log)) installs += line.starts_with("start ");
    EXPECT_EQ(installs, 1u) << read_file(uv_log);
}

TEST_F(Bootstrap, ACheckoutIsRunThroughUvWithItsCanonicalPath) {
    fs::create_directories(env.root.path / "repo");
    write_file(env.root.path / "repo/pyproject.toml", "");
    // Through a link where the system makes one, else through "..".
    fs::path given = env.root.path / "link";
    std::error_code no_links;
    fs::create_directory_symlink(env.root.path / "repo", given, no_links);
    if (no_links) given = env.root.path / "repo/../repo";
    set_env("SKEINPATH_ENGINE_REPO", text(given));
    set_env("SP_STANDIN_RECORD", text(env.root.path / "record"));
    auto run = start();
    ASSERT_TRUE(wait_for_navigation(*window.record));
    EXPECT_TRUE(contains(read_file(env.root.path / "record"),
                         "cwd=" + text(env.root.path / "repo") + "\n"));
    EXPECT_TRUE(messages().empty());
}

TEST_F(Bootstrap, CheckoutVariableFallsThroughSilently) {
    fs::create_directories(env.root.path / "plain");
    fs::create_directories(env.root.path / "marked");
    std::error_code no_links;
    fs::create_directory_symlink(env.root.path / "nowhere", env.root.path / "marked/pyproject.toml",
                                 no_links);
    if (no_links) fs::create_directory(env.root.path / "marked/pyproject.toml");
    auto lookup = [](std::string value) {
        return [value](std::string_view) { return std::optional<std::string>(value); };
    };
    EXPECT_FALSE(checkout_from_env(lookup(text(env.root.path / "plain"))));
    EXPECT_FALSE(checkout_from_env(lookup(text(env.root.path / "missing"))));
    EXPECT_FALSE(checkout_from_env(lookup("")));
    EXPECT_FALSE(checkout_from_env([](std::string_view) { return std::optional<std::string>(); }));
    // Any kind of entry counts as the marker: a dangling link, a directory.
    EXPECT_EQ(checkout_from_env(lookup(text(env.root.path / "marked/."))),
              env.root.path / "marked");
}

TEST_F(Bootstrap, ACapableInstalledEngineIsLaunchedWhenNotOlderThanThePin) {
    for (std::optional<std::string> version : {std::optional<std::string>("1.0.5"),
                                               std::optional<std::string>("1.1"),
                                               std::optional<std::string>()}) {
        fs::remove_all(tool_dir());
        install_tool(version);
        window.record->scripts.clear();
        auto run = start();
        ASSERT_TRUE(wait_for_navigation(*window.record)) << version.value_or("none");
        run->finish();
        EXPECT_TRUE(messages().empty());
        EXPECT_EQ(installs_started(), 0);
        ASSERT_TRUE(app->engine.launch);
        EXPECT_TRUE(same_path(engine_launched(), tool_engine())) << text(engine_launched());
    }
}

TEST_F(Bootstrap, AnOlderEngineIsUpgradedToThePin) {
    for (std::string version : {"1.0.4", "0.9.12", ""}) {
        fs::remove_all(tool_dir());
        install_tool(version);
        put_uv_on_path();
        window.record->scripts.clear();
        auto run = start();
        ASSERT_TRUE(wait_for_navigation(*window.record)) << version;
        run->finish();
        EXPECT_EQ(messages(), (std::vector<std::string>{
                                  "检测到旧版引擎,正在升级 Tandor 引擎…",
                                  "首次启动:正在安装 Tandor 引擎 v1.0.5(约 1-3 分钟,需要联网)…",
                                  "引擎就绪,正在启动…"}))
            << version;
        EXPECT_EQ(read_installed_version(test_layout()), "1.0.5");
        fs::remove(env.bin / exe("uv"));
    }
}

// Users move uv's tools off a full system drive with uv's own setting: uv
// installs the engine there, and that is where the launcher looks, first
// after the install and then without one.
TEST_F(Bootstrap, UvsOwnToolFolderSettingIsWhereTheEngineIsInstalledAndFound) {
    const fs::path tools = env.root.path / "other-drive" / "tools";
    set_env("UV_TOOL_DIR", text(tools));
    const fs::path engine = tools / "skeinpath" / test_layout().scripts_dir / exe("tandor");
    put_uv_on_path();
    for (int installs : {1, 1}) {
        window.record->scripts.clear();
        auto run = start();
        ASSERT_TRUE(wait_for_navigation(*window.record));
        run->finish();
        EXPECT_EQ(installs_started(), installs);
        EXPECT_TRUE(same_path(engine_launched(), engine)) << text(engine_launched());
        EXPECT_FALSE(fs::exists(tool_engine()));
    }
}

// An install cut short (the launcher killed, the machine off) can leave a
// folder that looks complete but lacks a part: its mark makes the next start
// install again, a failed install keeps the mark (and the engine, which
// still answers), and a good one clears it.
TEST_F(Bootstrap, AnInstallCutShortIsDoneAgainAtTheNextStart) {
    install_tool("1.0.5");
    put_uv_on_path();
    const fs::path mark = *app->data_dir / INSTALL_UNFINISHED_FILE;
    write_file(mark, "");
    set_env("SP_STANDIN_UV_FAIL", "all");
    auto failing = start();
    ASSERT_TRUE(wait_for_navigation(*window.record));
    failing->finish();
    EXPECT_EQ(installs_started(), 2);  // the pinned version, then the newest
    EXPECT_TRUE(fs::exists(mark));

    unset_env("SP_STANDIN_UV_FAIL");
    window.record->scripts.clear();
    auto run = start();
    ASSERT_TRUE(wait_for_navigation(*window.record));
    run->finish();
    EXPECT_EQ(installs_started(), 3);
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_TRUE(same_path(engine_launched(), tool_engine())) << text(engine_launched());
}

TEST_F(Bootstrap, AnEngineOnPathThatFailsTheProbeIsUpgraded) {
    fs::copy_file(SP_STANDIN_ENGINE, env.bin / exe("tandor"));
    write_file(env.bin / "standin-help", "no-flag");
    put_uv_on_path();
    auto run = start();
    ASSERT_TRUE(wait_for_navigation(*window.record));
    EXPECT_EQ(messages().front(), "检测到旧版引擎,正在升级 Tandor 引擎…");
    EXPECT_TRUE(same_path(engine_launched(), tool_engine())) << text(engine_launched());
}

// The desktop-mode check costs an engine start; a "yes" is kept for the
// engine it was given by, and only for that one.
TEST_F(Bootstrap, TheHelpCheckRunsOncePerEngineAndAfterEveryInstall) {
    const fs::path starts = env.root.path / "starts";
    set_env("SP_STANDIN_STARTS", text(starts));
    auto launch = [&] {
        fs::remove(starts);
        window.record->scripts.clear();
        auto run = start();
        // The engine's page or the failure screen ends each start.
        EXPECT_TRUE(wait_for_script(*window.record, [](const std::string& s) {
            return s.starts_with(NAVIGATION_SCRIPT_HEAD) || contains(s, "m.innerHTML='");
        }));
        run->finish();
        return read_file(starts);
    };
    install_tool("1.0.5");
    EXPECT_EQ(launch(), "help\nserve\n");
    EXPECT_EQ(launch(), "serve\n") << "an unchanged engine is checked again";

    // Replaced, even by the same bytes: checked again.
    fs::remove(tool_engine());
    fs::copy_file(SP_STANDIN_ENGINE, tool_engine());
    EXPECT_EQ(launch(), "help\nserve\n");

    // A "no" is never kept. With the upgrade failing, the next start installs
    // again without asking (the install did not finish), and asks only once
    // that failed, whether the engine can still be kept; without that mark,
    // it asks first.
    fs::remove(tool_engine());
    fs::copy_file(SP_STANDIN_ENGINE, tool_engine());
    write_file(tool_engine().parent_path() / "standin-help", "no-flag");
    put_uv_on_path();
    set_env("SP_STANDIN_UV_FAIL", "all");
    EXPECT_EQ(launch(), "help\n");
    EXPECT_EQ(launch(), "help\n");
    EXPECT_EQ(installs_started(), 4);
    fs::remove(*app->data_dir / INSTALL_UNFINISHED_FILE);
    EXPECT_EQ(launch(), "help\n");

    // What an install leaves is checked although its key was never seen.
    unset_env("SP_STANDIN_UV_FAIL");
    EXPECT_EQ(launch(), "help\nserve\n");
    EXPECT_EQ(launch(), "serve\n");
}

// uv's installer is a shell script run by sh on POSIX and a PowerShell script
// on Windows, where Wine has no PowerShell to run it.
#ifndef _WIN32

TEST_F(Bootstrap, FirstStartInstallsUvThroughTheCheckedInstallerThenTheEngine) {
    // The digest may be written in either case.
    for (char& c : settings.uv_installer_sha256) c = static_cast<char>(std::toupper(c));
    auto run = start();
    ASSERT_TRUE(wait_for_navigation(*window.record));
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "首次启动:正在安装 Tandor 引擎…",
                              "首次启动:正在安装 uv(约 30 秒,需要联网)…",
                              "首次启动:正在安装 Tandor 引擎 v1.0.5(约 1-3 分钟,需要联网)…",
                              "引擎就绪,正在启动…"}));
    EXPECT_TRUE(fs::exists(env.home / ".local/bin/uv"));
    EXPECT_EQ(read_installed_version(test_layout()), "1.0.5");
    // The installers' output reached the progress report.
    EXPECT_TRUE(wait_for_script(*window.record, [](const std::string& s) {
        return contains(s, "installed uv to ") && contains(s, "textContent");
    }, 0ms));
}

// The temporary folders hold a space and Chinese letters, which a URL spells
// percent-encoded.
std::string file_url(const fs::path& path) {
    std::string url = "file://";
    for (unsigned char c : text(path)) {
        if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
            url += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    return url;
}

// The script comes from the first address whose download has the pinned
// digest; an address that fails or gives anything else is passed over, and
// nothing runs when none gives the pinned script.
TEST_F(Bootstrap, OnlyThePinnedScriptRunsWhicheverAddressGivesIt) {
    // A script that must never run: it would install uv like the real one.
    const std::string fixture = std::string(SP_INSTALLER_FIXTURE_URL).substr(7);
    fs::path hostile = env.root.path / "hostile.sh";
    write_file(hostile, read_file(fixture) + "# not the pinned script\n");
    const std::string good = SP_INSTALLER_FIXTURE_SHA256;
    const std::string missing = file_url(env.root.path / "missing.sh");
    auto said = [&](const std::string& part) {
        return wait_for_script(*window.record, [&](const std::string& s) {
            return contains(s, "textContent") && contains(s, "uv installer: " + part);
        }, 0ms).has_value();
    };

    settings.uv_installer_urls = {file_url(hostile)};
    start()->finish();
    auto screen = failure_screen();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(contains(*screen, "m.innerHTML='uv 安装失败(安装需要联网):安装进程退出:exit code: 1<pre")) << *screen;
    EXPECT_TRUE(said("checksum mismatch (expected " + good + ", got "));
    EXPECT_TRUE(said("no address gave the pinned script; nothing was run"));
    EXPECT_FALSE(fs::exists(env.home / ".local/bin/uv"));

    settings.uv_installer_urls = {missing, file_url(hostile), SP_INSTALLER_FIXTURE_URL};
    window.record->scripts.clear();
    auto run = start();
    ASSERT_TRUE(wait_for_navigation(*window.record));
    run->finish();
    EXPECT_TRUE(said(missing + " could not be downloaded"));
    EXPECT_TRUE(said("checksum mismatch (expected " + good + ", got "));
    EXPECT_TRUE(fs::exists(env.home / ".local/bin/uv"));
}

// A build whose digest setting is no digest says so in plain words and runs
// no installer at all.
TEST_F(Bootstrap, WithoutAPinnedDigestNoInstallerRuns) {
    const std::string good = SP_INSTALLER_FIXTURE_SHA256;
    const std::string fixture = std::string(SP_INSTALLER_FIXTURE_URL).substr(7);
    for (const std::string& digest : {std::string(), good.substr(0, 63), good + "0", std::string(63, 'a') + "g",
                                      good + "  " + fixture + "\n", good + "\n"}) {
        settings.uv_installer_sha256 = digest;
        window.record->scripts.clear();
        start()->finish();
        auto screen = failure_screen();
        ASSERT_TRUE(screen) << digest;
        EXPECT_TRUE(contains(*screen, "m.innerHTML='这个版本没有配置 uv 安装脚本的校验值")) << *screen;
        EXPECT_FALSE(fs::exists(env.home / ".local/bin/uv")) << digest;
    }
    EXPECT_FALSE(app->engine.launch);
}

TEST_F(Bootstrap, WithoutCurlTheInstallerSaysWhy) {
    // The installer's other tools are there; curl is not.
    for (const char* tool : {"sh", "mktemp", "sha256sum", "rm"}) {
        for (const char* dir : {"/usr/bin", "/bin"}) {
            if (fs::exists(os::path_from_utf8(dir) / tool)) {
                fs::create_symlink(os::path_from_utf8(dir) / tool, env.bin / tool);
                break;
            }
        }
    }
    set_env("PATH", text(env.bin));
    start()->finish();
    auto screen = failure_screen();
    ASSERT_TRUE(screen);
    // The installer's own reason stays on the failure screen.
    EXPECT_TRUE(contains(*screen, "m.innerHTML='uv 安装失败(安装需要联网):安装进程退出:exit code: 1<pre"))
        << *screen;
    EXPECT_TRUE(contains(*screen, ">uv installer: curl is not installed</pre>")) << *screen;
    EXPECT_TRUE(wait_for_script(*window.record, [&](const std::string& s) {
        return contains(s, "textContent") && contains(s, "uv installer: curl is not installed");
    }, 0ms));
}

#endif

TEST_F(Bootstrap, APinnedFailureFallsBackToTheNewest) {
    put_uv_on_path();
    set_env("SP_STANDIN_UV_FAIL", "pinned");
    auto run = start();
    ASSERT_TRUE(wait_for_navigation(*window.record));
    auto shown = messages();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "钉版安装失败,改装最新版 Tandor 引擎…"), shown.end());
    EXPECT_EQ(read_installed_version(test_layout()), "1.0.6");
}

TEST_F(Bootstrap, InstallationFailuresEndOnTheFailureScreen) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        std::string text;
        bool hangs = false;
    };
    const Case cases[] = {
        // Both installs fail: the report carries the newest's failure, the second.
        {{{"SP_STANDIN_UV_FAIL", "all"}, {"SP_STANDIN_UV_PINNED_EXIT_CODE", "5"}, {"SP_STANDIN_UV_EXIT_CODE", "3"}},
         "引擎安装失败(安装需要联网):安装进程退出:exit code: 3"},
        {{{"SP_STANDIN_UV_NO_LAYOUT", "1"}, {"SP_STANDIN_UV_NON_UTF8", "1"}},
         "安装完成但未找到 tandor"},
        // The time-out reports the limit it met.
        {{{"SP_STANDIN_UV_HANG", "1"}}, "引擎安装失败(安装需要联网):安装超时(1 秒)", true},
        {{{"SP_STANDIN_HELP", "caps"}}, "安装后的引擎仍不支持桌面模式(需 ≥ v0.3.0)"},
    };
    put_uv_on_path();
    for (const auto& c : cases) {
        // Only the hanging installer meets the short bound; a slow machine
        // must not turn the others into time-outs.
        settings.installer_limit = c.hangs ? 1s : 120s;
        for (const auto& [name, value] : c.env) set_env(name, value);
        window.record->scripts.clear();
        start()->finish();
        auto screen = failure_screen();
        ASSERT_TRUE(screen) << c.text;
        // The message, then the installer's last lines or the manual install.
        EXPECT_TRUE(contains(*screen, "m.innerHTML='" + c.text + "<")) << *screen;
        EXPECT_TRUE(contains(*screen, std::string(test_layout().manual_install_before) +
                                          "https://example.test/install.sh" +
                                          std::string(test_layout().manual_install_after)));
        for (const auto& [name, value] : c.env) unset_env(name);
        fs::remove_all(tool_dir());
    }
    EXPECT_FALSE(app->engine.launch);
}

// Too little room where uv puts the engine: said before any install starts
// (with the folder and what is free), and an install that runs out of it
// says so instead of an exit code and a network hint.
TEST_F(Bootstrap, TooLittleRoomWhereTheEngineGoesIsSaidPlainly) {
    put_uv_on_path();
    std::string folder;  // as the page's script spells it
    for (char c : text(tool_dir().make_preferred())) folder += c == '\\' ? std::string("\\\\") : std::string(1, c);
    settings.free_space_floor = std::numeric_limits<std::uintmax_t>::max();
    start()->finish();
    auto screen = failure_screen();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(contains(*screen, "m.innerHTML='磁盘空间不足：" + folder + " 所在的磁盘只剩 ")) << *screen;
    EXPECT_EQ(installs_started(), 0);

    settings.free_space_floor = 0;
    set_env("SP_STANDIN_UV_FAIL", "disk-full");
    window.record->scripts.clear();
    start()->finish();
    screen = failure_screen();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(contains(*screen, "m.innerHTML='安装时磁盘空间用完了：" + folder + " 所在的磁盘只剩 ")) << *screen;
    EXPECT_FALSE(contains(*screen, "安装需要联网")) << *screen;
    EXPECT_TRUE(contains(*screen, "tandor://choose-install-folder")) << *screen;
    EXPECT_FALSE(app->engine.launch);
}

// A settings file naming a folder that cannot take the install: the screen
// names it and offers another, and nothing is installed anywhere else.
TEST_F(Bootstrap, AnInstallFolderThatCannotBeUsedIsSaidWithTheWayToAnother) {
    put_uv_on_path();
    write_file(*app->settings_file, "install_folder = tandor\n");
    start()->finish();
    auto screen = failure_screen();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(contains(*screen, "m.innerHTML='安装位置必须是完整路径")) << *screen;
    EXPECT_TRUE(contains(*screen, "tandor://choose-install-folder")) << *screen;
    EXPECT_EQ(installs_started(), 0);
    EXPECT_FALSE(app->engine.launch);
}

// Installed 1.0.4, pinned 1.0.5, and the upgrade cannot be done: the
// working engine runs, with a notice over its page, instead of a failure
// screen and nothing.
TEST_F(Bootstrap, AFailedUpgradeKeepsTheWorkingEngine) {
    struct Case {
        const char* name;
        std::function<void()> break_install;
    };
    const Case cases[] = {
        {"the engine's installer fails", [] { set_env("SP_STANDIN_UV_FAIL", "all"); }},
        {"too little room to begin", [this] { settings.free_space_floor = std::numeric_limits<std::uintmax_t>::max(); }},
    };
    app->logs = open_logs(env.root.path / "logs");
    ASSERT_TRUE(app->logs);
    for (const Case& c : cases) {
        fs::remove_all(tool_dir());
        install_tool("1.0.4");
        put_uv_on_path();
        c.break_install();
        window.record->scripts.clear();
        auto run = start();
        ASSERT_TRUE(wait_for_navigation(*window.record)) << c.name;
        auto notice = wait_for_script(*window.record, [](const std::string& s) { return contains(s, "tdr-notice"); });
        run->finish();
        ASSERT_TRUE(notice) << c.name;
        EXPECT_TRUE(contains(*notice, "引擎升级失败,继续使用已安装的 v1.0.4")) << *notice;
        EXPECT_TRUE(contains(*notice, "tandor://upgrade")) << *notice;
        EXPECT_FALSE(wait_for_script(*window.record, [](const std::string& s) { return contains(s, "m.innerHTML='"); },
                                     0ms))
            << c.name;
        EXPECT_TRUE(same_path(engine_launched(), tool_engine())) << c.name;
        EXPECT_EQ(read_installed_version(test_layout()), "1.0.4") << c.name;
        unset_env("SP_STANDIN_UV_FAIL");
        settings.free_space_floor = 0;
        fs::remove(env.bin / exe("uv"));
    }
    flush_logs(*app->logs);
    const std::string log = read_file(env.root.path / "logs" / "launcher.log");
    EXPECT_TRUE(contains(log, "] keeping the installed engine ")) << log;
    EXPECT_TRUE(contains(log, "tandor" + std::string(os::native().exe_suffix) + ", version 1.0.4\n")) << log;
}

TEST_F(Bootstrap, TwoRunsAtOnceNeverInstallTogether) {
    put_uv_on_path();
    set_env("SP_STANDIN_UV_DELAY_MS", "300");
    auto second_window = recording_window();
    auto first = start();
    auto second = std::make_unique<Background>(
        app, [&] { bootstrap_engine(second_window.handle, app, settings); });
    // Both runs launch; the later launch owns the one engine that stays. A
    // loaded machine may take its time.
    ASSERT_TRUE(wait_until([&] {
        return wait_for_navigation(*window.record, 0ms) || wait_for_navigation(*second_window.record, 0ms);
    }, 60s));
    std::istringstream log(read_file(uv_log));
    int open = 0;
    for (std::string line; std::getline(log, line);) {
        open += line.starts_with("start ") ? 1 : -1;
        EXPECT_LE(open, 1) << "two installers ran at once";
    }
    EXPECT_EQ(installs_started(), 1) << "the second run found the engine the first installed";
}

}  // namespace
}  // namespace sp
