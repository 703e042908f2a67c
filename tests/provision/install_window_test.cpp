// First start in the real window: live installer output, and the retry link.
#include <gtest/gtest.h>

#include "gui_support.hpp"
#include "launch_support.hpp"
#include "platform/shell.hpp"

namespace sp {
namespace {

using namespace test;

ProvisionSettings fixture_settings() {
    ProvisionSettings settings;
    settings.uv_installer_urls = {SP_INSTALLER_FIXTURE_URL};
    settings.uv_installer_sha256 = SP_INSTALLER_FIXTURE_SHA256;
    settings.manual_install_url = "https://example.test/install.sh";
    settings.mirror_defaults = {"https://mirror.test/simple", "https://mirror.test/python", ""};
    return settings;
}

AppHandle installing_app(const IsolatedEnv& env) {
    auto app = test_app(env);
    app->bootstrap = [](const WindowHandle& window, const AppHandle& app, const StartIntent&) {
        bootstrap_engine(window, app, fixture_settings());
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
        // message, source, blank line, then exactly eight installer lines
        const std::string check =
            "(() => { const p = document.querySelector('.msg').textContent.split('\\n');"
            " return p[0] === '首次启动:正在安装 Tandor 引擎 v1.0.5(约 1-3 分钟,需要联网)…'"
            " && p[1] === '安装来源:官方源' && p[2] === '' && p.length === 11"
            " && p.slice(3).every(l => /^progress \\d+ of 40: skeinpath==1.0.5$/.test(l)); })()";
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

}  // namespace
}  // namespace sp
