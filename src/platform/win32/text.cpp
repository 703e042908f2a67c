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

namespace {

// The length of the well-formed UTF-8 sequence of two or more bytes that
// starts the text; 0 when none does. Two bytes that are also a character of
// a double-byte code page (GBK's "路" is C2 B7, UTF-8's "·") are read in the
// code page: UTF-8 writes Chinese in three bytes.
std::size_t utf8_sequence(std::string_view text, unsigned code_page) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty() || byte(0) < 0xC2 || byte(0) > 0xF4) return 0;
    const std::size_t length = byte(0) < 0xE0 ? 2 : byte(0) < 0xF0 ? 3 : 4;
    if (length == 2 && ::IsDBCSLeadByteEx(code_page, byte(0))) return 0;
    return length <= text.size() && is_valid_utf8(text.substr(0, length)) ? length : 0;
}

}  // namespace

std::string text_in_code_page(std::string_view bytes, unsigned code_page) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    std::string other;  // bytes of the code page waiting to be read
    auto read_other = [&] {
        if (other.empty()) return;
        auto text = decode_code_page(other, code_page);
        out += text ? *text : lossy_utf8(other);
        other.clear();
    };
    for (std::size_t at = 0; at < bytes.size();) {
        if (const std::size_t n = utf8_sequence(bytes.substr(at), code_page)) {
            read_other();
            out.append(bytes, at, n);
            at += n;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(bytes[at]);
        // A byte of plain ASCII after others may be the second of a
        // double-byte character; it stays with them.
        if (c < 0x80 && other.empty()) out += bytes[at];
        else other += bytes[at];
        ++at;
    }
    read_other();
    return out;
}

std::string text_from_child_output(std::string_view bytes) { return text_in_code_page(bytes, ::GetOEMCP()); }

}  // namespace sp::os
