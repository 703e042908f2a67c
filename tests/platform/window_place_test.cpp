// The window's kept place: its line read back, and the screens it may come back on.
#include <gtest/gtest.h>

#include "platform/window_place.hpp"

namespace sp::shell {
namespace {

TEST(WindowPlace, TheLineReadsBackAndNothingElseDoes) {
    const WindowPlace place{-1800, 40, 1000, 700, true};
    const auto back = parse_window_place(window_place_text(place));
    ASSERT_TRUE(back);
    EXPECT_EQ(window_place_text(*back), "-1800 40 1000 700 1\n");
    for (const char* text : {"", "1 2 3 4", "1 2 3 4 2", "1 2 0 4 0", "1 2 3 -4 0", "1  2 3 4 0", " 1 2 3 4 0",
                             "1 2 3 4 0 5", "1 2 3 4 0\n\n", "x 2 3 4 0", "200000 2 3 4 0"})
        EXPECT_FALSE(parse_window_place(text)) << text;
}

// Two screens, the second left of the first and lower.
TEST(WindowPlace, OnlyATopEdgeOnAScreenWithRoomToGrabItComesBack) {
    const std::vector<ScreenArea> screens{{0, 0, 1920, 1040}, {-1280, 200, 1280, 1024}};
    struct Case {
        WindowPlace place;
        bool reachable;
    };
    for (const Case& c : {Case{{100, 50, 1200, 800}, true}, Case{{-1000, 300, 900, 700}, true},
                          Case{{-1000, 100, 900, 700}, false},  // above the second screen's top
                          Case{{1880, 50, 1200, 800}, false},   // 40 px of it on the screen
                          Case{{1800, 50, 1200, 800}, true},    // 120 px
                          Case{{100, 1020, 1200, 800}, false},  // its top at the screen's bottom
                          Case{{3000, 50, 1200, 800}, false}})
        EXPECT_EQ(place_reachable(c.place, screens), c.reachable) << window_place_text(c.place);
    EXPECT_FALSE(place_reachable({100, 50, 1200, 800}, {}));
}

// A place no screen can show (a damaged or hostile file) is made to fit the
// screen it names, else the primary, the first.
TEST(WindowPlace, APlaceIsMadeToFitItsScreen) {
    const std::vector<ScreenArea> screens{{0, 0, 1920, 1040}, {-1280, 200, 1280, 1024}};
    struct Case {
        WindowPlace place, fitted;
    };
    for (const Case& c : {Case{{100, 50, 1200, 800}, {100, 50, 1200, 800}},
                          Case{{0, 0, 100000, 100000}, {0, 0, 1920, 1040}},
                          Case{{1800, 50, 1200, 800}, {720, 50, 1200, 800}},
                          Case{{-1000, 300, 5000, 700, true}, {-1280, 300, 1280, 700, true}},
                          Case{{-1000, 300, 900, 5000}, {-1000, 200, 900, 1024}},
                          Case{{5000, 4000, 900, 700}, {1020, 340, 900, 700}}})
        EXPECT_EQ(window_place_text(fit_to_screen(c.place, screens)), window_place_text(c.fitted))
            << window_place_text(c.place);
    EXPECT_EQ(window_place_text(fit_to_screen({1, 2, 3, 4}, {})), "1 2 3 4 0\n");
}

}  // namespace
}  // namespace sp::shell
