// Text on Windows: UTF-8 inside the program, UTF-16 at every Win32 call,
// through `wide` and `narrow` only.
#include "platform/os/text.hpp"
#include "platform/win32/text.hpp"

#include <windows.h>

namespace sp::os {

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// UTF-16 to UTF-8. An unpaired surrogate is kept in the 3-byte form, which
// is_valid_utf8 rejects: such a value is not valid Unicode.
std::string narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, c);
    }
    return out;
}

std::filesystem::path path_from_utf8(std::string_view text) { return wide(text); }

std::string utf8_from_path(const std::filesystem::path& path) { return narrow(path.native()); }

std::optional<std::string> decode_code_page(std::string_view bytes, unsigned code_page) {
    if (bytes.empty()) return std::string();
    const int size = static_cast<int>(bytes.size());
    int n = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, text.data(), n);
    return narrow(text);
}

std::string text_from_child_output(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    if (auto text = decode_code_page(bytes, ::GetOEMCP())) return *text;
    return lossy_utf8(bytes);
}

}  // namespace sp::os
