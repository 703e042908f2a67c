// The real window under Xvfb: the splash page and every push into it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <sstream>

#include "gui_support.hpp"
#include "launch_support.hpp"
#include "page/page_messaging.hpp"
#include "platform/gtk/shell_state.hpp"
#include "platform/os/process.hpp"
#include "platform/shell.hpp"
#include "platform/shell_testing.hpp"
#include "provision/install.hpp"

namespace sp {
namespace {

using namespace test;

// Drives the launcher's real window and checks it from outside. Every test but the locale one
// hands an App and a callback to run_launcher; the callback reads the page by evaluating scripts
// in it, or looks at the X server's windows through xdotool. Pushes and navigations land some time
// after the call that makes them, so a test first waits for one expected value and then reads the
// rest directly. idle_app supplies a bootstrap that does nothing, so the splash page stays as it
// loaded unless the test itself changes it.
AppHandle idle_app() {
    auto app = std::make_shared<App>();
    app->bootstrap = [](const WindowHandle&, const AppHandle&, const StartIntent&) {};
    return app;
}

// Looked up afresh on each call, since the result turns false once the window is closed; the
// closing tests poll the same lookup.
WindowHandle main_window() { return shell::find_window("main"); }

TEST(Window, ShowsTheSplashPage) {
    run_launcher(idle_app(), [] {
        EXPECT_EQ(page_value("document.title"), "Tandor");
        EXPECT_EQ(page_value("document.querySelector('.logo').innerHTML"), "Skein<span>Path</span>");
        EXPECT_EQ(page_value("document.querySelector('.msg').textContent"), "● 引擎启动中…");
        EXPECT_EQ(page_value("document.querySelectorAll('.msg').length"), "1");
        // Computed colours come back in rgb() form whatever notation the style sheet uses, so the
        // expected strings are written that way.
        EXPECT_EQ(page_value("getComputedStyle(document.querySelector('.dot')).color"),
                  "rgb(6, 182, 212)");
        EXPECT_EQ(page_value("getComputedStyle(document.body).backgroundColor"), "rgb(10, 10, 10)");
        EXPECT_EQ(page_value("getComputedStyle(document.querySelector('.logo span')).color"),
                  "rgb(52, 232, 121)");
        EXPECT_EQ(page_value("[innerWidth, innerHeight].join('x')"), "1200x800")
            << "the window opens at its configured inner size";
    });
}

TEST(Window, ShowsTheErrorParameterAsText) {
    run_launcher(idle_app(), [] {
        // Taken without the query, so the second open() replaces the first query instead of adding
        // to it.
        auto base = page_value("location.origin + location.pathname");
        ASSERT_TRUE(base);
        auto open = [&](const std::string& query) {
            evaluate_script(main_window(), "location.replace('" + *base + query + "')");
            // The page being left is "complete" too, so readyState alone could match before the
            // new page is there. Joined with the query, the awaited value is for example
            // "?error=complete", which only the new document can give.
            std::string loaded = "location.search + document.readyState";
            EXPECT_EQ(wait_for_page_value(loaded, query + "complete"), query + "complete");
        };
        // An empty parameter counts as no error: the starting text stays.
        open("?error=");
        EXPECT_EQ(page_value("document.querySelector('.msg').textContent"), "● 引擎启动中…");
        // The query decodes to <b>bad</b>. It must appear with its tags as visible characters, and
        // the check for ".msg b, .dot" proves that no element was made of it and that the waiting
        // dot is gone.
        open("?error=%3Cb%3Ebad%3C%2Fb%3E");
        EXPECT_EQ(page_value("document.querySelector('.msg').textContent"),
                  "引擎启动失败:<b>bad</b>");
        EXPECT_EQ(page_value("document.querySelectorAll('.msg b, .dot').length"), "0");
    });
}

TEST(Window, PushesFromAWorkerLandWithTheirExactText) {
    run_launcher(idle_app(), [] {
        WindowHandle window = main_window();
        // Holds what could break a script string or markup on the way to the page: both quotes, a
        // backslash, a CR LF pair, a closing script tag and U+2028, which older JavaScript treats
        // as a line end inside a string literal.
        const std::string tricky = "q'uo\"te \\ back\r\nnext <script>alert(1)</script> \u2028sep";
        // The same text as the page reads it back: only the CR LF pair differs, having become a
        // single LF.
        const std::string shown = "q'uo\"te \\ back\nnext <script>alert(1)</script> \u2028sep";

        InstallProgress progress{window, tricky, std::make_shared<LogLines>(), std::nullopt, ""};
        // Ten lines go in and the page is to show the last eight, so "out 1" and "out 2" must be
        // missing from the expected text.
        for (int i = 1; i <= 10; ++i) append_line(*progress.lines, "out " + std::to_string(i));
        show_progress_report(progress);
        std::string expected;
        // The separator goes before each line but the first, giving "out 3", a line feed, "out 4"
        // and so on to "out 10" with none at the end.
        for (int i = 3; i <= 10; ++i) expected += (i > 3 ? "\n" : "") + ("out " + std::to_string(i));
        EXPECT_EQ(wait_for_page_value("document.getElementById('tdr-lines').textContent", expected), expected);
        EXPECT_EQ(page_value("document.getElementById('tdr-message').textContent"), shown);
        // The one script is the page's own; a second would mean the pushed text had been parsed as
        // markup.
        EXPECT_EQ(page_value("document.querySelectorAll('script').length"), "1");
        // Without pre-wrap the line break in the message would be kept in the text but drawn as a
        // space.
        EXPECT_EQ(page_value("getComputedStyle(document.getElementById('tdr-message')).whiteSpace"), "pre-wrap");

        show_status_html(window, install_failure_markup("失败 <i>x</i>", {}, "curl -fsSL https://h.test/install.sh | sh", {{"tandor://restart", "重试"}}));
        EXPECT_EQ(wait_for_page_value("document.querySelector('.msg code').textContent",
                                      "curl -fsSL https://h.test/install.sh | sh"),
                  "curl -fsSL https://h.test/install.sh | sh");
        // textContent shows the tags literally only if the message was escaped when the markup was
        // built; real <i> tags would vanish from it.
        EXPECT_EQ(page_value("document.querySelector('.msg').textContent.startsWith('失败 <i>x</i>')"),
                  "true");
        EXPECT_EQ(page_value("document.querySelector('.msg a').getAttribute('href')"),
                  "tandor://restart");

        // Two overlays in a row: the second must take the place of the first, buttons included.
        // The wait is for the second text, so the counts after it are not taken while the first is
        // still up.
        show_overlay(window, "first", true);
        show_overlay(window, tricky, false);
        EXPECT_EQ(wait_for_page_value("document.getElementById('tdr-ov').textContent", shown), shown);
        EXPECT_EQ(page_value("document.querySelectorAll('#tdr-ov').length"), "1");
        EXPECT_EQ(page_value("document.querySelectorAll('#tdr-ov a').length"), "0");
        show_overlay(window, "with buttons", true);
        EXPECT_EQ(wait_for_page_value("document.querySelectorAll('#tdr-ov a').length", "3"), "3");
        // Each link gives its label followed directly by its href, and join() puts commas between
        // links, so one string checks labels, targets and order.
        EXPECT_EQ(page_value("[...document.querySelectorAll('#tdr-ov a')].map(a => a.textContent + "
                             "a.getAttribute('href')).join()"),
                  "重启引擎tandor://restart,重新加载tandor://reload,复制诊断信息tandor://copy-diagnostics");
    });
}

TEST(Window, APushMadeBeforeTheSplashPageLoadedStillLands) {
    auto app = std::make_shared<App>();
    // The bootstrap thread starts as soon as the window exists, before the
    // page has loaded; a fast failure must still reach the user.
    app->bootstrap = [](const WindowHandle& window, const AppHandle&, const StartIntent&) {
        show_status_html(window, "<b>early</b>");
        show_overlay(window, "early overlay", false);
    };
    run_launcher(app, [] {
        // Only the landing of the push is certain, not its moment relative to the page load, so it
        // is waited for.
        EXPECT_EQ(wait_for_page_value("document.querySelector('.msg').innerHTML", "<b>early</b>"),
                  "<b>early</b>");
        EXPECT_EQ(page_value("document.getElementById('tdr-ov').textContent"), "early overlay");
    });
}

TEST(Window, ShowsTheEngineAndPagePushesWithoutMsgDoNothing) {
    IsolatedEnv env;
    auto app = test_app(env);
    app->bootstrap = [](const WindowHandle& window, const AppHandle& app, const StartIntent&) {
        // The target carries a path, a query and a fragment, and all three must survive the way to
        // the engine's page.
        launch_engine(window, app, Installed{SP_STANDIN_ENGINE}, "/runs?id=3#top");
    };
    run_launcher(app, [&] {
        // The port is not known beforehand; the test reads it from the app's port file to build
        // the address it expects.
        std::string port = read_file(*port_file_path(*app));
        std::string url = "http://127.0.0.1:" + port + "/runs?id=3#top";
        EXPECT_EQ(wait_for_page_value("location.href", url), url);
        EXPECT_EQ(page_value("document.getElementById('where').textContent"), "/runs?id=3#top");
        // A length of 1 means the engine page replaced the splash page, so going back cannot
        // return to it.
        EXPECT_EQ(page_value("history.length"), "1") << "the splash page leaves no history entry";

        WindowHandle window = main_window();
        InstallProgress progress{window, "ignored", std::make_shared<LogLines>(), std::nullopt, ""};
        show_progress_report(progress);
        show_status_html(window, "<b>x</b>");
        show_overlay(window, "over the engine page", false);
        // The overlay needs no .msg element and is pushed last, so its arrival is the signal to
        // check that the status push before it left no <b> behind.
        EXPECT_EQ(wait_for_page_value("document.getElementById('tdr-ov').textContent",
                                      "over the engine page"),
                  "over the engine page");
        EXPECT_EQ(page_value("document.querySelectorAll('b').length"), "0");

        // With no target given, the engine is opened at /local.
        navigate_to_engine(window, static_cast<std::uint16_t>(std::stoi(port)), std::nullopt);
        std::string local = "http://127.0.0.1:" + port + "/local";
        EXPECT_EQ(wait_for_page_value("location.href", local), local);
        ++app->engine.generation;  // let the supervisor go
    });
}

TEST(Window, ClosingTheWindowEndsTheLoopAndTheHeldChild) {
    auto app = idle_app();
    // Declared outside the callback so that the handle is still there for the pushes made after
    // the window is gone.
    WindowHandle window;
    int pid = -1;
    run_launcher(app, [&] {
        window = main_window();
        os::Command command;
        command.program = SP_TEST_CHILD;
        // Left alone the child would long outlast the test, so its end can be put down to the
        // closing of the window.
        command.args = {"sleep", "600000"};
        command.std_out = os::Stdio::Null;
        {
            // child_mutex guards engine.child. The inner scope gives the lock back before the
            // window is closed, so that whatever ends the child can take it.
            std::lock_guard lock(app->engine.child_mutex);
            app->engine.child = std::move(*os::spawn(command));
            // The number is copied because the child's record is gone from the engine by the time
            // the process is checked.
            pid = app->engine.child->pid;
        }
        shell::testing::close_window("main");
        EXPECT_TRUE(wait_until([] { return !shell::find_window("main"); }));
    });
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }));
    EXPECT_TRUE(std::holds_alternative<NoChild>(child_status(app->engine)));
    // Pushes after the window is gone do nothing and do not disturb the caller.
    EXPECT_FALSE(evaluate_script(window, "1"));
    EXPECT_FALSE(show_overlay(window, "too late", true));
    // The handle can still be asked, and gives no address instead of the last one.
    EXPECT_FALSE(window->current_url());
}

// The newest window's position and outer size, as the X server has them: a
// window of an earlier run in this process may still be there.
struct Geometry {
    // The -1 values stay where no window or no matching line was found; no expected size is
    // negative, so such a result never passes for a match.
    int x = -1, y = -1, width = -1, height = -1;
    bool operator==(const Geometry&) const = default;
};
Geometry window_geometry() {
    const auto windows = shown_windows_of(os::current_pid());
    // No window yet is an ordinary answer here, since the callers poll until the geometry fits.
    if (windows.empty()) return {};
    std::istringstream lines(xdotool({"getwindowgeometry", "--shell", windows.back().id}));
    Geometry geometry;
    for (std::string line; std::getline(lines, line);) {
        // Reads the number after the equals sign, so "WIDTH=900" gives 900. It is called only for
        // lines that start with a known key, hence the sign is there.
        const auto value = [&] { return std::atoi(line.c_str() + line.find('=') + 1); };
        if (line.starts_with("X=")) geometry.x = value();
        if (line.starts_with("Y=")) geometry.y = value();
        if (line.starts_with("WIDTH=")) geometry.width = value();
        if (line.starts_with("HEIGHT=")) geometry.height = value();
    }
    return geometry;
}

// The window comes back where the user left it; a place on no screen now, or
// a file that is not the launcher's, leaves it at its first size where the
// window manager puts it (with none, as under a bare Xvfb, the top left).
TEST(Window, ComesBackWhereTheUserLeftItUnlessThatIsOnNoScreen) {
    IsolatedEnv env;
    auto app = idle_app();
    app->place_file = env.root.path / "window-place";
    int screen_width = 0, screen_height = 0;
    std::istringstream(xdotool({"getdisplaygeometry"})) >> screen_width >> screen_height;
    // The cases need the room: the first size is 1200 wide, and the place moved to below reaches
    // 120 + 900 = 1020 across and 60 + 700 = 760 down.
    ASSERT_GE(screen_width, 1300);
    ASSERT_GE(screen_height, 900);
    const Geometry first{0, 0, 1200, 0};
    struct Case {
        const char* saved;  // none: no file
        Geometry shown;     // height 0: the first size, not placed by the launcher
    };
    // The case without a file must come first, as later cases write one and none removes it. A
    // width of 99999999999 exceeds a 32-bit int and discards the whole line, so its position 100
    // 50 is not used either; 100000 does fit and is cut to the screen.
    for (const Case& c : {Case{nullptr, first}, Case{"100 50 900 700 0\n", {100, 50, 900, 700}},
                          Case{"5000 4000 900 700 0\n", first},  // a screen since unplugged
                          Case{"100 50 99999999999 700 0\n", first},
                          // Larger than the screen: no larger than the screen.
                          Case{"0 0 100000 100000 0\n", {0, 0, screen_width, screen_height}}}) {
        if (c.saved) write_file(env.root.path / "window-place", c.saved);
        run_launcher(app, [&] {
            // Declared outside the poll so that a failure prints the last geometry seen.
            Geometry shown;
            EXPECT_TRUE(wait_until([&] {
                shown = window_geometry();
                if (c.shown.height == 0)
                    return shown.x == c.shown.x && shown.y == c.shown.y && shown.width == c.shown.width;
                return shown == c.shown;
            })) << (c.saved ? c.saved : "no file\n") << shown.x << "," << shown.y << " " << shown.width << "x"
                << shown.height;
        });
    }
    // Moved and resized, then closed by the user: the place is kept. (The
    // loop runs no more in this process once its window was closed.)
    run_launcher(app, [&] {
        const std::string window = shown_windows_of(os::current_pid()).back().id;
        // Each --sync makes xdotool wait for its step to take effect, so the resize does not
        // overtake the move.
        xdotool({"windowmove", "--sync", window, "120", "60", "windowsize", "--sync", window, "900", "700"});
        EXPECT_TRUE(wait_until([] { return window_geometry() == Geometry{120, 60, 900, 700}; }));
        shell::testing::close_window("main");
        EXPECT_TRUE(wait_until([] { return !shell::find_window("main"); }));
    });
    // x, y, width and height are saved in the order in which the cases above supply them.
    EXPECT_EQ(read_file(env.root.path / "window-place"), "120 60 900 700 0\n");
}

// A page that asks before it is left gets the launcher's own question (its
// title the program's, whatever the locale): the default answer keeps the
// page, "离开" lets it go.
TEST(Window, TheQuestionBeforeAPageIsLeftIsTheLaunchersOwn) {
    set_env("LANG", "C");
    run_launcher(idle_app(), [] {
        const int pid = os::current_pid();
        const ShownWindow main = shown_windows_of(pid).front();
        // The mark lives on the window object and is lost with the document, so it tells later
        // whether the page was kept. The trailing 'asks' is the value of the whole comma
        // expression and gives page_value something to return.
        page_value("window.spMark = 1, addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; }), 'asks'");
        // Only a page the user has used may ask.
        xdotool({"mousemove", "--window", main.id, "600", "500", "click", "1"});
        auto ask = [&]() -> std::optional<std::string> {
            const std::vector<std::string> before{main.id};
            // The timer lets this script return 'leaving' before the reload begins; the question
            // would otherwise come up while the script is still being evaluated.
            page_value("setTimeout(() => location.reload(), 0), 'leaving'");
            std::optional<std::string> question;
            EXPECT_TRUE(wait_until([&] {
                for (const ShownWindow& window : shown_windows_of(pid))
                    if (window.id != main.id) question = window.id;
                return question.has_value();
            })) << "no question";
            return question;
        };
        auto question = ask();
        ASSERT_TRUE(question);
        EXPECT_EQ(xdotool({"getwindowname", *question}), "Tandor\n");
        xdotool({"windowfocus", "--sync", *question, "key", "Return"});
        // The question must be gone before the page is asked for its mark.
        EXPECT_TRUE(wait_until([&] { return shown_windows_of(pid).size() == 1; }));
        EXPECT_EQ(page_value("String(window.spMark)"), "1");
        // Staying leaves the listener in place, so a second attempt must ask again.
        question = ask();
        ASSERT_TRUE(question);
        // Tab moves from the default button to the other one, which Return then presses.
        xdotool({"windowfocus", "--sync", *question, "key", "Tab", "key", "Return"});
        // The reloaded document has no mark, and String() turns the missing value into text that
        // can be compared.
        EXPECT_EQ(wait_for_page_value("String(window.spMark)", "undefined"), "undefined");
    });
    unset_env("LANG");
}

// Closing the window asks the page first, as a browser does: a page with
// unsaved work keeps the window when the user stays, and lets it go when the
// user leaves; a page stuck in a script cannot keep it beyond 2 s (below).
TEST(Window, ClosingAsksThePageFirst) {
    run_launcher(idle_app(), [] {
        const int pid = os::current_pid();
        const ShownWindow main = shown_windows_of(pid).front();
        page_value("window.spMark = 1, addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; }), 'asks'");
        xdotool({"mousemove", "--window", main.id, "600", "500", "click", "1"});
        // Unlike ask() in the test before, the attempt to leave is a request to close the window.
        auto question = [&]() -> std::optional<std::string> {
            shell::testing::close_window("main");
            std::optional<std::string> shown;
            EXPECT_TRUE(wait_until([&] {
                for (const ShownWindow& window : shown_windows_of(pid))
                    if (window.id != main.id) shown = window.id;
                return shown.has_value();
            })) << "no question";
            return shown;
        };
        auto stay = question();
        ASSERT_TRUE(stay);
        xdotool({"windowfocus", "--sync", *stay, "key", "Return"});
        EXPECT_TRUE(wait_until([&] { return shown_windows_of(pid).size() == 1; }));
        EXPECT_TRUE(shell::find_window("main"));
        // The mark shows that it is the same document, not a page loaded anew in a window that
        // stayed.
        EXPECT_EQ(page_value("String(window.spMark)"), "1");
        // A refused close must not use up the question: the next one asks again.
        auto leave = question();
        ASSERT_TRUE(leave);
        xdotool({"windowfocus", "--sync", *leave, "key", "Tab", "key", "Return"});
        EXPECT_TRUE(wait_until([] { return !shell::find_window("main"); }));
    });
}

// The loop runs no more in a process whose window was closed: apart.
TEST(Window, APageStuckInAScriptCannotKeepTheWindow) {
    run_launcher(idle_app(), [] {
        // The 50 ms delay lets page_value get its answer before the endless loop takes over the
        // page's script thread.
        page_value("setTimeout(() => { for (;;) {} }, 50), 'stuck'");
        const auto asked = std::chrono::steady_clock::now();
        shell::testing::close_window("main");
        // The wait is longer than the 8 s allowed below, so a close that takes 9 s is still
        // measured and fails on its time.
        EXPECT_TRUE(wait_until([] { return !shell::find_window("main"); }, 10s));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 8s);
    });
}

// The background rule is valid CSS under a locale that writes decimal commas.
TEST(Window, TheBackgroundRuleIgnoresTheLocale) {
    // The German locale is built in a folder of the test's own, so the machine need not have it
    // installed.
    TempDir locales;
    os::Command command;
    command.program = "localedef";
    command.args = {"-i", "de_DE", "-f", "UTF-8", (locales.path / "de_DE.UTF-8").string()};
    command.std_out = command.std_err = os::Stdio::Null;
    auto spawned = os::spawn(command);
    ASSERT_TRUE(spawned) << spawned.error().text;
    (void)os::wait(*spawned);
    // LOCPATH is where glibc looks for locales, so it has to be set before setlocale is called.
    set_env("LOCPATH", locales.path.string());
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "localedef made no locale";
    char sample[16];
    // Proves that the comma is in force; without it the checks below would pass under any locale
    // and show nothing.
    std::snprintf(sample, sizeof sample, "%.1f", 0.5);
    EXPECT_STREQ(sample, "0,5") << "the locale writes decimal commas";
    // Alpha is written as a fraction of 255 with three decimals: 255 gives 1.000, and 128 / 255 =
    // 0.50196 gives 0.502.
    EXPECT_EQ(shell::gtk::background_css_rule({10, 10, 10, 255}),
              "* { background-color: rgba(10,10,10,1.000); }");
    EXPECT_EQ(shell::gtk::background_css_rule({1, 2, 3, 128}),
              "* { background-color: rgba(1,2,3,0.502); }");
    // The locale belongs to the whole process, so later tests would otherwise format numbers with
    // commas.
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
}  // namespace sp
