// What the main window lets its pages do: where an address goes, who may
// run a command, what a page may use, and how much the log hears of it.
#include <gtest/gtest.h>

#include "main/page_policy.hpp"

namespace sp {
namespace {

TEST(NewWindowAction, WebAddressesGoOutsideTheEnginesOwnPagesStayAndTheRestIsRefused) {
    using shell::NewWindow;
    const std::string engine = "http://127.0.0.1:8792/runs?id=3#top";
    const std::string splash = "skeinpath://app/index.html";
    struct Case {
        std::string target, shown;
        NewWindow action;
    };
    const Case cases[] = {
        {"https://docs.example.com/help?q=1#a", engine, NewWindow::OpenOutside},
        {"http://example.com/", splash, NewWindow::OpenOutside},
        {"HTTPS://Example.COM", engine, NewWindow::OpenOutside},
        // The engine's own origin loads in the one window ...
        {"http://127.0.0.1:8792/local?x#y", engine, NewWindow::Popup},
        // ... other programs on this machine never load at all.
        {"http://127.0.0.1:8793/local", engine, NewWindow::Refuse},
        {"https://127.0.0.1:8792/local", engine, NewWindow::Refuse},
        {"http://127.0.0.1:8792/local", splash, NewWindow::Refuse},
        {"http://localhost:8792/", engine, NewWindow::Refuse},
        {"http://LOCALHOST/", engine, NewWindow::Refuse},
        {"http://127.1.2.3/", engine, NewWindow::Refuse},
        {"http://[::1]:8792/", engine, NewWindow::Refuse},
        {"http://app.localhost/", engine, NewWindow::Refuse},
        // The same machine under other names.
        {"http://0.0.0.0:8792/", engine, NewWindow::Refuse},
        {"http://localhost.:8792/", engine, NewWindow::Refuse},
        {"http://127.0.0.1.:8792/", engine, NewWindow::Refuse},
        {"http://[::ffff:127.0.0.1]/", engine, NewWindow::Refuse},
        {"http://[::ffff:7f00:1]/", engine, NewWindow::Refuse},
        {"http://[0:0:0:0:0:0:0:1]/", engine, NewWindow::Refuse},
        {"http://[::]:8792/", engine, NewWindow::Refuse},
        {"http://[::FFFF:0.0.0.0]/", engine, NewWindow::Refuse},
        // Near misses are other machines.
        {"http://[::2]/", engine, NewWindow::OpenOutside},
        {"http://[2001:db8::1]/", engine, NewWindow::OpenOutside},
        {"http://[::ffff:10.0.0.1]/", engine, NewWindow::OpenOutside},
        {"http://128.0.0.1/", engine, NewWindow::OpenOutside},
        {"http://localhost.example.com/", engine, NewWindow::OpenOutside},
        // Other schemes never leave the app, nor load in it.
        {"file:///etc/passwd", engine, NewWindow::Refuse},
        {"data:text/html,hi", engine, NewWindow::Refuse},
        {"javascript:alert(1)", engine, NewWindow::Refuse},
        {"ftp://example.com/", engine, NewWindow::Refuse},
        {"mailto:someone@example.com", engine, NewWindow::Refuse},
        {"http:relative", engine, NewWindow::Refuse},
        {"skeinpath://app/index.html", splash, NewWindow::Refuse},
    };
    for (const Case& c : cases) {
        auto target = shell::parse_url(c.target);
        ASSERT_TRUE(target) << c.target;
        EXPECT_EQ(new_window_action(*target, shell::parse_url(c.shown)), c.action) << c.target << " on " << c.shown;
    }
    EXPECT_EQ(new_window_action(*shell::parse_url("https://example.com/"), std::nullopt), NewWindow::OpenOutside);
    EXPECT_EQ(new_window_action(*shell::parse_url("http://127.0.0.1:8792/"), std::nullopt), NewWindow::Refuse);
}

// A tandor: command runs only when the user asked, from a built-in page or
// the engine's own origin; the refusal names the origin and nothing more.
TEST(CommandRefusal, OnlyTheUsersClickOnOurOwnPagesRunsACommand) {
    struct Case {
        std::string page;
        bool by_user;
        std::uint16_t engine_port;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"skeinpath://app/index.html", true, 0, std::nullopt},
        {"http://127.0.0.1:8792/runs?id=3#top", true, 8792, std::nullopt},
        {"http://127.0.0.1:8792/local", false, 8792, "not in answer to the user"},
        {"skeinpath://app/index.html", false, 8792, "not in answer to the user"},
        {"http://127.0.0.1:8793/secret?token=x", true, 8792, "from http://127.0.0.1:8793"},
        {"http://127.0.0.1:8792/local", true, 0, "from http://127.0.0.1:8792"},
        {"https://example.com/x?session=1", true, 8792, "from https://example.com"},
        {"http://localhost:8792/local", true, 8792, "from http://localhost:8792"},
    };
    for (const Case& c : cases) {
        shell::Requester from;
        from.page = shell::parse_url(c.page);
        from.built_in = c.page.starts_with("skeinpath://app/");
        from.by_user = c.by_user;
        EXPECT_EQ(command_refusal(from, c.engine_port), c.refusal) << c.page;
    }
    EXPECT_EQ(command_refusal(shell::Requester{std::nullopt, false, true, 1}, 8792), "from no page");
    // A frame inside the engine's own page speaks for another site.
    shell::Requester frame{shell::parse_url("http://127.0.0.1:8792/local"), false, true, 1};
    frame.main_frame = false;
    EXPECT_EQ(command_refusal(frame, 8792), "from a frame inside the page");
}

// One outside window per click or key: by the web view's count where it
// gives one, else by time.
TEST(MayOpenOutside, OncePerGesture) {
    using namespace std::chrono_literals;
    const auto t = std::chrono::steady_clock::time_point{} + 1h;
    EXPECT_TRUE(may_open_outside(std::nullopt, 0, t, 0));
    EXPECT_TRUE(may_open_outside(std::nullopt, 0, t, 5));
    EXPECT_FALSE(may_open_outside(t, 5, t + 10ms, 5));
    EXPECT_TRUE(may_open_outside(t, 5, t + 10ms, 6));
    EXPECT_FALSE(may_open_outside(t, 0, t + ONE_GESTURE - 1ms, 0));
    EXPECT_TRUE(may_open_outside(t, 0, t + ONE_GESTURE, 0));
}

// The same rule for every web view: the engine's origin gets what a web app
// needs to tell and show the user, and nothing that reaches the user's
// devices; every other origin gets nothing.
TEST(PermissionFor, TheEnginesOriginGetsWhatAWebAppNeedsAndNoOneElseAnything) {
    using Kind = shell::PermissionKind;
    using shell::Permission;
    const std::string engine = "http://127.0.0.1:8792/runs";
    struct Case {
        Kind kind;
        std::string origin;
        bool by_user;
        Permission expected;
    };
    const Case cases[] = {
        {Kind::Notifications, engine, false, Permission::Grant},
        {Kind::ClipboardWrite, engine, false, Permission::Grant},
        {Kind::FullScreen, engine, true, Permission::Grant},
        {Kind::ClipboardRead, engine, true, Permission::Grant},
        {Kind::ClipboardRead, engine, false, Permission::Refuse},
        {Kind::Camera, engine, true, Permission::Refuse},
        {Kind::Microphone, engine, true, Permission::Refuse},
        {Kind::Geolocation, engine, true, Permission::Refuse},
        {Kind::Midi, engine, true, Permission::Refuse},
        {Kind::PointerLock, engine, true, Permission::Refuse},
        {Kind::Other, engine, true, Permission::Refuse},
        // Another origin, a frame's included, gets nothing.
        {Kind::Notifications, "http://127.0.0.1:8793/", true, Permission::Refuse},
        {Kind::Notifications, "https://127.0.0.1:8792/", true, Permission::Refuse},
        {Kind::ClipboardWrite, "https://example.com/", true, Permission::Refuse},
        {Kind::FullScreen, "skeinpath://app/index.html", true, Permission::Refuse},
    };
    for (const Case& c : cases)
        EXPECT_EQ(permission_for({c.kind, shell::parse_url(c.origin), c.by_user}, 8792), c.expected)
            << permission_name(c.kind) << " for " << c.origin;
    EXPECT_EQ(permission_for({Kind::Notifications, shell::parse_url(engine), true}, 0), Permission::Refuse)
        << "no engine yet";
    EXPECT_EQ(permission_for({Kind::Notifications, std::nullopt, true}, 8792), Permission::Refuse);
}

// A page inventing refusals leaves one line a kind, then one more.
TEST(RefusalLog, EachKindOnceAndOnlySoMany) {
    RefusalLog refusals;
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < 10 * REFUSAL_KINDS_LOGGED; ++i)
            log_refusal_once(nullptr, refusals, "refused kind " + std::to_string(i));
    EXPECT_EQ(refusals.kinds.size(), REFUSAL_KINDS_LOGGED);
    EXPECT_TRUE(refusals.full);
}

}  // namespace
}  // namespace sp
