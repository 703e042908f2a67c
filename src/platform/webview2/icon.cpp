// The window's icon from the compiled-in image.
#include <windows.h>

#include <cstdint>

#include "platform/webview2/shell_state.hpp"

namespace sp::shell::win32 {

// Windows wants BGRA rows where the image has RGBA.
HICON make_icon(const AppConfig& config) {
    int size = config.window_icon_size;
    // The copy loop below trusts this check: a 32-pixel icon must bring exactly 32 * 32 * 4 = 4096
    // bytes, and anything else gives no icon.
    if (size <= 0 || config.window_icon_rgba.size() != static_cast<std::size_t>(size * size * 4)) return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;  // top-down
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    // The masks apply to each pixel as a little-endian DWORD, so blue's 0x000000FF is byte 0 and
    // alpha's 0xFF000000 is byte 3.
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                       nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (color == nullptr) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    const auto* in = reinterpret_cast<const std::uint8_t*>(config.window_icon_rgba.data());
    // One flat index serves both buffers, as 32-bit rows carry no padding; red and blue trade
    // places.
    for (int i = 0; i < size * size; ++i) {
        out[i * 4 + 0] = in[i * 4 + 2];
        out[i * 4 + 1] = in[i * 4 + 1];
        out[i * 4 + 2] = in[i * 4 + 0];
        out[i * 4 + 3] = in[i * 4 + 3];
    }
    HBITMAP mask = ::CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, color};
    // The icon gets its own copies of both bitmaps, so they are deleted here even when creation
    // fails and returns null.
    HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(mask);
    ::DeleteObject(color);
    return icon;
}

}  // namespace sp::shell::win32
