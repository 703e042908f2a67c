// UTF-8 inside the program, UTF-16 at every Win32 call: the one pair of
// conversions the Windows platform files share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sp::os {

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

// Bytes in the given code page as UTF-8; nothing when they are not valid there.
std::optional<std::string> decode_code_page(std::string_view bytes, unsigned code_page);

}  // namespace sp::os
