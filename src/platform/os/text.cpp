// UTF-8 checks and repairs, the same on every system.
#include "platform/os/text.hpp"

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

}  // namespace sp::os
