/*
 * Drives the launcher's window from two sides: scripts evaluated in its page, and xdotool run as a
 * separate process for keys and window searches. run_launcher keeps the shell's loop on the
 * calling thread and runs the test body on a worker, which is why the helpers here may block and
 * poll. The page helpers address MAIN_WINDOW, so they are of use only while that loop runs.
 */
#include "gui_support.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <sstream>

#include "main/app_settings.hpp"
#include "main/commands.hpp"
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
            // A script that gave no value is kept as a visible marker, so a failed comparison in
            // the caller shows that case apart from an empty string.
            last = page_value(script).value_or("<no value>");
            return last == expected;
        },
        limit);
    return last;
}

std::string xdotool(std::vector<std::string> args, bool may_find_nothing) {
    os::Command command;
    command.program = "timeout";
    command.args = {"30", "xdotool"};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.std_out = os::Stdio::Pipe;
    auto spawned = os::spawn(command);
    EXPECT_TRUE(spawned.child) << spawned.error;
    if (!spawned.child) return {};
    // The 40 s deadline lies beyond the 30 s after which timeout ends xdotool, so a hung call is
    // normally cut off there and shows up as a failing exit status.
    auto output = drain_output(spawned.child->std_out, os::Fd(), std::chrono::steady_clock::now() + 40s);
    auto status = os::wait(*spawned.child);
    // Exit code 1 passes only for callers that accept an empty search result; other nonzero codes
    // still fail the test.
    const bool found_nothing = status.exited && status.exited->code == 1u && may_find_nothing;
    EXPECT_TRUE(status.exited && (status.exited->code == 0u || found_nothing)) << "xdotool " << args.front();
    return output ? output->out : std::string();
}

std::vector<std::string> engine_menu_keys(std::string_view id) {
    // F10 opens the bar's first menu and Left wraps round to the last; the
    // first Down selects the first item, separators are passed over.
    std::vector<std::string> keys{"F10", "Left"};
    const std::vector<shell::Submenu> menu = engine_menu();
    for (const shell::MenuItem& item : menu.front().items) {
        // An item without an id is a separator and takes no key press: for items a, separator, b,
        // the keys for b are F10, Left, Down, Down, Return.
        if (item.id.empty()) continue;
        keys.emplace_back("Down");
        if (item.id == id) {
            keys.emplace_back("Return");
            return keys;
        }
    }
    ADD_FAILURE() << "no menu item " << id;
    return {};
}

std::vector<std::string> shown_windows_of(int pid) {
    std::istringstream listed(xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}, true));
    std::vector<long> ids;
    for (long id; listed >> id;) ids.push_back(id);
    // Sorted as numbers, since as text "10" would come before "9"; two calls can then be compared
    // whatever order xdotool lists the windows in.
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> windows;
    for (long id : ids) windows.push_back(std::to_string(id));
    return windows;
}

void run_launcher(const AppHandle& app, const std::function<void()>& body) {
    shell::AppConfig config = app_config();
    std::thread worker;
    int code = shell::run(
        config,
        [&]() -> std::optional<std::string> {
            auto error = setup_shell(app, config);
            // Started during set-up, before the page can be relied on, so the worker first polls
            // for a loaded document. It uses `body` by reference, which the join below keeps
            // valid.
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
    worker.join();
}

}  // namespace sp::test
