/*
 * Runs the real shell on the calling thread while a worker thread polls the main window's page
 * through scripts, runs the test's body and then asks the shell to quit.
 */
#include "gui_support.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "main/app_settings.hpp"
#include "main/shell_setup.hpp"
#include "platform/shell_testing.hpp"

namespace sp::test {

std::optional<std::string> page_value(const std::string& script) {
    return shell::testing::evaluate_with_result(MAIN_WINDOW, script);
}

std::string wait_for_page_value(const std::string& script, const std::string& expected,
                                std::chrono::milliseconds limit) {
    std::string last;
    wait_until(
        [&] {
            // A script that gives no value counts as a mismatch, so polling goes on; after a
            // timeout the caller's EXPECT_EQ prints this placeholder.
            last = page_value(script).value_or("<no value>");
            return last == expected;
        },
        limit);
    return last;
}

void run_launcher(const AppHandle& app, const std::function<void()>& body) {
    shell::AppConfig config = app_config();
    std::thread worker;
    int code = shell::run(
        config,
        [&]() -> std::optional<std::string> {
            auto error = setup_shell(app, config);
            worker = std::thread([&] {
                // The first document is the blank one before the splash page.
                const char* loaded =
                    "location.protocol != 'about:' && document.readyState == 'complete'";
                EXPECT_EQ(wait_for_page_value(loaded, "true"), "true");
                body();
                shell::quit();
            });
            return error;
        },
        [app](shell::RunEvent event) { handle_run_event(app, event); });
    EXPECT_EQ(code, 0);
    // The worker uses `body` and this frame's variables by reference, so it has to end before the
    // function returns.
    worker.join();
}

}  // namespace sp::test
