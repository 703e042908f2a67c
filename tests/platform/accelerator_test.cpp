// Accelerator texts as the menu gives them to the shell.
#include <gtest/gtest.h>

#include "platform/accelerator.hpp"

namespace sp::shell {
namespace {

TEST(Accelerator, ModifiersAndKeyAreReadAndAnythingUnknownGivesNone) {
    struct Case {
        const char* text;
        std::optional<Accelerator> expected;
    };
    const Case cases[] = {
        {"CmdOrCtrl+R", Accelerator{.control = true, .key = "R"}},
        {"CmdOrCtrl+Shift+R", Accelerator{.control = true, .shift = true, .key = "R"}},
        {"Ctrl+Alt+Super+x", Accelerator{.control = true, .alt = true, .super = true, .key = "X"}},
        {"F5", Accelerator{.key = "F5"}},
        {"Ctrl++", Accelerator{.control = true, .key = "+"}},
        {"", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"Hyper+R", std::nullopt},
        {"ctrl+R", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = parse_accelerator(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->control, c.expected->control) << c.text;
        EXPECT_EQ(got->shift, c.expected->shift) << c.text;
        EXPECT_EQ(got->alt, c.expected->alt) << c.text;
        EXPECT_EQ(got->super, c.expected->super) << c.text;
        EXPECT_EQ(got->key, c.expected->key) << c.text;
    }
}

}  // namespace
}  // namespace sp::shell
