// Driving the real launcher window from a GUI test.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app.hpp"
#include "test_support.hpp"

namespace sp::test {

// Runs the launcher's own set-up on the real shell. `body` runs on a worker
// thread once the splash page has loaded; the application exits when it
// returns (unless the window was closed before).
void run_launcher(const AppHandle& app, const std::function<void()>& body);

// The value of a script in the main window's page (JSON for non-strings).
std::optional<std::string> page_value(const std::string& script);

// Waits until the script's value equals `expected`; the last value seen otherwise.
std::string wait_for_page_value(const std::string& script, const std::string& expected,
                                std::chrono::milliseconds limit = 20s);

// xdotool, bounded: a window that never shows fails the test, not hangs it.
// What it printed; a search may be allowed to find nothing.
std::string xdotool(std::vector<std::string> args, bool may_find_nothing = false);

// A shown window of a process: the main window, a menu, a dialog.
struct ShownWindow {
    std::string id;
    int x = 0;
};
// Oldest first.
std::vector<ShownWindow> shown_windows_of(int pid);

// Chooses the item with this id from the "引擎" menu, the last of the menu
// bar, with the keyboard as a user does, each step once the menu it needs
// is shown. The windows shown just before the choice: a dialog it opens is
// a window not among them.
std::vector<std::string> choose_from_engine_menu(int pid, std::string_view id);

// Whether the process shows a window not among `before`.
bool shows_a_new_window(int pid, const std::vector<std::string>& before);

}  // namespace sp::test
