#include "runtime/text_util.hpp"

#include <array>

namespace sp {

namespace {

// The multi-byte members of Unicode's White_Space property, in UTF-8.
constexpr std::array<std::string_view, 19> WIDE_SPACES = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// The byte length of a white-space character at one end of the text, or 0.
std::size_t space_length(std::string_view text, bool at_end) {
    if (text.empty()) return 0;
    char c = at_end ? text.back() : text.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (auto space : WIDE_SPACES)
        if (at_end ? text.ends_with(space) : text.starts_with(space)) return space.size();
    return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (std::size_t n = space_length(text, false)) text.remove_prefix(n);
    while (std::size_t n = space_length(text, true)) text.remove_suffix(n);
    return text;
}

}  // namespace sp
