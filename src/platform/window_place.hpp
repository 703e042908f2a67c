// Where the user left the window, kept between runs in a one-line file, and
// whether that place can still be reached on the screens there are now.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sp::shell {

// The window's position on the screen and its inner size in logical pixels;
// a maximised window keeps the size it comes back to.
struct WindowPlace {
    int x = 0, y = 0;
    int width = 0, height = 0;
    bool maximized = false;
};

// A screen's work area (without panels and task bars), in the same pixels.
struct ScreenArea {
    int x = 0, y = 0;
    int width = 0, height = 0;
};

// "x y width height maximised", maximised 0 or 1.
std::string window_place_text(const WindowPlace& place);
// The place in such a line; nothing for anything else, numbers out of
// range included (a hostile or damaged file).
std::optional<WindowPlace> parse_window_place(std::string_view text);

// Whether the window's top edge lies on one of the screens with enough of
// its width there for the user to take hold of it.
bool place_reachable(const WindowPlace& place, const std::vector<ScreenArea>& screens);

// The place made to fit the screen it names (the one its top-left corner is
// on, else the one it overlaps most, else the first, which is the primary):
// no larger than that screen, and wholly on it. Unchanged without screens.
WindowPlace fit_to_screen(WindowPlace place, const std::vector<ScreenArea>& screens);

}  // namespace sp::shell
