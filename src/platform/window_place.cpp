#include "platform/window_place.hpp"

#include <algorithm>
#include <charconv>

namespace sp::shell {

namespace {

// Beyond any desktop of monitors side by side.
constexpr int COORDINATE_LIMIT = 100000;
// How much of the top edge must be on a screen: enough to grab and drag.
constexpr int GRIP_WIDTH = 100;
constexpr int GRIP_HEIGHT = 40;

}  // namespace

std::string window_place_text(const WindowPlace& place) {
    return std::to_string(place.x) + " " + std::to_string(place.y) + " " + std::to_string(place.width) + " " +
           std::to_string(place.height) + " " + (place.maximized ? "1" : "0") + "\n";
}

std::optional<WindowPlace> parse_window_place(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    int numbers[5];
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            if (at == end || *at != ' ') return std::nullopt;
            ++at;
        }
        auto [next, error] = std::from_chars(at, end, numbers[i]);
        if (error != std::errc() || next == at) return std::nullopt;
        at = next;
    }
    if (at != end) return std::nullopt;
    const auto [x, y, width, height, maximized] = numbers;
    if (std::abs(x) > COORDINATE_LIMIT || std::abs(y) > COORDINATE_LIMIT) return std::nullopt;
    if (width <= 0 || height <= 0 || width > COORDINATE_LIMIT || height > COORDINATE_LIMIT) return std::nullopt;
    if (maximized != 0 && maximized != 1) return std::nullopt;
    return WindowPlace{x, y, width, height, maximized == 1};
}

bool place_reachable(const WindowPlace& place, const std::vector<ScreenArea>& screens) {
    return std::any_of(screens.begin(), screens.end(), [&](const ScreenArea& screen) {
        const bool top_on_screen = place.y >= screen.y && place.y <= screen.y + screen.height - GRIP_HEIGHT;
        const int shared = std::min(place.x + place.width, screen.x + screen.width) - std::max(place.x, screen.x);
        return top_on_screen && shared >= std::min(GRIP_WIDTH, place.width);
    });
}

WindowPlace fit_to_screen(WindowPlace place, const std::vector<ScreenArea>& screens) {
    if (screens.empty()) return place;
    auto overlap = [&](const ScreenArea& screen) {
        const long wide = std::min(place.x + place.width, screen.x + screen.width) - std::max(place.x, screen.x);
        const long high = std::min(place.y + place.height, screen.y + screen.height) - std::max(place.y, screen.y);
        return wide > 0 && high > 0 ? wide * high : 0L;
    };
    const ScreenArea* named = nullptr;
    for (const ScreenArea& screen : screens)
        if (place.x >= screen.x && place.x < screen.x + screen.width && place.y >= screen.y &&
            place.y < screen.y + screen.height) {
            named = &screen;
            break;
        }
    if (!named) {
        named = &screens.front();
        for (const ScreenArea& screen : screens)
            if (overlap(screen) > overlap(*named)) named = &screen;
    }
    const ScreenArea& screen = *named;
    place.width = std::max(1, std::min(place.width, screen.width));
    place.height = std::max(1, std::min(place.height, screen.height));
    place.x = std::clamp(place.x, screen.x, screen.x + screen.width - place.width);
    place.y = std::clamp(place.y, screen.y, screen.y + screen.height - place.height);
    return place;
}

}  // namespace sp::shell
