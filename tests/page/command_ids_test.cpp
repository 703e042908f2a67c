// The commands' names: what a page's link or the menu gives is one command or none.
#include <gtest/gtest.h>

#include <set>

#include "page/command_ids.hpp"

namespace sp {
namespace {

TEST(CommandIds, EveryCommandHasItsOwnNameAndNothingElseNamesOne) {
    std::set<std::string_view> names;
    for (int i = 0; i <= static_cast<int>(CommandId::OpenDownloadFolder); ++i) {
        const auto id = static_cast<CommandId>(i);
        const std::string_view name = command_id_text(id);
        ASSERT_FALSE(name.empty()) << i;
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(command_named(name), id) << name;
        EXPECT_EQ(command_link(id), "tandor://" + std::string(name));
    }
    for (std::string_view other : {"", "RESTART", "reload ", " reload", "reload/", "tandor://reload", "selfcheck"})
        EXPECT_EQ(command_named(other), std::nullopt) << other;
}

}  // namespace
}  // namespace sp
