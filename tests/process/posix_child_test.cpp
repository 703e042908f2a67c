// Child-process rules that belong to POSIX: inherited descriptors, process
// groups and their numbers, thread limits, errno texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/os.hpp"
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
    auto output = os::drain_pipes(child.std_out, os::Fd(), std::chrono::steady_clock::now() + 20s);
    os::wait(child);
    ::close(stray);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->out, "");
}

// The end of a group's leader is observed without releasing it, so its group
// can still be ended (uv gone, the engine it started still running); once
// released, the group number may be someone else's and is never signalled.
TEST(Processes, AGroupIsSignalledOnlyWhileItsLeaderIsHeld) {
    for (bool released : {false, true}) {
        auto [leader, orphan] = start_tree_leader();
        ASSERT_GT(orphan, 0);
        ASSERT_TRUE(wait_until([&] { return os::try_wait(leader).exited.has_value(); }));
        EXPECT_EQ(os::exit_status_text(*leader.status), "exit code: 0");
        if (released) os::wait(leader);
        EXPECT_EQ(leader.reaped, released);

        EXPECT_FALSE(os::terminate(leader));
        if (released) {
            EXPECT_TRUE(process_alive(orphan)) << "a released group was signalled";
            ::kill(orphan, SIGKILL);
        } else {
            EXPECT_TRUE(wait_until([&] { return !process_alive(orphan); }));
        }
    }
}

// With no thread to be had, capture and background reaping are skipped; the
// program carries on.
TEST(Processes, NoThreadToBeHadIsNotFatal) {
    EXPECT_EXIT(
        {
            os::Child child = start_test_child({"emit", "6f6b0a"});
            auto log = std::make_shared<LogLines>();
            // Room for small allocations, none for a thread's stack.
            long pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max =
                static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1 << 20);
            ::setrlimit(RLIMIT_AS, &limit);
            // Cached stacks of ended threads are handed out first; hold them.
            std::promise<void> never;
            std::shared_future<void> blocked = never.get_future().share();
            try {
                for (int i = 0; i < 1000; ++i) std::thread([blocked] { blocked.wait(); }).detach();
                std::_Exit(2);  // the limit did not bite; the test proves nothing
            } catch (const std::system_error&) {
            }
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
    EXPECT_FALSE(full.child);
    EXPECT_EQ(full.error, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace sp
