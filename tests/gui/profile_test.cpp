// What the engine's pages store survives a relaunch, as in a browser profile.
#include <gtest/gtest.h>

#include "gui_support.hpp"
#include "launch_support.hpp"
#include "platform/os/files.hpp"
#include "platform/os/process.hpp"

namespace sp {
namespace {

using namespace test;

// One launcher run on the stand-in engine: `body` runs once its page shows.
void run_on_engine_page(const std::function<void()>& body) {
    auto app = std::make_shared<App>();
    app->data_dir = *os::roaming_data_dir() / "com.kestrel-forge.skeinpath";
    app->bootstrap = [](const WindowHandle& window, const AppHandle& app) {
        launch_engine(window, app, Installed{SP_STANDIN_ENGINE}, std::nullopt);
    };
    run_launcher(app, [&] {
        ASSERT_EQ(wait_for_page_value("location.pathname", "/local"), "/local");
        body();
        ++app->engine.generation;
    });
}

// The two halves run in launcher processes of their own, started by the test below.
TEST(ProfilePhase, DISABLED_Store) {
    run_on_engine_page([] {
        EXPECT_EQ(page_value("document.cookie = 'sp_login=yes; max-age=86400; path=/', "
                             "localStorage.setItem('sp_theme', 'dark'), 'stored'"),
                  "stored");
    });
}

TEST(ProfilePhase, DISABLED_Read) {
    run_on_engine_page([] {
        EXPECT_EQ(page_value("document.cookie"), "sp_login=yes");
        EXPECT_EQ(page_value("localStorage.getItem('sp_theme')"), "dark");
    });
}

int run_phase(const char* name) {
    os::Command command;
    command.program = "/proc/self/exe";
    command.args = {std::string("--gtest_filter=ProfilePhase.DISABLED_") + name,
                    "--gtest_also_run_disabled_tests"};
    auto spawned = os::spawn(command);
    EXPECT_TRUE(spawned) << spawned.error().text;
    if (!spawned) return -1;
    int pid = spawned->pid;
    auto status = os::wait(*spawned);
    // The next run must find the port of this one free again.
    EXPECT_TRUE(wait_until([pid] { return engines_started_by(pid).empty(); }));
    return status ? static_cast<int>(status->code) : -1;
}

TEST(Profile, CookiesAndStorageOfTheEnginePageSurviveARelaunch) {
    IsolatedEnv env;
    ASSERT_EQ(run_phase("Store"), 0);
    ASSERT_EQ(run_phase("Read"), 0);
    EXPECT_TRUE(std::filesystem::exists(env.data / "com.kestrel-forge.skeinpath/webview/cookies.sqlite"));
}

}  // namespace
}  // namespace sp
