// UTF-8 checks, repairs and trimming, the same on every system.
#include "platform/os/text.hpp"

#include <array>

namespace sp::os {

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when there is
// none; then `*maximal` is the length of the longest start of one (at least 1),
// which counts as one invalid sequence.
std::size_t sequence_length(std::string_view text, std::size_t i, std::size_t* maximal) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    unsigned char c = bytes[i];
    if (c < 0x80) return 1;
    std::size_t extra;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        if (c == 0xE0) low = 0xA0;   // overlong
        if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        if (c == 0xF0) low = 0x90;   // overlong
        if (c == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        *maximal = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k <= extra && i + k < n; ++k) {
        unsigned char b = bytes[i + k];
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
    }
    if (k > extra) return extra + 1;
    *maximal = k;
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t maximal = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = sequence_length(text, i, &maximal);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t maximal = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (std::size_t length = sequence_length(bytes, i, &maximal)) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            i += maximal;
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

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

}  // namespace sp::os
