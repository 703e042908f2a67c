// Text: UTF-8 inside the program, and where it meets paths and the output of
// child processes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sp::os {

// Whether a text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Appends one code point in UTF-8 (a surrogate in the 3-byte form).
void append_utf8(std::string& out, char32_t c);

// The text with every invalid UTF-8 sequence (each maximal part of one)
// replaced by U+FFFD; valid text comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

// Strips leading and trailing Unicode white space (UTF-8 text).
std::string_view trim_unicode_whitespace(std::string_view text);

// A line that a child wrote, as UTF-8 text. Valid UTF-8 is kept; on Windows
// other bytes are read in the OEM code page, which console programs write;
// whatever still does not decode becomes U+FFFD.
std::string text_from_child_output(std::string_view bytes);

// Paths meet UTF-8 text only through these two. On Windows the standard
// library's own narrow conversions go through the ANSI code page and garble
// a user name such as 张三; on POSIX a path is its bytes.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace sp::os
