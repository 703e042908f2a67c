/*
 * Drives the launcher's window from two sides: scripts evaluated in its page, and real key presses
 * and window searches made through xdotool. run_launcher keeps the shell's event loop on the
 * calling thread's stack while a worker waits for the page, runs the test body and then asks the
 * shell to quit. The window listing is built on the xdotool helper, and the menu and dialog checks
 * compare successive listings. Because a key press can return before its menu is on screen, the
 * steps poll the listing before they send the next key.
 */
#include "gui_support.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <sstream>

#include "main/app_settings.hpp"
#include "main/commands.hpp"
#include "main/shell_setup.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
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
            // A script without a result is recorded as "<no value>", so polling goes on and a
            // failed comparison in the test shows that text.
            last = page_value(script).value_or("<no value>");
            return last == expected;
        },
        limit);
    return last;
}

std::string xdotool(std::vector<std::string> args, bool may_find_nothing) {
    os::Command command;
    // The child is bounded by 30 seconds and the reading of its output by 40, so a stuck xdotool
    // is normally ended before the reader gives up.
    command.program = "timeout";
    command.args = {"30", "xdotool"};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.std_out = os::Stdio::Pipe;
    command.std_err = os::Stdio::Pipe;
    // xdotool ends on an X error when a window it walks past goes away
    // meanwhile (a menu closing, the toolkit's own windows); that is its
    // race, not the program's, so it asks again.
    for (int attempt = 1;; ++attempt) {
        auto spawned = os::spawn(command);
        EXPECT_TRUE(spawned) << spawned.error().text;
        if (!spawned) return {};
        // Both pipes are emptied before the wait: a child blocked on a full pipe would not end.
        auto output = drain_output(spawned->std_out, spawned->std_err, std::chrono::steady_clock::now() + 40s);
        auto status = os::wait(*spawned);
        const bool window_vanished = output && output->err.find("BadWindow") != std::string::npos;
        // Attempts 1 to 4 are repeated as whole commands; the fifth falls through and is reported
        // as a failure.
        if (window_vanished && attempt < 5) continue;
        // A search without a match ends with code 1, which passes only if the caller allowed it.
        const bool found_nothing = status && status->code == 1u && may_find_nothing;
        EXPECT_TRUE(status && (status->code == 0u || found_nothing))
            << "xdotool " << args.front() << ": " << (output ? output->err : std::string());
        return output ? output->out : std::string();
    }
}

std::vector<ShownWindow> shown_windows_of(int pid) {
    std::istringstream listed(xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}, true));
    std::vector<long> ids;
    for (long id; listed >> id;) ids.push_back(id);
    // Sorted as numbers, not as text, where 10485763 would come before 9437187.
    // choose_from_engine_menu relies on the main window being first.
    std::sort(ids.begin(), ids.end());
    std::vector<ShownWindow> windows;
    for (long id : ids) {
        // A window gone meanwhile has no geometry; it is left out.
        std::istringstream lines(xdotool({"getwindowgeometry", "--shell", std::to_string(id)}, true));
        // The output is one NAME=value a line; "X=120" is read from its third character and gives
        // 120.
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("X=")) windows.push_back({std::to_string(id), std::atoi(line.c_str() + 2)});
    }
    return windows;
}

std::vector<std::string> choose_from_engine_menu(int pid, std::string_view id) {
    std::vector<std::string> downs;
    const std::vector<shell::Submenu> menu = engine_menu();
    // One Down for each item with an id, up to and including the wanted one: for a first item, a
    // separator and then the wanted item, that makes two.
    for (const shell::MenuItem& item : menu.front().items) {
        if (item.id.empty()) continue;  // separators are passed over
        downs.emplace_back("Down");
        if (item.id == id) break;
    }
    std::vector<ShownWindow> shown = shown_windows_of(pid);
    if (shown.empty()) {
        ADD_FAILURE() << "no window to choose from";
        return {};
    }
    const ShownWindow main = shown.front();
    // F10 opens the bar's first menu; Left from there wraps round to the
    // last, which pops up further right.
    xdotool({"windowfocus", "--sync", main.id, "key", "F10"});
    std::optional<ShownWindow> first;
    EXPECT_TRUE(wait_until([&] {
        // The main window is the only one expected before F10, so another id must be the menu; its
        // x is the reference for the next step.
        for (const ShownWindow& window : shown_windows_of(pid))
            if (window.id != main.id) first = window;
        return first.has_value();
    })) << "no menu after F10";
    xdotool({"key", "Left"});
    std::vector<std::string> before;
    EXPECT_TRUE(wait_until([&] {
        shown = shown_windows_of(pid);
        // Cleared on each poll, so the result holds the last listing only. The open menu is in it
        // too, and is therefore not mistaken for a dialog while it closes.
        before.clear();
        bool engine_menu_shown = false;
        for (const ShownWindow& window : shown) {
            before.push_back(window.id);
            // Position tells the two menus apart: with the first at x 100, a window still at 100
            // does not count, one at 260 does.
            engine_menu_shown |= first && window.id != main.id && window.x > first->x;
        }
        return engine_menu_shown;
    })) << "no engine menu after Left";
    // The first Down selects the first item.
    downs.emplace_back("Return");
    // The finished arguments read key, Down, Down, Return, so the whole choice goes out in one
    // xdotool call.
    downs.insert(downs.begin(), "key");
    xdotool(downs);
    return before;
}

bool shows_a_new_window(int pid, const std::vector<std::string>& before) {
    for (const ShownWindow& window : shown_windows_of(pid))
        if (std::find(before.begin(), before.end(), window.id) == before.end()) return true;
    return false;
}

void run_launcher(const AppHandle& app, const std::function<void()>& body) {
    shell::AppConfig config = app_config();
    // Shared by reference between set-up and the event handler, so it must live until
    // run_with_worker returns.
    Startup startup{app, test_layout(), nullptr};
    int code = shell::testing::run_with_worker(
        config, [&] { return setup_shell(startup, config); },
        [&] {
            // The first document is the blank one before the splash page.
            const char* loaded = "location.protocol != 'about:' && document.readyState == 'complete'";
            // EXPECT does not leave the function, so even a page that never loads leads on to the
            // quit call and the event loop can end.
            EXPECT_EQ(wait_for_page_value(loaded, "true"), "true");
            body();
            shell::quit();
        },
        [&startup](shell::RunEvent event) { handle_run_event(startup, event); });
    EXPECT_EQ(code, 0);
}

}  // namespace sp::test
