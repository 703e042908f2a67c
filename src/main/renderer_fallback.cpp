/*
 * Any user setting wins, even an empty one; a driver file that cannot be checked counts as absent.
 */
#include "main/renderer_fallback.hpp"

namespace sp {

bool dmabuf_renderer_to_turn_off(const std::filesystem::path& driver_file,
                                 std::optional<std::string_view> user_setting) {
    if (user_setting) return false;
    std::error_code ignored;
    return std::filesystem::exists(driver_file, ignored);
}

}  // namespace sp
