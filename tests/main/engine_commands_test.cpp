// The address the menu hands to the browser.
#include <gtest/gtest.h>

#include "main/engine_commands.hpp"

namespace sp {
namespace {

// Only a page of the running engine's origin goes to the browser, whole.
TEST(EnginePageAddress, OnlyTheEnginesOwnOriginLeavesTheWindow) {
    const std::string page = "http://127.0.0.1:8792/runs?id=3#top";
    EXPECT_EQ(engine_page_address(page, 8792), page);
    for (const std::optional<std::string>& shown :
         {std::optional<std::string>(), std::optional<std::string>("skeinpath://app/index.html"),
          std::optional<std::string>("https://skeinpath.localhost/index.html"),
          std::optional<std::string>("http://127.0.0.1:8793/"), std::optional<std::string>("https://127.0.0.1:8792/"),
          std::optional<std::string>("http://localhost:8792/"), std::optional<std::string>("not an address")})
        EXPECT_EQ(engine_page_address(shown, 8792), std::nullopt) << shown.value_or("(none)");
    EXPECT_EQ(engine_page_address(page, 0), std::nullopt) << "no engine yet";
}

}  // namespace
}  // namespace sp
