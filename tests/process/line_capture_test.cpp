// Capturing the lines a real child writes to its pipes.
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
#include "test_support.hpp"

namespace sp {
namespace {

using namespace std::chrono_literals;
using test::process_alive;
using test::wait_until;

os::Child start_child(std::vector<std::string> args, bool pipe_stderr = false) {
    os::Command command;
    command.program = SP_TEST_CHILD;
    command.args = std::move(args);
    command.std_out = os::Stdio::Pipe;
    command.std_err = pipe_stderr ? os::Stdio::Pipe : os::Stdio::Null;
    auto spawned = os::spawn(command);
    EXPECT_TRUE(spawned.child) << spawned.error;
    return std::move(*spawned.child);
}

std::vector<std::string> capture_from(std::vector<std::string> args) {
    os::Child child = start_child(std::move(args));
    LogLines log;
    collect_lines(child.std_out, log);
    os::wait(child);
    return {log.lines.begin(), log.lines.end()};
}

std::vector<std::string> capture(const std::string& hex) { return capture_from({"emit", hex}); }

TEST(LineCapture, SplitsLinesTheWayTheReportsNeed) {
    using V = std::vector<std::string>;
    // "a\r\nb\rc\nlast" : CR LF ends a line, a lone CR stays, the last line counts.
    EXPECT_EQ(capture("610d0a620d630a6c617374"), (V{"a", "b\rc", "last"}));
    EXPECT_EQ(capture("0a0a"), (V{"", ""}));
    EXPECT_EQ(capture(""), V{});
    // "ok\n" then a line that is not UTF-8, then more: collection stops.
    EXPECT_EQ(capture("6f6b0a62ff640a6d6f72650a"), (V{"ok"}));
    // Multi-byte text survives reads that split it.
    EXPECT_EQ(capture("e5bc95e6938e0a"), (V{"引擎"}));
    // A CR at the very end of the stream goes like the one before a LF.
    EXPECT_EQ(capture("610d"), (V{"a"}));
    EXPECT_EQ(capture("610a0d"), (V{"a", ""}));
}

TEST(LineCapture, AnOverlongLineIsCutOnACharacterBoundary) {
    const std::size_t max = LOG_LINE_MAX_BYTES;
    struct Case {
        long xs;          // bytes "x" before the tail
        const char* tail; // hex
        std::string first_line;
    };
    const Case cases[] = {
        // "引" straddles the limit: the whole character goes.
        {static_cast<long>(max) - 1, "e5bc9579790a6e6578740a", std::string(max - 1, 'x')},
        // Exactly at the limit, CR LF ending: kept whole.
        {static_cast<long>(max), "0d0a6e6578740a", std::string(max, 'x')},
        // A line far past the limit, then more lines: cut, the rest dropped.
        {8L << 20, "0a6e6578740a", std::string(max, 'x')},
        // The same without a newline at all: the last line is cut too.
        {8L << 20, "", std::string(max, 'x')},
    };
    for (const Case& c : cases) {
        auto lines = capture_from({"long", std::to_string(c.xs), c.tail});
        ASSERT_FALSE(lines.empty()) << c.xs << " " << c.tail;
        EXPECT_EQ(lines[0].size(), c.first_line.size()) << c.xs << " " << c.tail;
        EXPECT_EQ(lines[0], c.first_line);
        if (std::string(c.tail).ends_with("0a6e6578740a"))
            EXPECT_EQ(lines, (std::vector<std::string>{c.first_line, "next"}));
        else
            EXPECT_EQ(lines.size(), 1u);
    }
}

TEST(LineCapture, ABoundedListSurvivesAChildFloodingBothPipes) {
    os::Child child = start_child({"flood", "8"}, true);
    auto log = std::make_shared<LogLines>();
    start_line_collector(std::move(child.std_out), log);
    start_line_collector(std::move(child.std_err), log);
    auto status = os::wait(child);
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.exited->code, 0u);
    wait_for_collectors(*log, std::chrono::seconds(20));
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->active_collectors, 0);
    EXPECT_LE(log->lines.size(), 401u);
    EXPECT_GT(log->lines.size(), 0u);
}

TEST(Processes, StatusIsRememberedAndTerminationIsQuiet) {
    os::Child child = start_child({"exit", "5"});
    auto first = os::wait(child);
    ASSERT_TRUE(first.exited);
    EXPECT_EQ(os::exit_status_text(*first.exited), "exit code: 5");
    auto again = os::try_wait(child);
    ASSERT_TRUE(again.exited);
    EXPECT_EQ(again.exited->code, 5u);
    EXPECT_FALSE(os::terminate(child));  // ended already: success
}

TEST(Processes, ChildrenInheritNoStrayDescriptors) {
    // As a library in this process might: a descriptor without close-on-exec.
    int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    os::Child child = start_child({"fds", "-"});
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
        os::Command command;
        command.program = SP_TEST_CHILD;
        command.args = {"orphan", "60000"};
        command.std_out = os::Stdio::Pipe;
        command.own_group = true;
        auto spawned = os::spawn(command);
        ASSERT_TRUE(spawned.child) << spawned.error;
        os::Child& leader = *spawned.child;
        std::string line;
        char c;
        while (os::read_some(leader.std_out, &c, 1) == 1 && c != '\n') line += c;
        const int orphan = std::stoi(line);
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
            os::Child child = start_child({"emit", "6f6b0a"});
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

TEST(Processes, AMissingProgramIsAnErrorValue) {
    os::Command command;
    command.program = "sp-no-such-program-anywhere";
    auto bare = os::spawn(command);
    EXPECT_FALSE(bare.child);
    EXPECT_EQ(bare.error, "program not found");
    command.program = "/nonexistent/dir/tandor";
    auto full = os::spawn(command);
    EXPECT_FALSE(full.child);
    EXPECT_EQ(full.error, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace sp
