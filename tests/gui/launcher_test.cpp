// The real executable on the demo checkout, as a user starts it.
#include <gtest/gtest.h>

#include <signal.h>

#include "launch_support.hpp"

namespace sp {
namespace {

using namespace test;

TEST(Launcher, RunsTheDemoCheckoutAndStopsTheEngineWhenTerminated) {
    IsolatedEnv env;
    set_env("PATH", std::string(SP_DEMO_BIN) + ":/usr/bin:/bin");
    set_env("SKEINPATH_ENGINE_REPO", SP_DEMO_CHECKOUT);
    os::Command command;
    command.program = SP_LAUNCHER;
    command.args = {"--ignored-argument"};
    command.std_err = os::Stdio::Null;
    auto spawned = os::spawn(command);
    ASSERT_TRUE(spawned.child) << spawned.error;
    os::Child& launcher = *spawned.child;

    std::vector<int> engines;
    ASSERT_TRUE(wait_until([&] {
        engines = engines_started_by(launcher.pid);
        return engines.size() == 1;
    }));
    auto port_file = env.data / "com.kestrel-forge.skeinpath/engine-port";
    EXPECT_TRUE(wait_until([&] { return !read_file(port_file).empty(); }));

    ::kill(launcher.pid, SIGTERM);
    auto status = os::wait(launcher);
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(os::exit_status_text(*status.exited), "exit code: 0");
    EXPECT_TRUE(wait_until([&] { return !process_alive(engines[0]); }));
}

}  // namespace
}  // namespace sp
