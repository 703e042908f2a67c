// What every platform's process layer must get exactly right: arguments and
// environment reaching the child, exit texts, and no leaks over many children.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#endif

#include "hex.hpp"
#include "platform/os/text.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#ifdef _WIN32
#include "platform/win32/process_tree.hpp"
#endif
#include "test_support.hpp"
#include "test_child.hpp"

namespace sp {
namespace {

using namespace std::chrono_literals;
using test::hex;
using test::start_test_child;

std::string output_of(os::Command command) {
    command.std_out = os::Stdio::Pipe;
    command.std_err = os::Stdio::Null;
    auto spawned = test::spawn(command);
    EXPECT_TRUE(spawned) << spawned.error().text;
    if (!spawned) return {};
    auto output = test::drain_output(spawned->std_out, os::Fd(),
                                  std::chrono::steady_clock::now() + 60s);
    (void)os::wait(*spawned);
    return output ? output->out : "<no output>";
}

TEST(ChildProcess, EveryArgumentArrivesExactly) {
    const std::vector<std::string> args = {
        "plain", "two words", "", "quote\"inside", "\"quoted\"", "trailing\\", "trailing two\\\\",
        "back\\slash", "back\\\\\"quote", "tab\there", "引擎 启动", "&|<>^%PATH%", "'single'", " "};
    os::Command command;
    command.program = SP_TEST_CHILD;
    command.args = {"args", "-"};
    command.args.insert(command.args.end(), args.begin(), args.end());
    std::string expected;
    for (const auto& arg : args) expected += hex(arg) + "\n";
    EXPECT_EQ(output_of(command), expected);
}

TEST(ChildProcess, OverridesJoinTheLaunchersEnvironment) {
    struct Case {
        std::string name, value;
    };
    const Case cases[] = {{"PYTHONUTF8", "1"}, {"SP_TEST_VALUE", "空 格 \"q\" \\x"},
                          {"SP_TEST_EMPTY", ""}};
    for (const auto& c : cases) {
        os::Command command;
        command.program = SP_TEST_CHILD;
        command.args = {"env", c.name};
        command.env_overrides = {{c.name, c.value}};
        EXPECT_EQ(output_of(command), hex(c.value) + "\n") << c.name;
    }
    // An override replaces the launcher's own value: the child sees it once.
    test::set_env("PYTHONUTF8", "0");
    os::Command overriding;
    overriding.program = SP_TEST_CHILD;
    overriding.args = {"env-all", "PYTHONUTF8"};
    overriding.env_overrides = {{"PYTHONUTF8", "1"}};
    EXPECT_EQ(output_of(overriding), hex("1") + "\n");
    test::unset_env("PYTHONUTF8");
    // The launcher's own variables are passed on.
    os::Command command;
    command.program = SP_TEST_CHILD;
    command.args = {"env", "PATH"};
    EXPECT_EQ(output_of(command), hex(os::env_raw("PATH").value_or("")) + "\n");
}

TEST(ChildProcess, ExitTextsFollowThePlatform) {
    auto status_of = [](std::vector<std::string> args) {
        os::Command command;
        command.program = SP_TEST_CHILD;
        command.args = std::move(args);
        command.std_err = os::Stdio::Null;
        auto spawned = test::spawn(command);
        EXPECT_TRUE(spawned) << spawned.error().text;
        auto status = os::wait(*spawned);
        return status ? os::exit_status_text(*status) : "<none>";
    };
    EXPECT_EQ(status_of({"exit", "7"}), "exit code: 7");
#ifdef _WIN32
    EXPECT_EQ(status_of({"crash", "-"}), "exit code: 0xc0000005");
    EXPECT_EQ(status_of({"exit", "3221225477"}), "exit code: 0xc0000005");
#else
    EXPECT_EQ(status_of({"crash", "-"}), "signal: 6");
#endif
}

#ifdef _WIN32
// An engine that crashes must end at once, not wait behind the system's
// "stopped working" dialog where supervision would never see it go.
TEST(ChildProcess, AnOwnGroupChildThatCrashesEndsWithoutWaitingForADialog) {
    os::Command command;
    command.program = SP_TEST_CHILD;
    command.args = {"crash", "-"};
    command.std_err = os::Stdio::Null;
    command.own_group = true;
    auto spawned = test::spawn(command);
    ASSERT_TRUE(spawned) << spawned.error().text;
    ASSERT_TRUE(spawned->job) << "the child is in no job";
    EXPECT_TRUE(os::OWN_GROUP_JOB_LIMITS & JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION);
    EXPECT_TRUE(os::OWN_GROUP_JOB_LIMITS & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE);
    // The job as the system keeps it. Wine keeps no limits and reads back
    // none; Windows must read back exactly what was set.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    ASSERT_TRUE(::QueryInformationJobObject(reinterpret_cast<HANDLE>(spawned->job.get()),
                                            JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr));
    const DWORD flags = limits.BasicLimitInformation.LimitFlags;
    if (flags != 0 || !::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        EXPECT_EQ(flags, os::OWN_GROUP_JOB_LIMITS) << std::hex << flags;
    }
    auto status = os::wait(*spawned);
    ASSERT_TRUE(status);
    EXPECT_EQ(os::exit_status_text(*status), "exit code: 0xc0000005");
}
#endif

// What the launcher's exit does to a group: the record goes, as its handles
// do when the process ends. An installer goes on and finishes its work; an
// engine's group ends with it where the system can tie it to the handle.
TEST(ChildProcess, AnInstallerGroupOutlivesItsRecordAndAnEngineGroupDoesNot) {
    test::TempDir dir;
    const auto done = dir.path / "installed";
    os::Command installer;
    installer.program = SP_TEST_CHILD;
    installer.args = {"touch-after", "300", os::utf8_from_path(done)};
    installer.own_group = true;
    installer.group_ends_with_launcher = false;
    {
        auto spawned = test::spawn(installer);
        ASSERT_TRUE(spawned) << spawned.error().text;
    }
    EXPECT_TRUE(test::wait_until([&] { return std::filesystem::exists(done); }));

#ifdef _WIN32
    os::Command engine = installer;
    engine.args = {"sleep", "60000"};
    engine.group_ends_with_launcher = true;
    int pid;
    {
        auto spawned = test::spawn(engine);
        ASSERT_TRUE(spawned) << spawned.error().text;
        pid = spawned->pid;
    }
    EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(pid); }));
#endif
}

TEST(ChildProcess, TwoHundredChildrenLeaveNoHandlesBehind) {
    // One round first, so lazily made handles of the runtime are counted.
    for (int i = 0; i < 3; ++i) {
        os::Child child = start_test_child({"emit", "6f6b0a"}, true);
        (void)os::wait(child);
    }
    const int before = test::open_descriptors();
    for (int i = 0; i < 200; ++i) {
        os::Child child = start_test_child({"emit", "6f6b0a"}, true);
        char buffer[16];
        while (os::read_some(child.std_out, buffer, sizeof buffer) > 0) {
        }
        auto status = os::wait(child);
        ASSERT_TRUE(status);
        EXPECT_EQ(os::exit_status_text(*status), "exit code: 0");
    }
    EXPECT_LE(test::open_descriptors(), before + 8);
}

}  // namespace
}  // namespace sp
