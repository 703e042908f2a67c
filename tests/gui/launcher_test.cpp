// The real executable on the demo checkout, as a user starts it.
#include <gtest/gtest.h>

#include <signal.h>

#include "launch_support.hpp"

namespace sp {
namespace {

using namespace test;

// The launcher inherits this process's environment, so a test must set PATH and the other
// variables before calling this.
os::Child start_launcher() {
    os::Command command;
    command.program = SP_LAUNCHER;
    command.args = {"--ignored-argument"};
    command.std_err = os::Stdio::Null;
    auto spawned = os::spawn(command);
    EXPECT_TRUE(spawned.child) << spawned.error;
    return std::move(*spawned.child);
}

// Ends the launcher as a desktop session does and checks that its engine went too.
void terminate_launcher(os::Child& launcher, const std::vector<int>& engines) {
    ::kill(launcher.pid, SIGTERM);
    auto status = os::wait(launcher);
    ASSERT_TRUE(status.exited);
    // An exit code of 0 means the launcher handled SIGTERM and left by itself; the signal's
    // default action would have ended it without an exit code.
    EXPECT_EQ(os::exit_status_text(*status.exited), "exit code: 0");
    for (int engine : engines) EXPECT_TRUE(wait_until([&] { return !process_alive(engine); }));
}

TEST(Launcher, RunsTheDemoCheckoutAndStopsTheEngineWhenTerminated) {
    IsolatedEnv env;
    set_env("PATH", std::string(SP_DEMO_BIN) + ":/usr/bin:/bin");
    set_env("SKEINPATH_ENGINE_REPO", SP_DEMO_CHECKOUT);
    os::Child launcher = start_launcher();

    std::vector<int> engines;
    ASSERT_TRUE(wait_until([&] {
        engines = engines_started_by(launcher.pid);
        // Exactly one is required: with an empty list, terminate_launcher's loop over the engines
        // would check nothing.
        return engines.size() == 1;
    }));
    auto port_file = env.data / "com.kestrel-forge.skeinpath/engine-port";
    EXPECT_TRUE(wait_until([&] { return !read_file(port_file).empty(); }));
    terminate_launcher(launcher, engines);
}

TEST(Launcher, ACheckoutFindsUvWhereItsInstallerPutsItThoughPathLacksIt) {
    IsolatedEnv env;
    std::filesystem::create_directories(env.home / ".local/bin");
    std::filesystem::copy_file(SP_STANDIN_UV, env.home / ".local/bin/uv");
    set_env("SP_STANDIN_ENGINE", SP_STANDIN_ENGINE);
    // The copied uv lies in neither of these folders, so an engine can start through it only if
    // the launcher also looks in .local/bin under the home folder.
    set_env("PATH", "/usr/bin:/bin");
    set_env("SKEINPATH_ENGINE_REPO", SP_DEMO_CHECKOUT);
    os::Child launcher = start_launcher();

    std::vector<int> engines;
    // EXPECT rather than ASSERT, so that the launcher is still terminated below when no engine
    // appears in time.
    EXPECT_TRUE(wait_until([&] {
        engines = engines_started_by(launcher.pid);
        return engines.size() == 1;
    }));
    terminate_launcher(launcher, engines);
}

}  // namespace
}  // namespace sp
