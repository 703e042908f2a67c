// The port file's text.
#include <gtest/gtest.h>

#include "provision/checks.hpp"
#include "runtime/port.hpp"
#include "runtime/launch.hpp"

namespace sp {
namespace {

TEST(PortFile, ParsesOnlyAPlainPortNumber) {
    struct Case {
        std::string content;
        std::optional<std::uint16_t> port;
    };
    // 65535 is the largest std::uint16_t, so 65536 must give no port rather than wrap to 0. One
    // leading plus and surrounding white space, U+3000 included, are accepted; a second plus or a
    // space between digits is not.
    const Case cases[] = {
        {"8795", 8795},   {"  8795 \r\n", 8795}, {"+8795", 8795},      {"65535", 65535},
        {"0", {}},        {"-1", {}},            {"65536", {}},        {"8795a", {}},
        {"", {}},         {"++8795", {}},        {"87 95", {}},        {"\xff", {}},
        {"99999999999999999999", {}},            {"\u30008795\u3000", 8795},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_port_file(c.content), c.port) << c.content;
}

}  // namespace
}  // namespace sp
