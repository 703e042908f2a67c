// Small text helpers shared by the runtime.
#pragma once

#include <string_view>

namespace sp {

// Strips leading and trailing Unicode white space (UTF-8 text).
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace sp
