// Escaping, UTF-8 checks, white space and URL splitting.
#include <gtest/gtest.h>

#include "page/page_messaging.hpp"
#include "platform/os/error.hpp"
#include "platform/os/text.hpp"
#include "platform/os/process.hpp"
#include "platform/url.hpp"
#include "runtime/supervise.hpp"

namespace sp {
namespace {

TEST(EscapeScriptString, ReplacesOnlyWhatBreaksASingleQuotedLiteral) {
    struct Case {
        std::string in, out;
    };
    // A line feed becomes a backslash and an n, and a carriage return is dropped, so "\r\n" leaves
    // one break and a lone "\r" none. U+2028 and U+2029 pass unchanged.
    const Case cases[] = {
        {"", ""},
        {"\\'", "\\\\\\'"},  // one backslash, one quote -> three backslashes and the quote
        {"a\r\nb", "a\\nb"},
        {"\"", "\\\""},
        {"\t", "\t"},
        {"\u2028\u2029", "\u2028\u2029"},
        {"<script>&", "<script>&"},
        {"line\rcarriage", "linecarriage"},
        {"引擎\n启动", "引擎\\n启动"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_script_string(c.in), c.out) << c.in;
}

TEST(Utf8, AcceptsWellFormedAndReplacesEachMaximalInvalidPartOnce) {
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string text;
        bool valid;
        std::string lossy;
    };
    // A cut character is replaced once as far as its bytes form a valid beginning: E4 B8 gives one
    // mark. E0 must be followed by A0 to BF, so in E0 80 80 no byte continues another and each
    // gets its own; ED A0 and F4 90 fail the same way. In the GBK row CE stands alone, because DE
    // is no continuation byte, while DE B7 happens to form a character and is kept.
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
        // Whatever goes in, the lossy form must itself be valid UTF-8.
        EXPECT_TRUE(os::is_valid_utf8(os::lossy_utf8(c.text))) << c.text;
    }
}

TEST(TrimUnicodeWhitespace, StripsAsciiAndUnicodeSpaceAtBothEnds) {
    EXPECT_EQ(os::trim_unicode_whitespace("  8795 \r\n"), "8795");
    // These spaces take two or three bytes in UTF-8, so trimming has to go by character, not by
    // byte; the space between x and y stays.
    EXPECT_EQ(os::trim_unicode_whitespace("\u3000\u00A0x y\u2028"), "x y");
    EXPECT_EQ(os::trim_unicode_whitespace(" \t\n"), "");
    EXPECT_EQ(os::trim_unicode_whitespace("引擎"), "引擎");
}

TEST(ParseUrl, SplitsTheParts) {
    struct Case {
        std::string text, scheme;
        std::optional<std::string> host, port;
        std::string path;
        std::optional<std::string> query, fragment;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8792/runs?id=3#top", "http", "127.0.0.1", "8792", "/runs", "id=3", "top"},
        {"tandor://restart/x?y#z", "tandor", "restart", std::nullopt, "/x", "y", "z"},
        {"TANDOR://RESTART", "tandor", "RESTART", std::nullopt, "", std::nullopt, std::nullopt},
        {"tandor:restart", "tandor", std::nullopt, std::nullopt, "restart", std::nullopt, std::nullopt},
        {"http://user:pw@127.0.0.1:80/", "http", "127.0.0.1", "80", "/", std::nullopt, std::nullopt},
        {"skeinpath://app/index.html?error=x", "skeinpath", "app", std::nullopt, "/index.html", "error=x",
         std::nullopt},
        {"http://[::1]:8080/a", "http", "[::1]", "8080", "/a", std::nullopt, std::nullopt},
        {"http://h/?#", "http", "h", std::nullopt, "/", "", ""},
    };
    for (const auto& c : cases) {
        auto url = shell::parse_url(c.text);
        // Stops the test here, since the lines below dereference the result.
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
        EXPECT_EQ(url->query, c.query) << c.text;
        EXPECT_EQ(url->fragment, c.fragment) << c.text;
    }
    EXPECT_FALSE(shell::parse_url("no scheme here"));
    // A colon alone is not enough: the scheme before it must not be empty.
    EXPECT_FALSE(shell::parse_url(":x"));
}

TEST(PagePathFromAddress, KeepsPathQueryAndFragmentOfLoopbackPagesOnly) {
    struct Case {
        std::optional<std::string> address, path;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8792/runs?id=3#top", "/runs?id=3#top"},
        {"http://127.0.0.1:8792/local", "/local"},
        {"http://127.0.0.1:8792/a?#", "/a?#"},
        {"http://localhost:8792/runs", std::nullopt},
        {"skeinpath://app/index.html", std::nullopt},
        {"http://127.0.0.10:1/x", std::nullopt},
        {"not a url", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_path_from_address(c.address), c.path) << c.address.value_or("(none)");
}

TEST(ExitStatusText, DecimalHexForTopBitAndSignals) {
    EXPECT_EQ(os::exit_status_text({false, 1}), "exit code: 1");
    EXPECT_EQ(os::exit_status_text({false, 0}), "exit code: 0");
    // 3221225477 is 0xc0000005. The form changes at 2147483648, the first value with the top bit
    // set; 2147483647, one below, is still decimal.
    EXPECT_EQ(os::exit_status_text({false, 3221225477u}), "exit code: 0xc0000005");
    EXPECT_EQ(os::exit_status_text({false, 2147483648u}), "exit code: 0x80000000");
    EXPECT_EQ(os::exit_status_text({false, 2147483647u}), "exit code: 2147483647");
    // With the flag true the number is the signal that ended the process, not an exit code.
    EXPECT_EQ(os::exit_status_text({true, 9}), "signal: 9");
}

TEST(ErrorText, IsTheSystemsMessageThenTheErrorNumber) {
#ifdef _WIN32
    // FormatMessageW's text in the user's language (Wine words it its own
    // way), its line break removed.
    const std::string text = os::error_text(2);
    const std::string suffix = " (os error 2)";
    // Must stop the test on failure: the length taken off below would otherwise cut into the
    // message, or wrap round if the text were shorter than the suffix.
    ASSERT_TRUE(text.ends_with(suffix)) << text;
    const std::string message = text.substr(0, text.size() - suffix.size());
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
#else
    EXPECT_EQ(os::error_text(2), "No such file or directory (os error 2)");
#endif
}

}  // namespace
}  // namespace sp
