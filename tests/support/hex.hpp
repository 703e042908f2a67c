// Bytes as lower-case hexadecimal, so tests can compare any text exactly.
#pragma once

#include <string>
#include <string_view>

namespace sp::test {

inline std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace sp::test
