// Where a page's request for a new window goes.
#include <gtest/gtest.h>

#include "main/commands.hpp"

namespace sp {
namespace {

TEST(NewWindowAction, WebAddressesGoOutsideTheEnginesOwnPagesStayAndTheRestIsRefused) {
    using shell::NewWindow;
    // Its path, query and fragment differ from those of the target that loads here, which shows
    // that only scheme, host and port are compared.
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
        {"http://127.0.0.1:8792/local?x#y", engine, NewWindow::LoadHere},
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
        // Every target must parse, even those to be refused, so that a refusal comes from
        // new_window_action and not from the parser; the next line also dereferences it.
        ASSERT_TRUE(target) << c.target;
        EXPECT_EQ(new_window_action(*target, shell::parse_url(c.shown)), c.action) << c.target << " on " << c.shown;
    }
    // With no page address known, a web address still goes outside, while a loopback one is
    // refused because no origin can match it.
    EXPECT_EQ(new_window_action(*shell::parse_url("https://example.com/"), std::nullopt), NewWindow::OpenOutside);
    EXPECT_EQ(new_window_action(*shell::parse_url("http://127.0.0.1:8792/"), std::nullopt), NewWindow::Refuse);
}

}  // namespace
}  // namespace sp
