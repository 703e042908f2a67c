// UTF-8 inside the program, UTF-16 at every Win32 call: the one pair of
// conversions the Windows platform files share.
#pragma once

#include <string>
#include <string_view>

namespace sp::os {

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace sp::os
