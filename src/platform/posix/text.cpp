// Paths and child output as text on POSIX: a path is its bytes.
#include "platform/os/text.hpp"

namespace sp::os {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string utf8_from_path(const std::filesystem::path& path) { return path.native(); }

std::string text_from_child_output(std::string_view bytes) {
    return is_valid_utf8(bytes) ? std::string(bytes) : lossy_utf8(bytes);
}

}  // namespace sp::os
