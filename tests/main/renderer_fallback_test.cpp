// When the blank-window workaround for NVIDIA's driver applies.
#include <gtest/gtest.h>

#include "main/renderer_fallback.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

TEST(RendererFallback, OnlyTheLoadedDriverTurnsItOffAndTheUsersSettingAlwaysWins) {
    test::TempDir dir;
    const std::filesystem::path loaded = dir.path / "version", absent = dir.path / "none";
    test::write_file(loaded, "NVRM version: NVIDIA UNIX x86_64 Kernel Module  550.54\n");
    struct Case {
        const std::filesystem::path& driver;
        std::optional<std::string_view> user;
        bool off;
    };
    const Case cases[] = {
        {loaded, std::nullopt, true},
        {absent, std::nullopt, false},
        {loaded, "0", false},  // the user wants the renderer
        {loaded, "", false},
        {loaded, "1", false},  // already off; nothing to do
    };
    for (const Case& c : cases)
        EXPECT_EQ(dmabuf_renderer_to_turn_off(c.driver, c.user), c.off)
            << c.driver << " " << (c.user ? std::string(*c.user) : "(unset)");
}

}  // namespace
}  // namespace sp
