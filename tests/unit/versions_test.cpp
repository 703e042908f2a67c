// Version order, metadata entry names and the port file format.
#include <gtest/gtest.h>

#include "provision/checks.hpp"
#include "runtime/launch.hpp"

namespace sp {
namespace {

// Covers how version strings are split and ordered, how a version is read from a metadata entry
// name, and how a port is read from file text. Versions become lists of numbers, and the ordering
// cases show the effect of that split. The parsers for entry names and ports return no value for
// input they refuse.
TEST(Versions, ComponentsTakeLeadingDigitsOfEachPart) {
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(version_components("1.0.5"), (V{1, 0, 5}));
    EXPECT_EQ(version_components("1.0.5rc1"), (V{1, 0, 5}));
    // "dev3" has no leading digit and counts as 0, yet it still adds a fourth component.
    EXPECT_EQ(version_components("2.0.0.dev3"), (V{2, 0, 0, 0}));
    EXPECT_EQ(version_components(""), (V{0}));
    EXPECT_EQ(version_components("1..2"), (V{1, 0, 2}));
    // The first part exceeds the 64-bit maximum of 18446744073709551615 and becomes 0, while the
    // parts after it are still read.
    EXPECT_EQ(version_components("99999999999999999999.1"), (V{0, 1}));
    EXPECT_EQ(version_components("18446744073709551615"), (V{18446744073709551615ull}));
}

TEST(Versions, CompareNumerically) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering order;
    };
    const Case cases[] = {
        {"1.0.10", "1.0.5", std::strong_ordering::greater},
        {"1.0.5.0", "1.0.5", std::strong_ordering::equal},
        {"1.0", "1.0.5", std::strong_ordering::less},
        {"1.0.5rc1", "1.0.5", std::strong_ordering::equal},
        {"1.0.5.post1", "1.0.5", std::strong_ordering::equal},
        {"", "1.0.5", std::strong_ordering::less},
        {"1.0.4", "1.0.5", std::strong_ordering::less},
        {"0.9.12", "1.0.5", std::strong_ordering::less},
        {"1.1", "1.0.5", std::strong_ordering::greater},
        {"2", "1.0.5", std::strong_ordering::greater},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a;
}

TEST(Versions, MetadataEntryNames) {
    EXPECT_EQ(version_from_entry_name("skeinpath-1.0.5.dist-info"), "1.0.5");
    // An empty version is still a match and differs from no value. The prefix, its case and the
    // suffix must fit exactly.
    EXPECT_EQ(version_from_entry_name("skeinpath-.dist-info"), "");
    EXPECT_EQ(version_from_entry_name("skeinpath-1.2.0.dist-inf"), std::nullopt);
    EXPECT_EQ(version_from_entry_name("SkeinPath-1.2.0.dist-info"), std::nullopt);
    EXPECT_EQ(version_from_entry_name("skeinpath.dist-info"), std::nullopt);
    EXPECT_EQ(version_from_entry_name("skeinpath-dist-info"), std::nullopt);
}

// Accepts 1 to 65535 with at most one plus sign. White space around the number is trimmed, the
// ideographic space included, but not allowed inside it.
TEST(PortFile, ParsesOnlyAPlainPortNumber) {
    struct Case {
        std::string content;
        std::optional<std::uint16_t> port;
    };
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
