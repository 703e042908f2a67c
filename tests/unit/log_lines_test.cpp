// The bounded line list and its tail.
#include <gtest/gtest.h>

#include "runtime/log_lines.hpp"

namespace sp {
namespace {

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

}  // namespace
}  // namespace sp
