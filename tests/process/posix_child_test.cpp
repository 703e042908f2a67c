// Child-process rules that belong to POSIX: inherited descriptors, process
// groups and their numbers, thread limits, errno texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#include "runtime/log_lines.hpp"
#include "test_child.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using namespace std::chrono_literals;
using test::process_alive;
using test::start_test_child;
using test::start_tree_leader;
using test::wait_until;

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

}  // namespace
}  // namespace sp
