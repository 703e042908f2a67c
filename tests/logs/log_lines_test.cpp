// The captured lines of a child: the bounded list, its tail, and capture
// from a real child's pipes.
#include <gtest/gtest.h>

#include "hex.hpp"
#include "logs/log_lines.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "test_child.hpp"

namespace sp {
namespace {

using namespace std::chrono_literals;
using test::start_test_child;

TEST(LogLines, HoldsAtMost401LinesDroppingTheOldest200) {
    LogLines log;
    for (int i = 1; i <= 401; ++i) append_line(log, std::to_string(i));
    EXPECT_EQ(log.lines.size(), 401u);
    append_line(log, "402");
    EXPECT_EQ(log.lines.size(), 202u);
    EXPECT_EQ(log.lines.front(), "201");
    EXPECT_EQ(log.lines.back(), "402");
}

TEST(LogLines, TailJoinsTheNewestTwelve) {
    LogLines log;
    EXPECT_EQ(log_tail(log), "");
    for (int i = 1; i <= 5; ++i) append_line(log, "l" + std::to_string(i));
    EXPECT_EQ(log_tail(log), "l1\nl2\nl3\nl4\nl5");
    for (int i = 6; i <= 20; ++i) append_line(log, "l" + std::to_string(i));
    EXPECT_EQ(log_tail(log), "l9\nl10\nl11\nl12\nl13\nl14\nl15\nl16\nl17\nl18\nl19\nl20");
    append_line(log, "");
    EXPECT_TRUE(log_tail(log).ends_with("l20\n"));
}

// A line of bytes that are not text decodes to up to four times its size;
// 400 of them must not hold four times the memory the cap allows.
TEST(LogLines, AStoredLineHoldsNoMoreThanTheCap) {
    LogLines log;
    LineSplitter lines(log);
    const std::string invalid(LOG_LINE_MAX_BYTES, '\xff');
    for (int i = 0; i < 3; ++i) lines.feed(invalid + "\n");
    ASSERT_EQ(log.lines.size(), 3u);
    for (const auto& line : log.lines) {
        EXPECT_LE(line.size(), LOG_LINE_MAX_BYTES);
        EXPECT_LE(line.capacity(), LOG_LINE_MAX_BYTES);
    }
}

std::vector<std::string> capture_from(std::vector<std::string> args) {
    os::Child child = start_test_child(std::move(args));
    LogLines log;
    collect_lines(child.std_out, log);
    (void)os::wait(child);
    return {log.lines.begin(), log.lines.end()};
}

std::vector<std::string> capture(const std::string& hex) { return capture_from({"emit", hex}); }

TEST(LineCapture, SplitsLinesTheWayTheReportsNeed) {
    using V = std::vector<std::string>;
    // "a\r\nb\rc\nlast" : CR LF ends a line, a lone CR stays, the last line counts.
    EXPECT_EQ(capture("610d0a620d630a6c617374"), (V{"a", "b\rc", "last"}));
    EXPECT_EQ(capture("0a0a"), (V{"", ""}));
    EXPECT_EQ(capture(""), V{});
    // "ok\n" then a line that is not UTF-8, then more: every line is kept.
    auto mixed = capture("6f6b0a62ff640a6d6f72650a");
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed[0], "ok");
    EXPECT_EQ(mixed[2], "more");
    // Multi-byte text survives reads that split it.
    EXPECT_EQ(capture("e5bc95e6938e0a"), (V{"引擎"}));
    // A CR at the very end of the stream ends no line: it stays.
    EXPECT_EQ(capture("610d"), (V{"a\r"}));
    EXPECT_EQ(capture("610a0d"), (V{"a", "\r"}));
    EXPECT_EQ(capture("610d0d0a"), (V{"a\r"}));
}

// Console programs write in the console's code page: those lines and every
// line after them arrive as text, and the child never loses its pipe.
TEST(LineCapture, LinesThatAreNotUtf8AndAllAfterThemArrive) {
    const std::string latin1 = "caf\xE9", gbk = "\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3\xB5\xBD\xD4\xB6"
                                               "\xB3\xCC\xB7\xFE\xCE\xF1\xC6\xF7",
                      cut = "cut \xE5\xBC";
    // Those lines, "引擎 ok", 1 MiB in 32 lines of "y", then "last".
    os::Child child = start_test_child(
        {"surround", test::hex(latin1 + "\n" + gbk + "\n" + cut + "\n引擎 ok\n"), "1", test::hex("last\n")});
    LogLines log;
    collect_lines(child.std_out, log);
    auto status = os::wait(child);
    ASSERT_TRUE(status);
    EXPECT_EQ(os::exit_status_text(*status), "exit code: 0");

    std::vector<std::string> lines(log.lines.begin(), log.lines.end());
    ASSERT_EQ(lines.size(), 4u + 32u + 1u);
    for (const auto& line : lines) EXPECT_TRUE(os::is_valid_utf8(line)) << line;
#ifndef _WIN32
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    EXPECT_EQ(lines[0], "caf" + R);
    EXPECT_EQ(lines[1], R + "\xDE\xB7" + R + R + R + R + "\xD3\xB5" + R + "\xD4\xB6" + R + "\xCC\xB7" + R + R +
                            R + R + R);
    EXPECT_EQ(lines[2], "cut " + R);
#endif
    EXPECT_EQ(lines[3], "引擎 ok");
    EXPECT_EQ(lines[4], std::string(32 * 1024 - 1, 'y'));
    EXPECT_EQ(lines.back(), "last");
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
    os::Child child = start_test_child({"flood", "8"}, true);
    auto log = std::make_shared<LogLines>();
    start_line_collector(std::move(child.std_out), log);
    start_line_collector(std::move(child.std_err), log);
    auto status = os::wait(child);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0u);
    wait_for_collectors(*log, std::chrono::seconds(20));
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->active_collectors, 0);
    EXPECT_LE(log->lines.size(), 401u);
    EXPECT_GT(log->lines.size(), 0u);
}

}  // namespace
}  // namespace sp
