// The texts users read that are made from values.
#include <gtest/gtest.h>

#include "page/texts.hpp"

namespace sp {
namespace {

TEST(Texts, TheInstallerTimeOutNamesTheLimitItMet) {
    using namespace std::chrono_literals;
    EXPECT_EQ(texts::installer_timed_out(600s), "安装超时(10 分钟)");
    EXPECT_EQ(texts::installer_timed_out(60s), "安装超时(1 分钟)");
    EXPECT_EQ(texts::installer_timed_out(90s), "安装超时(90 秒)");
    EXPECT_EQ(texts::installer_timed_out(1s), "安装超时(1 秒)");
}

// A crash or a kill says so in words beside its status; an ordinary exit
// code is left as it is.
TEST(Texts, AStatusCarriesItsCauseWhereOneIsKnown) {
    const std::pair<const char*, const char*> cases[] = {
        {"signal: 11", "程序崩溃(signal: 11)"},
        {"signal: 9", "被系统终止(signal: 9)"},
        {"signal: 15", "被要求结束(signal: 15)"},
        {"exit code: 0xc0000005", "程序崩溃(exit code: 0xc0000005)"},
        {"exit code: 1", "exit code: 1"},
        {"signal: 110", "signal: 110"},
        {"", ""},
    };
    for (const auto& [status, shown] : cases) EXPECT_EQ(texts::with_cause(status), shown) << status;
    EXPECT_EQ(texts::restarting_after_crash("signal: 11"), "引擎意外退出(程序崩溃(signal: 11)),正在自动重启…");
}

}  // namespace
}  // namespace sp
