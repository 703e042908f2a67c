// The rules both shells share: where a page may go before the window's
// hook is asked, what the desktop may be handed, who asks, and the menu bar.
#include <gtest/gtest.h>

#include "platform/shell_common.hpp"

namespace sp::shell {
namespace {

// Checks the decisions the shells take about addresses, popups, requesters, menus and permissions
// by calling each function directly, with no window. The hooks are small lambdas or left out,
// which separates the fixed rules from what a hook may decide. Several rules depend on whether the
// address parses, since a hook is handed a Url and not text.
constexpr std::string_view ORIGIN = "skeinpath://app/";

TEST(ShellCommon, FilesNeverLoadTheBuiltInPagesAlwaysAndTheHookDecidesTheRest) {
    const NavigationHook deny = [](const Url&, const Requester&) { return Navigation::Deny; };
    struct Case {
        const char* uri;
        const NavigationHook* hook;
        Navigation decision;
    };
    // A null hook pointer becomes an empty NavigationHook, which allows the engine address that
    // deny refuses. "not a url" is allowed even under deny, because there is no Url to ask the
    // hook about.
    for (const Case& c : {Case{"file:///etc/passwd", nullptr, Navigation::Deny},
                          Case{"FILE:///C:/Windows/win.ini", &deny, Navigation::Deny},
                          Case{"skeinpath://app/index.html?x#y", &deny, Navigation::Allow},
                          Case{"http://127.0.0.1:8792/", &deny, Navigation::Deny},
                          Case{"http://127.0.0.1:8792/", nullptr, Navigation::Allow},
                          Case{"not a url", &deny, Navigation::Allow}})
        EXPECT_EQ(navigation_decision(c.uri, Requester{}, c.hook ? *c.hook : NavigationHook{}, ORIGIN), c.decision)
            << c.uri;
    // The hook sees who asked.
    bool by_user = false;
    // by_user starts out false, so the check below also fails if the hook is not called at all.
    const NavigationHook record = [&](const Url&, const Requester& from) {
        by_user = from.by_user;
        return Navigation::Allow;
    };
    Requester from;
    from.by_user = true;
    (void)navigation_decision("https://example.com/", from, record, ORIGIN);
    EXPECT_TRUE(by_user);
}

TEST(ShellCommon, OnlyWebAddressesWithAHostGoToTheDesktop) {
    for (const char* uri : {"http://example.com/", "https://example.com/a?b#c", "HTTPS://Example.com"})
        EXPECT_TRUE(may_open_with_desktop(uri)) << uri;
    for (const char* uri : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.c", "smb://host/share",
                            "https:///no-host", "http:", "", "ms-settings:"})
        EXPECT_FALSE(may_open_with_desktop(uri)) << uri;
}

// A popup keeps to its opener's origin; another site only on a click, and
// only a web address.
TEST(ShellCommon, APopupKeepsToItsOriginAndSendsTheRestOutOnAClick) {
    const std::optional<std::string> engine = "http://127.0.0.1:8792";
    struct Case {
        const char* target;
        bool by_user;
        Navigation where;
    };
    // A port is part of the origin, so 8793 is another site to an opener on 8792 and leaves the
    // popup even though the host is the same. The same outside address is opened on a click and
    // denied without one.
    for (const Case& c : {Case{"http://127.0.0.1:8792/sign-in?x#y", false, Navigation::Allow},
                          Case{"http://127.0.0.1:8793/", true, Navigation::OpenOutside},
                          Case{"https://example.com/", true, Navigation::OpenOutside},
                          Case{"https://example.com/", false, Navigation::Deny},
                          Case{"file:///etc/passwd", true, Navigation::Deny},
                          Case{"about:blank", true, Navigation::Deny}})
        EXPECT_EQ(popup_navigation(c.target, engine, c.by_user), c.where) << c.target;
    EXPECT_EQ(popup_navigation("about:blank", std::nullopt, false), Navigation::Deny);
}

TEST(ShellCommon, ARequesterSaysWhoAskedAndTheGestureOnlyForTheUser) {
    const Requester built_in = requester(std::string(ORIGIN) + "index.html", ORIGIN, true, 7);
    EXPECT_TRUE(built_in.built_in);
    EXPECT_TRUE(built_in.by_user);
    EXPECT_EQ(built_in.gesture, 7u);
    // Passes the same gesture number 7 as above but by_user false, so the gesture comes out as 0.
    const Requester engine = requester(std::string("http://127.0.0.1:8792/local"), ORIGIN, false, 7);
    EXPECT_FALSE(engine.built_in);
    ASSERT_TRUE(engine.page);
    EXPECT_EQ(engine.page->port, "8792");
    EXPECT_EQ(engine.gesture, 0u);
    const Requester none = requester(std::nullopt, ORIGIN, true, 1);
    EXPECT_FALSE(none.page);
    EXPECT_FALSE(none.built_in);
}

TEST(ShellCommon, TheMenuBarHasTheStandardMenusEachItemKnown) {
    const std::vector<Submenu> bar = menu_bar();
    std::vector<std::string> titles;
    for (const Submenu& menu : bar) titles.push_back(menu.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "Window", "Help"}));
    for (const Submenu& menu : bar)
        for (const MenuItem& item : menu.items)
            EXPECT_EQ(item.id.empty(), !standard_item(item.id).has_value()) << item.label;
    EXPECT_EQ(standard_item("shell.exit"), StandardItem::Exit);
    EXPECT_FALSE(standard_item("restart"));
}

TEST(ShellCommon, AWindowHookMissingDecidesNothingForThePage) {
    EXPECT_EQ(new_window_destination("https://example.com/", Requester{}, nullptr), NewWindow::Refuse);
    // Here an address that does not parse is refused, although the hook would say Popup;
    // navigation_decision allows such text instead.
    EXPECT_EQ(new_window_destination("no scheme", Requester{}, [](const Url&, const Requester&) {
                  return NewWindow::Popup;
              }),
              NewWindow::Refuse);
    EXPECT_EQ(permission_decision(PermissionRequest{PermissionKind::Camera, std::nullopt, true}, nullptr),
              Permission::Refuse);
}

}  // namespace
}  // namespace sp::shell
