// UTF-8 checks and repairs, and white space at the ends of a text.
#include <gtest/gtest.h>

#include "page/page_messaging.hpp"
#include "platform/os/error.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "platform/url.hpp"

namespace sp {
namespace {

TEST(Utf8, AcceptsWellFormedAndReplacesEachMaximalInvalidPartOnce) {
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string text;
        bool valid;
        std::string lossy;
    };
    const Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"引擎启动中…", true, "引擎启动中…"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"\xff", false, R},
        {"\xC0\xAF", false, R + R},                 // overlong
        {"\xE0\x80\x80", false, R + R + R},         // overlong
        {"\xED\xA0\x80", false, R + R + R},         // surrogate
        {"\xE4\xB8", false, R},                    // cut short
        {"cut \xE5\xBC", false, "cut " + R},       // a line ending mid-character keeps the rest
        {"\xF0\x9F\x98x", false, R + "x"},
        {"\xF4\x90\x80\x80", false, R + R + R + R},  // beyond U+10FFFF
        {"ok\x80", false, "ok" + R},
        {"caf\xE9", false, "caf" + R},  // Latin-1
        // "无法连接到远程服务器" in GBK: some byte pairs happen to be UTF-8.
        {"\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3\xB5\xBD\xD4\xB6\xB3\xCC\xB7\xFE\xCE\xF1\xC6\xF7", false,
         R + "\xDE\xB7" + R + R + R + R + "\xD3\xB5" + R + "\xD4\xB6" + R + "\xCC\xB7" + R + R + R + R + R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::is_valid_utf8(c.text), c.valid) << c.text;
        EXPECT_EQ(os::lossy_utf8(c.text), c.lossy) << c.text;
        EXPECT_TRUE(os::is_valid_utf8(os::lossy_utf8(c.text))) << c.text;
    }
}

TEST(TrimUnicodeWhitespace, StripsAsciiAndUnicodeSpaceAtBothEnds) {
    EXPECT_EQ(os::trim_unicode_whitespace("  8795 \r\n"), "8795");
    EXPECT_EQ(os::trim_unicode_whitespace("\u3000\u00A0x y\u2028"), "x y");
    EXPECT_EQ(os::trim_unicode_whitespace(" \t\n"), "");
    EXPECT_EQ(os::trim_unicode_whitespace("引擎"), "引擎");
}

}  // namespace
}  // namespace sp
