#include "runtime/text_util.hpp"

#include <array>

namespace sp {

namespace {

// The multi-byte members of Unicode's White_Space property, in UTF-8.
constexpr std::array<std::string_view, 19> WIDE_SPACES = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        if (ascii_space(text.front())) {
            text.remove_prefix(1);
            trimmed = true;
            continue;
        }
        for (auto space : WIDE_SPACES)
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
                break;
            }
    }
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        if (ascii_space(text.back())) {
            text.remove_suffix(1);
            trimmed = true;
            continue;
        }
        for (auto space : WIDE_SPACES)
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
                break;
            }
    }
    return text;
}

}  // namespace sp
