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

}  // namespace
}  // namespace sp
