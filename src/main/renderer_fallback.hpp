// With NVIDIA's proprietary driver, WebKitGTK's DMA-BUF renderer shows a
// blank window. Nothing crashes, so no page trouble is reported; the older
// renderer works there.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace sp {

inline constexpr std::string_view NVIDIA_DRIVER_FILE = "/proc/driver/nvidia/version";
inline constexpr const char* DMABUF_RENDERER_OFF = "WEBKIT_DISABLE_DMABUF_RENDERER";

// True when the DMA-BUF renderer is to be turned off: the driver is loaded
// (its file exists) and the user has not set the variable either way.
bool dmabuf_renderer_to_turn_off(const std::filesystem::path& driver_file,
                                 std::optional<std::string_view> user_setting);

}  // namespace sp
