// Splitting an address into its parts.
#include <gtest/gtest.h>

#include "page/page_messaging.hpp"
#include "platform/os/error.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "platform/url.hpp"

namespace sp {
namespace {

// Runs parse_url over a table of addresses and compares each part, then checks two texts that must
// not parse. The scheme comes back in lower case while the host keeps its case, user info is
// dropped, and the brackets of an IPv6 host stay.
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
        // Stops the test here, since the checks below dereference url.
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
        EXPECT_EQ(url->query, c.query) << c.text;
        EXPECT_EQ(url->fragment, c.fragment) << c.text;
    }
    EXPECT_FALSE(shell::parse_url("no scheme here"));
    EXPECT_FALSE(shell::parse_url(":x"));
}

}  // namespace
}  // namespace sp
