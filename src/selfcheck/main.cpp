// skeinpath-selfcheck.exe: the first check of a real Windows machine, in one
// command. It drives the launcher's own shell with whatever web view runtime
// it finds, step by step, stops at the first step that fails, prints a line
// per step, and keeps the same lines in the logs folder when there is one.
// Exit code 0 only when every step passed.
#include <windows.h>
#include <dwmapi.h>

#include <algorithm>
#include <initializer_list>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/app_settings.hpp"
#include "main/commands.hpp"
#include "platform/os.hpp"
#include "platform/shell.hpp"
#include "platform/shell_testing.hpp"
#include "platform/win32/shell_testing.hpp"
#include "platform/win32/webview2.hpp"
#include "platform/win32/text.hpp"

namespace sp {
namespace {

using namespace std::chrono_literals;
constexpr int STEPS = 15;
constexpr auto STEP_LIMIT = 30s;
constexpr const char* STEP_NAMES[STEPS + 1] = {
    "",
    "load the web view runtime",
    "open a window and load the splash page",
    "evaluate a script and read its result",
    "read the current address",
    "refuse a tandor: and a file: navigation",
    "refuse a new-window request the page makes by itself",
    "press Ctrl+R and see the menu command arrive",
    "type into the page after the window was left and came back",
    "press F5 and see the splash page stay",
    "read back the page's background before its first paint",
    "run aware of each monitor's scale",
    "reload a page stuck in a script",
    "end the browser process and see the page come back",
    "give the title bar the system's dark or light choice",
    "close the window",
};

class Report {
public:
    // Prints the step's line; false when it failed.
    bool step(int number, bool passed, const std::string& detail) {
        std::string line = "[" + std::to_string(number) + "/" + std::to_string(STEPS) + "] " +
                           (passed ? "PASS " : "FAIL ") + STEP_NAMES[number] + (detail.empty() ? "" : ": " + detail);
        current_ = number + 1;
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        lines_.push_back(line);
        passed_ += passed;
        return passed;
    }

    // The summary line; the exit code.
    int finish() {
        std::lock_guard lock(mutex_);
        std::string last = passed_ == STEPS ? "selfcheck: all " + std::to_string(STEPS) + " steps passed"
                                            : "selfcheck: stopped after " + std::to_string(lines_.size()) +
                                                  " of " + std::to_string(STEPS) + " steps";
        std::printf("%s\n", last.c_str());
        lines_.push_back(last);
        if (auto state = os::state_data_dir()) {
            const auto logs = *state / os::path_from_utf8(std::string(APP_IDENTIFIER)) / "logs";
            std::error_code error;
            if (std::filesystem::is_directory(logs, error)) {
                std::ofstream out(logs / "selfcheck.log", std::ios::binary | std::ios::trunc);
                for (const auto& line : lines_) out << line << "\n";
            }
        }
        return passed_ == STEPS ? 0 : 1;
    }

    // The step under way fails with `detail`.
    void fail_current(const std::string& detail) { step(std::min(current_.load(), STEPS), false, detail); }

private:
    std::atomic<int> current_{1};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    int passed_ = 0;
};

// What the window's hooks and menu have seen, for the worker to wait on.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> navigations, new_windows, commands;

    void add(std::vector<std::string> Seen::*list, std::string item) {
        {
            std::lock_guard lock(mutex);
            (this->*list).push_back(std::move(item));
        }
        changed.notify_all();
    }
    bool wait_for(std::vector<std::string> Seen::*list, const std::string& item) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, STEP_LIMIT, [&] {
            const auto& seen = this->*list;
            return std::find(seen.begin(), seen.end(), item) != seen.end();
        });
    }
};

// The address as the page asked for it, query and fragment left out.
std::string address_of(const shell::Url& url) {
    return url.scheme + ":" + (url.host ? "//" + *url.host : "") + (url.port ? ":" + *url.port : "") + url.path;
}

template <class Check>
bool wait_until(Check check) {
    for (auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT; !check();) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Presses the keys in order and lets go of them in reverse, as a user does.
void press(std::initializer_list<WORD> keys) {
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        inputs.push_back(input);
    }
    for (auto key = keys.end(); key != keys.begin();) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = *--key;
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Another window takes the foreground, then the launcher's gets it back, as
// after Alt+Tab.
void leave_and_return(HWND hwnd) {
    HWND other = ::CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"selfcheck", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40,
                                   nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::SetForegroundWindow(other);
    ::SetForegroundWindow(hwnd);
    ::DestroyWindow(other);
    ::SetForegroundWindow(hwnd);
}

// Steps 2 to 14, on a worker thread while the shell's loop runs.
bool check_window(Report& report, Seen& seen, const shell::WindowHandle& window, const std::string& start,
                  const std::string& expected_background) {
    const std::string label(MAIN_WINDOW);
    bool shown = seen.wait_for(&Seen::navigations, start) &&
                 wait_until([&] { return window->current_url() == start; });
    if (!report.step(2, shown, start)) return false;

    auto value = shell::testing::evaluate_with_result(label, "\"selfcheck\"");
    if (!report.step(3, value == "\"selfcheck\"", value ? *value : "no result"))
        return false;

    auto address = window->current_url();
    if (!report.step(4, address == start, address ? *address : "none")) return false;

    window->evaluate_script("location.assign('tandor://selfcheck')");
    bool command_hooked = seen.wait_for(&Seen::navigations, "tandor://selfcheck");
    // The host itself goes to a file, as a dropped file sends it: the shell's
    // own rule must refuse it, whatever the runtime would do.
    shell::testing::navigate_host(label, "file:///C:/Windows/win.ini");
    // A script evaluated after the navigation was asked for returns only
    // once the web view has acted on it.
    bool settled = shell::testing::evaluate_with_result(label, "\"settled\"").has_value();
    address = window->current_url();
    if (!report.step(5, command_hooked && settled && address == start,
                     std::string(command_hooked ? "tandor: reached the hook" : "tandor: never reached the hook") +
                         ", the page shows " + address.value_or("nothing")))
        return false;

    // Pages may open windows only in answer to the user: a script's request
    // never reaches the launcher.
    window->evaluate_script("window.open('https://example.com/selfcheck')");
    settled = shell::testing::evaluate_with_result(label, "\"settled\"").has_value();
    bool asked;
    {
        std::lock_guard lock(seen.mutex);
        asked = !seen.new_windows.empty();
    }
    if (!report.step(6, settled && !asked, asked ? "the request reached the launcher" : ""))
        return false;

    HWND hwnd = static_cast<HWND>(shell::testing::native_window(label));
    ::SetForegroundWindow(hwnd);
    press({VK_CONTROL, 'R'});
    if (!report.step(7, seen.wait_for(&Seen::commands, "reload"), "")) return false;

    // Typing must not stop after Alt+Tab until the user clicks into the page.
    shell::testing::evaluate_with_result(
        label, "window.__spKeys='';document.addEventListener('keydown',e=>{window.__spKeys+=e.key});'ready'");
    leave_and_return(hwnd);
    press({'Q'});
    std::optional<std::string> typed;
    bool reached = wait_until([&] {
        typed = shell::testing::evaluate_with_result(label, "window.__spKeys");
        return typed == "\"q\"";
    });
    if (!report.step(8, reached, reached ? "" : "the page got " + typed.value_or("nothing"))) return false;

    // The browser's own reload would wipe what the launcher pushed.
    shell::testing::evaluate_with_result(label, "window.__spMark=1,'marked'");
    press({VK_F5});
    std::this_thread::sleep_for(1s);  // a reload would have started by now
    auto mark = shell::testing::evaluate_with_result(label, "window.__spMark");
    if (!report.step(9, mark == "1", mark == "1" ? "" : "the page was loaded again")) return false;

    auto background = shell::testing::web_view_background(label);
    if (!report.step(10, background == expected_background, background.value_or("not readable"))) return false;

    const DPI_AWARENESS awareness = ::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext());
    const bool v2 = ::AreDpiAwarenessContextsEqual(::GetThreadDpiAwarenessContext(),
                                                   DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    if (!report.step(11, awareness == DPI_AWARENESS_PER_MONITOR_AWARE,
                     awareness != DPI_AWARENESS_PER_MONITOR_AWARE ? "not per monitor"
                     : v2                                        ? "per monitor, v2"
                                                                 : "per monitor"))
        return false;

    // A page that never gives its thread back answers no reload script: the
    // window must still bring a fresh page, with nothing the old one held.
    shell::testing::evaluate_with_result(label, "window.__spMark=1,'marked'");
    window->evaluate_script("for(;;){}");
    window->reload();
    bool fresh = wait_until([&] { return shell::testing::evaluate_with_result(label, "window.__spMark") == "null"; });
    if (!report.step(12, fresh, fresh ? "" : "the page did not come back")) return false;

    // The whole browser dies (a crash, an update, a user's task manager):
    // a new one must show the page again.
    shell::testing::evaluate_with_result(label, "window.__spMark=1,'marked'");
    std::optional<unsigned long> pid = shell::testing::browser_process_id(label);
    HANDLE process = pid ? ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *pid) : nullptr;
    const bool ended = process && ::TerminateProcess(process, 1) &&
                       ::WaitForSingleObject(process, 10'000) == WAIT_OBJECT_0;
    if (process) ::CloseHandle(process);
    bool back = ended && wait_until([&] {
        return shell::testing::evaluate_with_result(label, "window.__spMark") == "null" &&
               window->current_url() == start;
    });
    if (!report.step(13, back,
                     !pid      ? "no browser process id"
                     : !ended  ? "process " + std::to_string(*pid) + " could not be ended"
                     : back    ? "process " + std::to_string(*pid)
                               : "the page did not come back after process " + std::to_string(*pid)))
        return false;

    // What the title bar was given, and what the system reads back where it says.
    constexpr DWORD USE_IMMERSIVE_DARK_MODE = 20;
    std::optional<bool> given = shell::testing::dark_title_bar(label);
    BOOL read_back = FALSE;
    const bool readable =
        SUCCEEDED(::DwmGetWindowAttribute(hwnd, USE_IMMERSIVE_DARK_MODE, &read_back, sizeof read_back));
    const std::string words = !given ? "unknown" : *given ? "dark" : "light";
    return report.step(14, given && (!readable || (read_back != FALSE) == *given),
                       words + (readable ? (given && (read_back != FALSE) == *given ? ", as the system reads it back"
                                                                                 : ", the system reads back another")
                                         : ", the system does not read it back"));
}

int run_selfcheck() {
    Report report;
    std::optional<webview2::Runtime> runtime = webview2::find_runtime();
    if (!report.step(1, runtime.has_value(),
                     runtime ? runtime->place + " (" + os::narrow(runtime->file) + ")" : "none found"))
        return report.finish();

    // A runtime that fails to start ends the program through the shell's
    // fatal path: the step under way fails, and the report and its log are
    // written before the process ends.
    shell::on_fatal([&report](std::string_view message) {
        report.fail_current(std::string(message));
        ::ExitProcess(static_cast<UINT>(report.finish()));
    });

    shell::AppConfig config = app_config();
    const std::string start = "https://" + config.asset_host + ".localhost/" + config.windows.at(0).start_page;
    const shell::Rgba color = config.windows.at(0).background;
    char expected_background[16];
    std::snprintf(expected_background, sizeof expected_background, "%02X%02X%02X%02X", color.alpha, color.red,
                  color.green, color.blue);
    Seen seen;
    std::thread worker;
    std::atomic<bool> windows_passed{false}, closed{false}, loop_ended{false}, ended_by_close{false};
    std::mutex ending;
    std::condition_variable ended;
    int code = shell::run(
        config,
        [&]() -> std::optional<std::string> {
            shell::install_menu(engine_menu(), [&](std::string_view id) { seen.add(&Seen::commands, std::string(id)); });
            auto created = shell::create_window(
                config.windows.at(0),
                [&](const shell::Url& url, const shell::Requester&) {
                    seen.add(&Seen::navigations, address_of(url));
                    return url.scheme == "tandor" ? shell::Navigation::Deny : shell::Navigation::Allow;
                },
                [&](const shell::Url& target, const shell::Requester&) {
                    seen.add(&Seen::new_windows, address_of(target));
                    return shell::NewWindow::Refuse;
                });
            if (auto* error = std::get_if<std::string>(&created)) {
                report.step(2, false, *error);
                shell::quit();
                return std::nullopt;
            }
            worker = std::thread([&, window = std::get<shell::WindowHandle>(created)] {
                windows_passed = check_window(report, seen, window, start, expected_background);
                if (!windows_passed) return shell::quit();
                // The window goes, and with it the loop: nothing else ends it.
                HWND hwnd = static_cast<HWND>(shell::testing::native_window(MAIN_WINDOW));
                shell::testing::close_window(MAIN_WINDOW);
                closed = wait_until([&] { return !::IsWindow(hwnd); });
                std::unique_lock lock(ending);
                ended_by_close = ended.wait_for(lock, STEP_LIMIT, [&] { return loop_ended.load(); });
                if (!ended_by_close) shell::quit();
            });
            return std::nullopt;
        },
        nullptr);
    {
        std::lock_guard lock(ending);
        loop_ended = true;
        ended.notify_all();
    }
    if (worker.joinable()) worker.join();
    if (windows_passed)
        report.step(STEPS, closed && ended_by_close && code == 0,
                    !closed ? "the window did not close"
                    : !ended_by_close ? "the loop went on without a window"
                                      : "exit code " + std::to_string(code));
    return report.finish();
}

}  // namespace
}  // namespace sp

int main() {
    sp::os::restrict_library_search();
    ::SetConsoleOutputCP(CP_UTF8);
    return sp::run_selfcheck();
}
