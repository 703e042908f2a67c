// Loopback kept away from proxies: the list each child and the web view get.
#include <gtest/gtest.h>

#include "platform/os/environment.hpp"
#include "main/loopback.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using namespace test;

TEST(LoopbackProxy, TheLoopbackHostsAreAddedToTheUsersOwnList) {
    struct Case {
        std::optional<std::string> current;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, "127.0.0.1,localhost,::1"},
        {"", "127.0.0.1,localhost,::1"},
        {" \t", "127.0.0.1,localhost,::1"},
        {"corp.example,.internal", "corp.example,.internal,127.0.0.1,localhost,::1"},
        {"corp.example, ", "corp.example,127.0.0.1,localhost,::1"},
        {"a,,b,", "a,,b,127.0.0.1,localhost,::1"},
        {"localhost,127.0.0.1", "localhost,127.0.0.1,::1"},
        {"LOCALHOST, 127.0.0.1 ,::1", "LOCALHOST, 127.0.0.1 ,::1"},
        {"127.0.0.10,localhost.corp", "127.0.0.10,localhost.corp,127.0.0.1,localhost,::1"},
        {"*", "*"},
        {"corp, *", "corp, *"},
    };
    for (const Case& c : cases) EXPECT_EQ(no_proxy_with_loopback(c.current), c.expected) << c.current.value_or("unset");
}

TEST(LoopbackProxy, BothVariablesGetTheListAndKeepWhatTheUserSetInEither) {
    SavedEnvironment saved;
    struct Case {
        std::optional<std::string> lower, upper;
        std::string lower_after, upper_after;
    };
    const std::string loopback = "127.0.0.1,localhost,::1";
#ifdef _WIN32
    // One variable under both names.
    const Case cases[] = {
        {std::nullopt, std::nullopt, loopback, loopback},
        {std::nullopt, "corp", "corp," + loopback, "corp," + loopback},
    };
#else
    // The names are two variables here: an unset one takes the other's list, and two set ones each
    // keep their own.
    const Case cases[] = {
        {std::nullopt, std::nullopt, loopback, loopback},
        {"corp", std::nullopt, "corp," + loopback, "corp," + loopback},
        {std::nullopt, "corp", "corp," + loopback, "corp," + loopback},
        {"a,localhost", "b", "a,localhost,127.0.0.1,::1", "b," + loopback},
    };
#endif
    for (const Case& c : cases) {
        // Each row sets or clears both names, since the row before left its lists in them. The
        // upper name must come last: where both names are one variable, clearing the lower one
        // afterwards would erase "corp".
        for (auto [name, value] : {std::pair{"no_proxy", c.lower}, std::pair{"NO_PROXY", c.upper}}) {
            if (value) set_env(name, *value);
            else unset_env(name);
        }
        exclude_loopback_from_proxies();
        EXPECT_EQ(os::env_raw("no_proxy"), c.lower_after);
        EXPECT_EQ(os::env_raw("NO_PROXY"), c.upper_after);
        // A second start from the same environment adds nothing.
        exclude_loopback_from_proxies();
        EXPECT_EQ(os::env_raw("NO_PROXY"), c.upper_after);
    }
}

}  // namespace
}  // namespace sp
