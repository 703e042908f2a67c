// What the window does when its page's process dies or hangs, or a page
// cannot be loaded.
#include <gtest/gtest.h>

#include "page/page_messaging.hpp"
#include "page/texts.hpp"
#include "main/page_trouble.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using Kind = shell::PageTrouble::Kind;

// A dead page comes back by itself once in the restart window; a second
// death within it is explained, and once the window has passed the page comes
// back by itself again. A hung page and a failed load never count as one.
TEST(PageTrouble, APageComesBackByItselfAtMostOnceInTheRestartWindow) {
    test::TempDir dir;
    App app;
    app.logs = open_logs(dir.path / "logs");
    ASSERT_TRUE(app.logs);
    std::optional<std::chrono::steady_clock::time_point> last_reload;
    const std::string lost = overlay_script(texts::PAGE_PROCESS_LOST, true);
    struct Step {
        Kind kind;
        std::string detail;
        std::optional<std::string> answer;
        const char* logged;
    };
    const Step steps[] = {
        {Kind::ProcessEnded, "crashed", std::nullopt, "page process crashed: the web view reloads the page"},
        {Kind::ProcessStuck, "not answering", std::nullopt,
         "page not answering: its process ended, the web view reloads it"},
        {Kind::LoadFailed, "cannot connect", overlay_script(std::string(texts::PAGE_LOAD_FAILED_PREFIX) + "cannot connect", true),
         "page failed to load: cannot connect"},
        {Kind::ProcessEnded, "killed", lost, "page process killed, again within the restart window: not reloaded"},
        {Kind::ProcessEnded, "killed", lost, "page process killed, again within the restart window: not reloaded"},
    };
    for (const Step& step : steps)
        EXPECT_EQ(handle_page_trouble(app, last_reload, {step.kind, step.detail}), step.answer) << step.logged;
    // The window has passed since the page last came back by itself.
    last_reload = std::chrono::steady_clock::now() - app.timing.auto_restart_window - std::chrono::seconds(1);
    EXPECT_EQ(handle_page_trouble(app, last_reload, {Kind::ProcessEnded, "out of memory"}), std::nullopt);
    EXPECT_EQ(handle_page_trouble(app, last_reload, {Kind::ProcessEnded, "out of memory"}), lost);

    flush_logs(*app.logs, std::chrono::seconds(5));
    const std::string log = test::read_file(dir.path / "logs" / "launcher.log");
    for (const Step& step : steps) EXPECT_TRUE(test::contains(log, step.logged)) << step.logged << "\n" << log;
    EXPECT_TRUE(test::contains(log, "page process out of memory: the web view reloads the page")) << log;
}

}  // namespace
}  // namespace sp
