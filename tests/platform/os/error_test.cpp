// The system's error text.
#include <gtest/gtest.h>

#include "page/page_messaging.hpp"
#include "platform/os/error.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "platform/url.hpp"

namespace sp {
namespace {

TEST(ErrorText, IsTheSystemsMessageThenTheErrorNumber) {
#ifdef _WIN32
    // FormatMessageW's text in the user's language (Wine words it its own
    // way), its line break removed.
    const std::string text = os::error_text(2);
    const std::string suffix = " (os error 2)";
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
