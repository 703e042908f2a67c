// First start in the real window: live installer output, and the retry link.
#include <gtest/gtest.h>

#include <set>

#include "gui_support.hpp"
#include "launch_support.hpp"
#include "main/commands.hpp"
#include "platform/os/process.hpp"
#include "provision/install_relay.hpp"
#include "platform/shell.hpp"
#include "platform/shell_testing.hpp"
#include "provision/locate.hpp"

namespace sp {
namespace {

using namespace test;

ProvisionSettings fixture_settings() {
    ProvisionSettings settings = test_provision_settings();
    settings.uv_installer_urls = {SP_INSTALLER_FIXTURE_URL};
    settings.uv_installer_sha256 = SP_INSTALLER_FIXTURE_SHA256;
    settings.manual_install_url = "https://example.test/install.sh";
    settings.mirror_defaults = {"https://mirror.test/simple", "https://mirror.test/python", ""};
    return settings;
}

AppHandle installing_app(const IsolatedEnv& env, ProvisionSettings settings = fixture_settings()) {
    auto app = test_app(env);
    app->bootstrap = [settings](const WindowHandle& window, const AppHandle& app, const StartIntent& intent) {
        bootstrap_engine(window, app, settings, intent);
    };
    set_env("SP_STANDIN_UV_SOURCE", SP_STANDIN_UV);
    set_env("SP_STANDIN_ENGINE", SP_STANDIN_ENGINE);
    return app;
}

TEST(InstallProgress, ThePageShowsTheMessageAndTheNewestEightInstallerLines) {
    IsolatedEnv env;
    set_env("SP_STANDIN_UV_PROGRESS", "40");
    set_env("SP_STANDIN_UV_LINE_DELAY_MS", "60");
    auto app = installing_app(env);
    run_launcher(app, [&] {
        // The step, the message with its source, then exactly eight installer lines.
        const std::string check =
            "(() => { const m = document.getElementById('tdr-message').textContent.split('\\n');"
            " const l = document.getElementById('tdr-lines').textContent.split('\\n');"
            " return document.getElementById('tdr-step-name').textContent === '步骤 2/2:安装引擎'"
            " && m[0] === '首次启动:正在安装 Tandor 引擎 v1.0.5(约 1-3 分钟,需要联网)…'"
            " && m[1] === '安装来源：官方源' && m.length === 2 && l.length === 8"
            " && l.every(l => /^progress \\d+ of 40: skeinpath==1.0.5$/.test(l)); })()";
        EXPECT_EQ(wait_for_page_value(check, "true"), "true");
        std::string port;
        ASSERT_TRUE(wait_until([&] {
            port = read_file(*port_file_path(*app));
            return !port.empty();
        }));
        std::string local = "http://127.0.0.1:" + port + "/local";
        EXPECT_EQ(wait_for_page_value("location.href", local), local);
        ++app->engine.generation;
    });
}

TEST(InstallProgress, TheRetryLinkRunsTheWholeSequenceAgain) {
    IsolatedEnv env;
    auto control = env.root.path / "uv-control";
    write_file(control, "all");
    set_env("SP_STANDIN_UV_CONTROL", text(control));
    auto app = installing_app(env);
    run_launcher(app, [&] {
        const std::string link = "document.querySelector('.msg a') && "
                                 "document.querySelector('.msg a').textContent";
        EXPECT_EQ(wait_for_page_value(link, "重试"), "重试");
        // The failure with what the installer said last under it.
        EXPECT_EQ(page_value("document.querySelector('.msg').firstChild.textContent"),
                  "引擎安装失败(安装需要联网):安装进程退出:exit code: 2");
        EXPECT_EQ(page_value("document.querySelector('.msg pre').textContent.split('\\n').slice(-2).join('|')"),
                  "error: no network for skeinpath==1.0.5|error: no network for skeinpath");
        std::filesystem::remove(control);
        page_value("document.querySelector('.msg a').click(), 'clicked'");
        EXPECT_EQ(wait_for_page_value("location.protocol", "http:"), "http:");
        EXPECT_EQ(page_value("location.pathname"), "/local");
        ++app->engine.generation;
    });
}

// Where the public index cannot be reached: the failure screen's mirror link
// keeps the mirrors as the source, installs through them at once, and the
// next first start uses them without asking.
TEST(InstallProgress, TheMirrorLinkInstallsThroughTheMirrorsFromThenOn) {
    IsolatedEnv env;
    set_env("SP_STANDIN_UV_FAIL", "index-blocked");
    const auto sources = env.root.path / "uv-sources";
    set_env("SP_STANDIN_UV_SOURCES", text(sources));
    auto app = installing_app(env);
    run_launcher(app, [&] {
        const std::string links = "Array.from(document.querySelectorAll('.msg a')).map(a => a.textContent).join('|')";
        EXPECT_EQ(wait_for_page_value(links, "重试|复制诊断信息|使用国内镜像重试"), "重试|复制诊断信息|使用国内镜像重试");
        page_value("document.querySelector('.msg a[href=\"tandor://retry-mirror\"]').click(), 'clicked'");
        EXPECT_EQ(wait_for_page_value("location.pathname", "/local"), "/local");
        ++app->engine.generation;
    });
    EXPECT_EQ(read_file(sources), "skeinpath==1.0.5 index= python=\nskeinpath index= python=\n"
                                  "skeinpath==1.0.5 index=https://mirror.test/simple python=https://mirror.test/python\n");
    EXPECT_TRUE(contains(read_file(*app->settings_file), "\nsource = mirror\n")) << read_file(*app->settings_file);

    std::filesystem::remove_all(engine_tool_dir(env));
    std::filesystem::remove(sources);
    auto next = installing_app(env);
    run_launcher(next, [&] {
        EXPECT_EQ(wait_for_page_value("location.pathname", "/local"), "/local");
        ++next->engine.generation;
    });
    EXPECT_EQ(read_file(sources),
              "skeinpath==1.0.5 index=https://mirror.test/simple python=https://mirror.test/python\n");
}

// Installed 1.0.4, pinned 1.0.5, no way to upgrade: the old engine's pages
// carry the notice, through the page's own moves; its retry link runs the
// upgrade again from the start page, and its close link reaches the launcher.
TEST(InstallProgress, AFailedUpgradeLeavesTheOldEngineUnderANotice) {
    IsolatedEnv env;
    install_engine_tool(env, "1.0.4");
    auto control = env.root.path / "uv-control";
    write_file(control, "all");
    set_env("SP_STANDIN_UV_CONTROL", text(control));
    auto app = installing_app(env);
    app->logs = open_logs(env.root.path / "logs");
    ASSERT_TRUE(app->logs);
    auto log = [&] {
        flush_logs(*app->logs);
        return read_file(env.root.path / "logs" / "launcher.log");
    };
    auto count = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    run_launcher(app, [&] {
        const std::string shown =
            "(() => { const n = document.getElementById('tdr-notice');"
            " return location.pathname + ' ' + (n ? n.firstChild.textContent : 'none'); })()";
        EXPECT_EQ(wait_for_page_value(shown, "/local 引擎升级失败,继续使用已安装的 v1.0.4"),
                  "/local 引擎升级失败,继续使用已安装的 v1.0.4");
        page_value("location.assign('/runs?id=3#top'), 'moved'");
        EXPECT_EQ(wait_for_page_value(shown, "/runs 引擎升级失败,继续使用已安装的 v1.0.4"),
                  "/runs 引擎升级失败,继续使用已安装的 v1.0.4");

        EXPECT_EQ(page_value("document.querySelector('#tdr-notice a').textContent"), "重试");
        page_value("document.querySelector('#tdr-notice a').click(), 'clicked'");
        EXPECT_TRUE(wait_until([&] { return count(log(), "] keeping the installed engine ") == 2; })) << log();
        EXPECT_TRUE(contains(log(), "] user retry of the upgrade: carried out\n")) << log();
        EXPECT_EQ(wait_for_page_value(shown, "/local 引擎升级失败,继续使用已安装的 v1.0.4"),
                  "/local 引擎升级失败,继续使用已安装的 v1.0.4");

        page_value("document.querySelector('#tdr-notice a[title]').click(), 'closed'");
        EXPECT_EQ(page_value("String(document.getElementById('tdr-notice'))"), "null");
        EXPECT_TRUE(wait_until([&] { return contains(log(), "] link tandor://close-notice\n"); })) << log();
        ++app->engine.generation;
    });
}

// The failure screen, its link to retry, and no layer over it.
const std::string FAILURE_SHOWN =
    "!document.getElementById('tdr-ov') && !!document.querySelector('.msg a[href=\"tandor://restart\"]') && "
    "document.querySelector('.msg').firstChild.textContent";

// A retry from the failure screen, by its link or by Ctrl+R, starts afresh on
// the start page, where its progress and its own failure show: nothing
// covers them, and the retry of that one works too.
TEST(InstallProgress, ARetryThatFailsAgainShowsItsFailureOnTop) {
    IsolatedEnv env;
    auto control = env.root.path / "uv-control";
    write_file(control, "all");
    set_env("SP_STANDIN_UV_CONTROL", text(control));
    const auto uv_log = env.root.path / "uv-log";
    set_env("SP_STANDIN_UV_LOG", text(uv_log));
    auto app = installing_app(env);
    auto attempts = [&] {
        int n = 0;
        for (const auto& line : lines_of(uv_log)) n += line.starts_with("start skeinpath==1.0.5 ");
        return n;
    };
    const std::string failed = "引擎安装失败(安装需要联网):安装进程退出:exit code: 2";
    run_launcher(app, [&] {
        ASSERT_EQ(wait_for_page_value(FAILURE_SHOWN, failed), failed);
        for (int retry = 1; retry <= 2; ++retry) {
            page_value("window.spMark = 1, 'marked'");
            if (retry == 1)
                page_value("document.querySelector('.msg a[href=\"tandor://restart\"]').click(), 'clicked'");
            else
                xdotool({"search", "--sync", "--onlyvisible", "--name", "^Tandor$", "windowfocus", "--sync", "key",
                         "--clearmodifiers", "ctrl+r"});
            // The start page afresh, then the next failure on it.
            EXPECT_TRUE(wait_until([&] { return attempts() == retry + 1; })) << retry;
            EXPECT_EQ(wait_for_page_value("typeof window.spMark == 'undefined' && " + FAILURE_SHOWN, failed), failed)
                << page_value("document.body.innerText").value_or("") << " retry " << retry;
        }
        // The last retry succeeds.
        std::filesystem::remove(control);
        page_value("document.querySelector('.msg a[href=\"tandor://restart\"]').click(), 'clicked'");
        EXPECT_EQ(wait_for_page_value("location.pathname", "/local"), "/local");
        ++app->engine.generation;
    });
}

// The manual install is copied by its button, which then says so.
TEST(InstallProgress, TheManualCommandIsCopiedByItsButton) {
    IsolatedEnv env;
    set_env("SP_STANDIN_UV_FAIL", "all");
    auto app = installing_app(env);
    run_launcher(app, [&] {
        const std::string button = "document.querySelector('.msg button')";
        ASSERT_EQ(wait_for_page_value("!!" + button + " && " + button + ".textContent", "复制命令"), "复制命令");
        const std::string command = page_value("document.getElementById('tdr-cmd').textContent").value_or("");
        EXPECT_TRUE(command.ends_with("https://example.test/install.sh | sh")) << command;
        page_value(button + ".click(), 'clicked'");
        EXPECT_EQ(wait_for_page_value(button + ".textContent", "已复制"), "已复制");
        const std::filesystem::path clip = env.root.path / "clipboard";
        const std::string read_clip = "timeout 10 xclip -o -selection clipboard > '" + text(clip) + "' 2>/dev/null";
        EXPECT_TRUE(wait_until([&] { return std::system(read_clip.c_str()) == 0 && read_file(clip) == command; }))
            << read_file(clip);
    });
}

// "重新安装引擎…" where uv cannot install: the working engine stays, under a
// notice that says the reinstall failed, and its retry repeats the reinstall,
// of the pinned version only.
TEST(InstallProgress, AFailedReinstallSaysSoAndItsRetryReinstalls) {
    IsolatedEnv env;
    install_engine_tool(env, "1.0.5");
    std::filesystem::copy_file(SP_STANDIN_UV, env.bin / exe("uv"));
    const auto uv_log = env.root.path / "uv-log";
    set_env("SP_STANDIN_UV_LOG", text(uv_log));
    set_env("SP_STANDIN_UV_FAIL", "all");
    auto app = installing_app(env);
    auto reinstalls = [&] {
        int n = 0;
        for (const auto& line : lines_of(uv_log)) n += line.starts_with("reinstall skeinpath==1.0.5");
        return n;
    };
    run_launcher(app, [&] {
        ASSERT_EQ(wait_for_page_value("location.pathname", "/local"), "/local");
        const auto before = choose_from_engine_menu(os::current_pid(), command_id_text(CommandId::Reinstall));
        std::optional<std::string> dialog;
        EXPECT_TRUE(wait_until([&] {
            for (const ShownWindow& window : shown_windows_of(os::current_pid()))
                if (std::find(before.begin(), before.end(), window.id) == before.end()) dialog = window.id;
            return dialog.has_value();
        }));
        if (dialog) xdotool({"windowfocus", "--sync", *dialog, "key", "Return"});
        const std::string notice =
            "(() => { const n = document.getElementById('tdr-notice'); return n ? n.firstChild.textContent + '|' + "
            "n.querySelector('a').getAttribute('href') : 'none'; })()";
        const std::string said = "引擎重新安装失败,继续使用已安装的 v1.0.5|tandor://reinstall-again";
        EXPECT_EQ(wait_for_page_value(notice, said), said);
        EXPECT_EQ(reinstalls(), 1);
        page_value("document.querySelector('#tdr-notice a').click(), 'clicked'");
        EXPECT_TRUE(wait_until([&] { return reinstalls() == 2; })) << read_file(uv_log);
        EXPECT_EQ(wait_for_page_value(notice, said), said);
        ++app->engine.generation;
    });
    for (const auto& line : lines_of(uv_log)) EXPECT_FALSE(line.starts_with("start skeinpath ")) << "no other version";
}

// An earlier start's installer still running (its window was closed): this
// start shows its output as it comes, and its failure as this start's.
TEST(InstallProgress, AnEarlierStartsInstallIsShownLiveAndItsFailureIsShown) {
    IsolatedEnv env;
    ProvisionSettings settings = fixture_settings();
    settings.installer_relay = std::filesystem::path(SP_LAUNCHER);
    auto app = installing_app(env, settings);
    const InstallerRelay relay{SP_LAUNCHER, *app->data_dir / "installer", std::nullopt};
    std::filesystem::create_directories(relay.folder);
    os::Command installer;
    installer.program = SP_STANDIN_UV;
    installer.args = {"tool", "install", "--force", "skeinpath==1.0.5"};
    installer.env_overrides = {{"SP_STANDIN_UV_PROGRESS", "30"}, {"SP_STANDIN_UV_LINE_DELAY_MS", "100"},
                               {"SP_STANDIN_UV_FAIL", "all"}};
    auto started = test::spawn(relay_command(installer, relay, next_relay_run(relay), 60s, 50ms));
    ASSERT_TRUE(started) << started.error().text;
    ASSERT_TRUE(wait_until([&] { return relay_running(relay.folder); }));
    run_launcher(app, [&] {
        const std::string live =
            "(() => { const t = document.querySelector('.msg').textContent; return t.startsWith('上次启动的安装仍在进行') "
            "&& /progress \\d+ of 30/.test(t); })()";
        EXPECT_EQ(wait_for_page_value(live, "true"), "true") << page_value("document.body.innerText").value_or("");
        EXPECT_EQ(wait_for_page_value(FAILURE_SHOWN, "安装进程退出:exit code: 2"), "安装进程退出:exit code: 2");
        EXPECT_TRUE(contains(page_value("document.querySelector('.msg pre').textContent").value_or(""), "progress 30 of 30"));
    });
    (void)os::wait(*started);
}

// A disk that filled up: its screen offers another place. A folder that
// cannot take the install is refused by name and changes nothing; a good
// one is kept in the user's settings (their own lines and byte order mark
// with it), and the retry installs there, uv's tools, commands, Python
// builds and cache below it, and starts the engine from there.
TEST(InstallProgress, AFullDisksScreenInstallsIntoAnotherFolder) {
    IsolatedEnv env;
    const auto control = env.root.path / "uv-control";
    write_file(control, "disk-full");
    set_env("SP_STANDIN_UV_CONTROL", text(control));
    const auto sources = env.root.path / "uv-sources";
    set_env("SP_STANDIN_UV_SOURCES", text(sources));
    set_env("SP_STANDIN_RECORD", text(env.root.path / "spawned"));
    auto app = installing_app(env);
    const std::string users_lines = "\xEF\xBB\xBF# mine\r\nsource = official\r\n";
    write_file(*app->settings_file, users_lines);
    const std::filesystem::path big = env.root.path / "大盘" / "tandor";
    const std::string note = "(() => { const n = document.getElementById('tdr-note'); return n ? n.textContent : ''; })()";
    const std::string choose = "document.querySelector('.msg a[href=\"tandor://choose-install-folder\"]').click(), 'clicked'";
    run_launcher(app, [&] {
        const std::string links = "Array.from(document.querySelectorAll('.msg a')).map(a => a.textContent).join('|')";
        EXPECT_EQ(wait_for_page_value(links, "重试|复制诊断信息|换一个位置安装…"), "重试|复制诊断信息|换一个位置安装…");
        for (const char* refused : {"relative/tandor", ""}) {
            // "" stands for a cancelled chooser, which changes nothing either.
            shell::testing::answer_folder_choice(*refused ? std::optional<std::string>(refused) : std::nullopt);
            page_value(choose);
        }
        EXPECT_TRUE(wait_until([&] {
            return contains(page_value(note).value_or(""), "安装位置必须是完整路径（例如 D:\\Tandor 或 /data/tandor）：relative/tandor");
        })) << page_value(note).value_or("");
        EXPECT_EQ(read_file(*app->settings_file), users_lines);

        write_file(control, "");
        shell::testing::answer_folder_choice(text(big));
        page_value(choose);
        EXPECT_EQ(wait_for_page_value("location.pathname", "/local"), "/local");
        ++app->engine.generation;
    });
    EXPECT_EQ(read_file(*app->settings_file), users_lines + "install_folder = " + text(big) + "\r\n");
    const std::string given = " tools=" + text(big / "tools") + " bin=" + text(big / "bin") +
                              " pythons=" + text(big / "python") + " cache=" + text(big / "cache") + "\n";
    EXPECT_TRUE(read_file(sources).ends_with(given)) << read_file(sources);
    EXPECT_TRUE(same_path(std::get<Installed>(*app->engine.launch).exe,
                          big / "tools" / "skeinpath" / engine_tool_exe(env).lexically_relative(engine_tool_dir(env))));
    EXPECT_TRUE(contains(read_file(env.root.path / "spawned"), "\nUV_CACHE_DIR=" + text(big / "cache") + "\n"));
    set_launcher_variables({});
}

// While an install is quiet the page still shows it working: the clock of
// the step moves within two seconds with no word from the launcher, beside
// an indicator that moves (and stands still for a user who asked for less
// motion). The message box is a polite status region on a Chinese page,
// the clock and the lines kept out of what it announces.
TEST(InstallProgress, AQuietInstallVisiblyGoesOn) {
    IsolatedEnv env;
    set_env("SP_STANDIN_UV_DELAY_MS", "6000");
    auto app = installing_app(env);
    run_launcher(app, [&] {
        const std::string elapsed = "(document.getElementById('tdr-elapsed') || {}).textContent || ''";
        EXPECT_EQ(wait_for_page_value(elapsed, "已用 0:01"), "已用 0:01");
        EXPECT_TRUE(wait_until([&] { return page_value(elapsed) == "已用 0:02"; }, 2s)) << page_value(elapsed).value_or("");
        EXPECT_EQ(page_value("document.getElementById('tdr-step-name').textContent"), "步骤 2/2:安装引擎");
        EXPECT_EQ(page_value("getComputedStyle(document.querySelector('.spin')).animationName"), "spin");
        EXPECT_EQ(page_value("document.documentElement.lang"), "zh-CN");
        EXPECT_EQ(page_value("document.querySelector('.msg').getAttribute('role')"), "status");
        EXPECT_EQ(page_value("document.querySelector('.msg').getAttribute('aria-live')"), "polite");
        EXPECT_EQ(page_value("['tdr-elapsed','tdr-lines'].map(i => document.getElementById(i).getAttribute('aria-hidden')).join()"),
                  "true,true");
        EXPECT_EQ(wait_for_page_value("location.pathname", "/local", 30s), "/local");
        ++app->engine.generation;
    });
}

// Thirty lines arriving move neither the logo nor the message; a token of
// 600 characters in the installer's output wraps at the smallest window
// (800 × 600), in the progress and on the failure screen, which is an
// alert named by its message.
TEST(InstallProgress, TheLayoutStaysWhileLinesArriveAndLongTokensWrap) {
    IsolatedEnv env;
    const auto control = env.root.path / "uv-control";
    write_file(control, "all");
    set_env("SP_STANDIN_UV_CONTROL", text(control));
    set_env("SP_STANDIN_UV_SAY", "https://files.example/" + std::string(600, 'x'));
    set_env("SP_STANDIN_UV_PROGRESS", "30");
    set_env("SP_STANDIN_UV_LINE_DELAY_MS", "40");
    auto app = installing_app(env);
    run_launcher(app, [&] {
        const ShownWindow window = shown_windows_of(os::current_pid()).front();
        xdotool({"windowsize", "--sync", window.id, "800", "600"});
        EXPECT_EQ(wait_for_page_value("innerWidth + 'x' + innerHeight", "800x600"), "800x600");
        const std::string place =
            "(() => { const r = e => e ? Math.round(e.getBoundingClientRect().top) + ',' + "
            "Math.round(e.getBoundingClientRect().left) : '-'; return r(document.querySelector('.logo')) + ' ' + "
            "r(document.getElementById('tdr-message')); })()";
        const std::string fits = "document.documentElement.scrollWidth <= innerWidth && "
                                 "document.querySelector('.msg').scrollWidth <= document.querySelector('.msg').clientWidth";
        const std::string logo_before = page_value(place).value_or("").substr(0, page_value(place).value_or("").find(' '));
        std::set<std::string> places;
        std::string lines;
        ASSERT_TRUE(wait_until([&] {
            lines = page_value("(document.getElementById('tdr-lines') || {}).textContent || ''").value_or("");
            const std::string now = page_value(place).value_or("");
            if (!contains(now, " -")) places.insert(now);
            EXPECT_EQ(page_value(fits), "true") << lines;
            return contains(lines, "progress 30 of 30");
        })) << lines;
        EXPECT_EQ(places.size(), 1u) << ::testing::PrintToString(places);
        EXPECT_TRUE(places.empty() || places.begin()->starts_with(logo_before + " ")) << logo_before;
        EXPECT_EQ(wait_for_page_value("document.querySelector('.msg').getAttribute('role')", "alert"), "alert");
        EXPECT_EQ(page_value(fits), "true");
        // The way forward is in sight without scrolling, and has the keyboard.
        EXPECT_EQ(page_value("(() => { const a = document.querySelectorAll('.msg a'); const last = a[a.length - 1];"
                             " return last.getBoundingClientRect().bottom + scrollY <= innerHeight"
                             " && document.activeElement === a[0]; })()"),
                  "true");
        EXPECT_TRUE(contains(page_value("document.querySelector('.msg pre').textContent").value_or(""),
                             std::string(600, 'x')));
        ++app->engine.generation;
    });
}

}  // namespace
}  // namespace sp
