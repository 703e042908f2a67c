// Child processes: arguments and environment reaching the child, exit
// texts, no leaks over many children; then the rules that belong to POSIX
// (inherited descriptors, process groups and their numbers, thread limits,
// errno texts) and to Windows (how a bare program name is found, the job that
// ends an engine's whole tree, console output).
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "hex.hpp"
#include "logs/log_lines.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "test_child.hpp"
#include "test_support.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/process_tree.hpp"
#include "platform/win32/text.hpp"
#include "provision/install.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#endif

namespace sp {
namespace {

using namespace std::chrono_literals;
using test::hex;
using test::start_test_child;
using test::process_alive;
using test::start_tree_leader;
using test::wait_until;
namespace fs = std::filesystem;

TEST(ExitStatusText, DecimalHexForTopBitAndSignals) {
    EXPECT_EQ(os::exit_status_text({false, 1}), "exit code: 1");
    EXPECT_EQ(os::exit_status_text({false, 0}), "exit code: 0");
    EXPECT_EQ(os::exit_status_text({false, 3221225477u}), "exit code: 0xc0000005");
    EXPECT_EQ(os::exit_status_text({false, 2147483648u}), "exit code: 0x80000000");
    EXPECT_EQ(os::exit_status_text({false, 2147483647u}), "exit code: 2147483647");
    EXPECT_EQ(os::exit_status_text({true, 9}), "signal: 9");
}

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

TEST(Processes, StatusIsRememberedAndTerminationIsQuiet) {
    os::Child child = start_test_child({"exit", "5"});
    auto first = os::wait(child);
    ASSERT_TRUE(first);
    EXPECT_EQ(os::exit_status_text(*first), "exit code: 5");
    auto again = os::try_wait(child);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->code, 5u);
    EXPECT_TRUE(os::terminate(child));  // ended already: success
}

TEST(Processes, AMissingProgramIsAnErrorValue) {
    os::Command command;
    command.program = "sp-no-such-program-anywhere";
    auto bare = os::spawn(command);
    EXPECT_FALSE(bare);
    EXPECT_EQ(bare.error().text, "program not found");
}

#ifndef _WIN32

TEST(Processes, ChildrenInheritNoStrayDescriptors) {
    // As a library in this process might: a descriptor without close-on-exec.
    int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    os::Child child = start_test_child({"fds", "-"});
    auto output = test::drain_output(child.std_out, os::Fd(), std::chrono::steady_clock::now() + 20s);
    (void)os::wait(child);
    ::close(stray);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->out, "");
}

// A child collected behind the record's back (SIGCHLD ignored, another
// waiter) has ended; its status is unknown, never "still running".
TEST(Processes, AChildCollectedElsewhereHasEndedWithAnUnknownStatus) {
    for (bool blocking : {false, true}) {
        os::Child child = start_test_child({"exit", "3"});
        int raw = 0;
        ASSERT_EQ(::waitpid(child.pid, &raw, 0), child.pid);
        std::optional<os::ExitStatus> status;
        if (blocking) {
            auto ended = os::wait(child);
            ASSERT_TRUE(ended) << ended.error().text;
            status = *ended;
        } else {
            auto ended = os::try_wait(child);
            ASSERT_TRUE(ended) << ended.error().text;
            status = *ended;
        }
        ASSERT_TRUE(status);
        EXPECT_EQ(os::exit_status_text(*status), "exit status unknown");
        // Released: its number may be someone else's now.
        EXPECT_TRUE(os::terminate(child));
        EXPECT_TRUE(child.reaped);
    }
}

// The end of a group's leader is observed without releasing it, so its group
// can still be ended (uv gone, the engine it started still running); once
// released, the group number may be someone else's and is never signalled.
TEST(Processes, AGroupIsSignalledOnlyWhileItsLeaderIsHeld) {
    for (bool released : {false, true}) {
        auto [leader, orphan] = start_tree_leader();
        ASSERT_GT(orphan, 0);
        ASSERT_TRUE(wait_until([&] { return os::try_wait(leader).value_or(std::nullopt).has_value(); }));
        EXPECT_EQ(os::exit_status_text(*leader.status), "exit code: 0");
        if (released) (void)os::wait(leader);
        EXPECT_EQ(leader.reaped, released);

        if (released) {
            // Its group's id may be someone else's now; the tree's mark
            // still finds the orphan.
            const std::string mark = std::exchange(leader.tree_mark, std::string());
            EXPECT_TRUE(os::terminate(leader));
            EXPECT_TRUE(process_alive(orphan)) << "a released group was signalled";
            leader.tree_mark = mark;
        }
        EXPECT_TRUE(os::terminate(leader));
        EXPECT_TRUE(wait_until([&] { return !process_alive(orphan); }));
        ::kill(orphan, SIGKILL);
    }
}

// A worker that left the group (a session of its own) ends with the tree it
// came from, and only that tree's end takes it.
TEST(Processes, AWorkerThatLeftItsGroupEndsWithItsTree) {
    test::TempDir dir;
    const std::string pid_file = test::text(dir.path / "worker");
    auto start = [&] {
        os::Command command;
        command.program = "sh";
        command.args = {"-c", "setsid sh -c 'echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 600' \"$0\" & exec sleep 600",
                        pid_file};
        command.own_group = true;
        auto spawned = test::spawn(command);
        EXPECT_TRUE(spawned) << spawned.error().text;
        int worker = 0;
        EXPECT_TRUE(wait_until([&] { return (worker = std::atoi(test::read_file(pid_file).c_str())) > 0; }));
        std::filesystem::remove(pid_file);
        return std::make_pair(std::move(*spawned), worker);
    };
    auto [first, first_worker] = start();
    auto [second, second_worker] = start();
    EXPECT_NE(::getpgid(first_worker), first.pid);
    EXPECT_TRUE(os::terminate(first));
    (void)os::wait(first);
    EXPECT_TRUE(wait_until([&] { return !process_alive(first_worker); }));
    EXPECT_TRUE(process_alive(second_worker)) << "another tree's worker was ended";
    EXPECT_TRUE(os::terminate(second));
    (void)os::wait(second);
    EXPECT_TRUE(wait_until([&] { return !process_alive(second_worker); }));
    ::kill(first_worker, SIGKILL);
    ::kill(second_worker, SIGKILL);
}

// With no thread to be had, capture and background reaping are skipped; the
// program carries on.
// Leaves room for small allocations and none for a thread's stack, and
// takes the cached stacks of ended threads first; true when a new thread can
// no longer be had.
bool leave_no_room_for_threads() {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1 << 20);
    ::setrlimit(RLIMIT_AS, &limit);
    std::promise<void> never;
    std::shared_future<void> blocked = never.get_future().share();
    try {
        for (int i = 0; i < 1000; ++i) std::thread([blocked] { blocked.wait(); }).detach();
    } catch (const std::system_error&) {
        return true;
    }
    return false;
}

TEST(Processes, NoThreadToBeHadIsNotFatal) {
    // Where a runtime reserves its memory up front (a sanitizer's), the limit
    // never bites, and the test would prove nothing.
    pid_t probe = ::fork();
    if (probe == 0) ::_exit(leave_no_room_for_threads() ? 0 : 2);
    int status = 0;
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        GTEST_SKIP() << "an address-space limit does not stop new threads in this build";

    // A fresh process: threads that earlier tests left behind would, as they
    // end, hand their stacks back for the collector to take.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            os::Child child = start_test_child({"emit", "6f6b0a"});
            auto log = std::make_shared<LogLines>();
            if (!leave_no_room_for_threads()) std::_Exit(2);
            start_line_collector(std::move(child.std_out), log);
            wait_for_collectors(*log, 0ms);
            { os::Child dropped = std::move(child); }
            std::_Exit(log->active_collectors == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Processes, AMissingDirectoryGivesTheSystemText) {
    os::Command command;
    command.program = "/nonexistent/dir/tandor";
    auto full = os::spawn(command);
    EXPECT_FALSE(full);
    EXPECT_EQ(full.error().text, "No such file or directory (os error 2)");
}

#endif  // _WIN32

#ifdef _WIN32

fs::path own_directory() {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(std::wstring(path, n)).parent_path();
}

// A DLL in the working folder or on PATH, where anyone may leave one, is
// never loaded once the search is restricted; the program's own folder is.
TEST(LibrarySearch, OnlyTheProgramsAndTheSystemsFoldersAreSearched) {
    const fs::path dir = fs::temp_directory_path() / ("sp-dll-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(dir);
    fs::copy_file(SP_TEST_CHILD, dir / "sp-planted.dll", fs::copy_options::overwrite_existing);
    fs::copy_file(SP_TEST_CHILD, own_directory() / "sp-beside.dll", fs::copy_options::overwrite_existing);
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    HMODULE planted_before = ::LoadLibraryW(L"sp-planted.dll");
    // A module still loaded would be handed back by its name alone.
    if (planted_before) ::FreeLibrary(planted_before);
    os::restrict_library_search();
    HMODULE planted_after = ::LoadLibraryW(L"sp-planted.dll");
    HMODULE beside = ::LoadLibraryW(L"sp-beside.dll");
    fs::current_path(before);
    EXPECT_NE(planted_before, nullptr) << "the working folder was never searched: the test shows nothing";
    EXPECT_EQ(planted_after, nullptr);
    EXPECT_NE(beside, nullptr);
    for (HMODULE module : {planted_after, beside})
        if (module) ::FreeLibrary(module);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::remove(own_directory() / "sp-beside.dll", ignored);
}

TEST(ProgramResolution, PowerShellBesideTheLauncherGetsTheInstallerArguments) {
    const fs::path stand_in = own_directory() / "powershell.exe";
    fs::copy_file(SP_TEST_CHILD, stand_in, fs::copy_options::overwrite_existing);
    ProvisionSettings settings;
    settings.uv_installer_urls = {"https://h.test/uv/install.ps1?q='x' y"};
    settings.uv_installer_sha256 = std::string(64, 'A');
    os::Command command = uv_installer_command(os::native(), settings);
    ASSERT_EQ(command.program, "powershell");
    command.std_out = os::Stdio::Pipe;
    command.std_err = os::Stdio::Null;
    auto spawned = test::spawn(command);
    ASSERT_TRUE(spawned) << spawned.error().text;
    auto output = test::drain_output(spawned->std_out, os::Fd(), std::chrono::steady_clock::now() + 60s);
    auto status = os::wait(*spawned);
    fs::remove(stand_in);
    ASSERT_TRUE(output);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0u);
    std::string expected;
    for (const auto& arg : command.args) expected += test::hex(arg) + "\n";
    EXPECT_EQ(output->out, expected) << "the stand-in beside this program ran, with every argument whole";
}

TEST(ProgramResolution, TheWorkingDirectoryIsNotSearched) {
    const fs::path dir = fs::temp_directory_path() / ("sp-cwd-" + std::to_string(os::current_pid()));
    fs::create_directories(dir);
    fs::copy_file(SP_TEST_CHILD, dir / "sp-only-here.exe", fs::copy_options::overwrite_existing);
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    os::Command command;
    command.program = "sp-only-here";
    command.args = {"exit", "0"};
    auto spawned = test::spawn(command);
    fs::current_path(before);
    fs::remove_all(dir);
    EXPECT_FALSE(spawned);
    EXPECT_EQ(spawned.error().text, "program not found");
}

// uv in a checkout starts the engine and may die first: terminating the
// record still ends the engine, and so does dropping the record.
TEST(Job, TheWholeTreeEndsWithTheRecord) {
    for (bool drop_only : {false, true}) {
        auto tree = test::start_tree_leader();
        const auto grandchild = static_cast<DWORD>(tree.orphan);
        std::optional<os::Child> leader(std::move(tree.leader));
        ASSERT_TRUE(os::wait(*leader));
        ASSERT_TRUE(test::process_alive(static_cast<int>(grandchild)));
        if (drop_only)
            leader.reset();
        else
            EXPECT_TRUE(os::terminate(*leader));
        HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, grandchild);
        if (process != nullptr) {
            EXPECT_EQ(::WaitForSingleObject(process, 20000), WAIT_OBJECT_0) << drop_only;
            ::CloseHandle(process);
        }
    }
}

// Console programs on Chinese Windows write code page 936.
TEST(ChildOutput, ConsoleCodePageTextIsDecoded) {
    const std::string gbk = "\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3\xB5\xBD\xD4\xB6\xB3\xCC\xB7\xFE\xCE\xF1\xC6\xF7";
    EXPECT_EQ(os::decode_code_page(gbk, 936), "无法连接到远程服务器");
    EXPECT_EQ(os::decode_code_page("\x81", 936), std::nullopt);  // a lead byte without its trail
    EXPECT_EQ(os::decode_code_page("caf\xE9", 1252), "café");
    // Whatever the OEM code page, a line becomes valid UTF-8 and UTF-8 stays as it is.
    EXPECT_TRUE(os::is_valid_utf8(os::text_from_child_output(gbk)));
    EXPECT_EQ(os::text_from_child_output("引擎"), "引擎");
}

TEST(ChildOutput, TextMixingUtf8AndTheCodePageIsReadPieceByPiece) {
    const std::string path = "\xD6\xD0\xCE\xC4\xC2\xB7\xBE\xB6";  // 中文路径 in GBK
    const struct {
        std::string bytes;
        unsigned code_page;
        std::string text;
    } cases[] = {
        {"错误: " + path, 936, "错误: 中文路径"},
        {path + " 不存在", 936, "中文路径 不存在"},
        {"C:\\" + path + "\\uv.exe 错误", 936, "C:\\中文路径\\uv.exe 错误"},
        {"\x81\x40", 936, "丂"},  // a double-byte character with an ASCII trail byte
        {"caf\xE9 — ok", 1252, "café — ok"},
        {"na\xC3\xAFve caf\xE9", 1252, "naïve café"},  // UTF-8 and the code page in one line
        {"\xFF", 936, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(os::text_in_code_page(c.bytes, c.code_page), c.text);
    }
}

#endif  // _WIN32

}  // namespace
}  // namespace sp
