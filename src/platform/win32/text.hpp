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
// Output that mixes UTF-8 and a code page (a program writing both, or a path
// in the one inside a message in the other): each stretch of well-formed
// UTF-8 stays as it is, the rest is read in the code page, and what still
// does not decode becomes U+FFFD.
std::string text_in_code_page(std::string_view bytes, unsigned code_page);

}  // namespace sp::os
