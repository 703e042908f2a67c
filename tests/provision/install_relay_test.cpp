// The launcher's executable relaying an installer that nobody watches.
#include <gtest/gtest.h>

#include "launch_support.hpp"
#include "platform/os/files.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "provision/install_relay.hpp"

namespace sp {
namespace {

using namespace test;
namespace fs = std::filesystem;

TEST(InstallRelay, OutcomesReadBackAsWrittenAndNothingElseIsTakenForOne) {
    using Kind = RelayOutcome::Kind;
    const RelayOutcome outcomes[] = {
        {Kind::Exited, {false, 0, false}, {}},
        {Kind::Exited, {true, 9, false}, {}},
        {Kind::Exited, {false, 0xC0000005u, false}, {}},
        {Kind::Exited, {false, 0, true}, {}},
        {Kind::NotStarted, {}, "program not found"},
        {Kind::WaitFailed, {}, "No child processes (os error 10)"},
        {Kind::TimedOut, {}, {}},
    };
    for (const RelayOutcome& outcome : outcomes) {
        const std::string text = relay_outcome_text(outcome);
        auto back = parse_relay_outcome(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(relay_outcome_text(*back), text);
    }
    for (std::string_view bad : {"", "exited", "exited 0 0", "exited 2 0 0", "exited 0 -1 0", "exited 0 1 0 x",
                                 "exited 0 4294967296 0", "timed-out ", "done"})
        EXPECT_FALSE(parse_relay_outcome(bad)) << bad;
}

class InstallRelayRun : public ::testing::Test {
protected:
    IsolatedEnv env;
    InstallerRelay relay{os::path_from_utf8(SP_LAUNCHER), env.root.path / "installer", std::nullopt};
    RelayRun run = next_relay_run(relay);
    fs::path pid_file = env.root.path / "installer-pid";

    void SetUp() override {
        fs::create_directories(relay.folder);
        set_env("SP_STANDIN_ENGINE", SP_STANDIN_ENGINE);
        set_env("SP_STANDIN_UV_PID_FILE", text(pid_file));
    }

    // Runs the relay for the stand-in uv's install to its end, as a launcher
    // gone from the screen leaves it: nobody reads anything while it runs.
    std::optional<RelayOutcome> relay_install(std::chrono::milliseconds limit) {
        os::Command installer;
        installer.program = SP_STANDIN_UV;
        installer.args = {"tool", "install", "--force", "skeinpath==1.0.5"};
        os::Command command = relay_command(installer, relay, run, limit, 50ms);
        // What the relay itself says (a sanitizer's report, say) shows with a failure.
        const fs::path said = env.root.path / "relay-stderr";
        command.std_err = os::Stdio::File;
        command.output_file = said;
        auto spawned = test::spawn(command);
        if (!spawned) {
            ADD_FAILURE() << spawned.error().text;
            return std::nullopt;
        }
        auto status = os::wait(*spawned);
        EXPECT_TRUE(status && os::exit_status_text(*status) == "exit code: 0")
            << (status ? os::exit_status_text(*status) : status.error().text) << "\n" << read_file(said);
        return parse_relay_outcome(read_file(run.status));
    }

    int installer_pid() { return std::atoi(read_file(pid_file).c_str()); }
};

TEST_F(InstallRelayRun, AStalledInstallerIsEndedAtItsLimit) {
    set_env("SP_STANDIN_UV_HANG", "1");
    auto outcome = relay_install(500ms);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(relay_outcome_text(*outcome), "timed-out");
    ASSERT_GT(installer_pid(), 0);
    EXPECT_TRUE(wait_until([&] { return !process_alive(installer_pid()); }));
}

// Its output goes to the file while nobody reads it; success clears the
// unfinished-install mark, a failure leaves it.
TEST_F(InstallRelayRun, AWritingInstallerFinishesAndOnlySuccessClearsTheMark) {
    set_env("SP_STANDIN_UV_PROGRESS", "200");
    relay.clears_on_success = env.root.path / "install-unfinished";
    for (const char* fail : {"all", ""}) {
        set_env("SP_STANDIN_UV_FAIL", fail);
        write_file(*relay.clears_on_success, "");
        auto outcome = relay_install(60s);
        ASSERT_TRUE(outcome);
        const std::string output = read_file(run.output);
        EXPECT_TRUE(contains(output, "progress 200 of 200")) << output;
        if (*fail) {
            EXPECT_EQ(relay_outcome_text(*outcome), "exited 0 2 0");
            EXPECT_TRUE(fs::exists(*relay.clears_on_success));
        } else {
            EXPECT_EQ(relay_outcome_text(*outcome), "exited 0 0 0");
            EXPECT_TRUE(contains(output, "Installed skeinpath 1.0.5")) << output;
            EXPECT_FALSE(fs::exists(*relay.clears_on_success));
        }
        run = next_relay_run(relay);
    }
}

// A relay that finds another one running waits for it, so two never write
// the tool folder together.
TEST_F(InstallRelayRun, ARelayWaitsForOneAlreadyRunning) {
    os::FileLock held = os::try_lock_file(relay.folder / os::path_from_utf8(INSTALL_RELAY_LOCK_FILE));
    ASSERT_TRUE(held.fd);
    EXPECT_TRUE(relay_running(relay.folder));
    EXPECT_FALSE(wait_for_relays(relay.folder, 0ms));
    os::Command installer;
    installer.program = SP_STANDIN_UV;
    installer.args = {"tool", "install", "--force", "skeinpath==1.0.5"};
    auto spawned = test::spawn(relay_command(installer, relay, run, 60s, 50ms));
    ASSERT_TRUE(spawned);
    // Long enough for a relay that did not wait to have started the installer.
    EXPECT_FALSE(wait_until([&] { return fs::exists(pid_file); }, 1s));
    held.fd.reset();
    EXPECT_TRUE(wait_until([&] { return fs::exists(pid_file); }));
    (void)os::wait(*spawned);
    EXPECT_EQ(relay_outcome_text(parse_relay_outcome(read_file(run.status)).value_or(RelayOutcome{})),
              "exited 0 0 0");
    // With none running, waiting is at once and leaves only the lock.
    EXPECT_TRUE(wait_for_relays(relay.folder, 0ms));
    EXPECT_FALSE(fs::exists(run.output));
}

}  // namespace
}  // namespace sp
