// skeinpath-selfcheck.exe: the first check of a real Windows machine, in one
// command. It drives the launcher's own shell with whatever web view runtime
// it finds, step by step, stops at the first step that fails, prints a line
// per step, and keeps the same lines in the logs folder when there is one.
// Exit code 0 only when every step passed. `--list` prints the steps' names.
#include <windows.h>
#include <dwmapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <array>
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

#include "logs/logs.hpp"
#include "main/app_settings.hpp"
#include "main/commands.hpp"
#include "platform/os/loopback.hpp"
#include "platform/os/process.hpp"
#include "platform/shell.hpp"
#include "platform/shell_testing.hpp"
#include "platform/webview2/loader.hpp"
#include "platform/webview2/testing/shell_testing.hpp"
#include "platform/win32/shortcut.hpp"
#include "platform/win32/text.hpp"

namespace sp {
namespace {

using namespace std::chrono_literals;
using shell::testing::press_keys;
constexpr auto STEP_LIMIT = 30s;

// What the window's hooks and menu have seen, for the worker to wait on.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> navigations, new_windows, commands, troubles;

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

// What the steps with the window work on.
struct Window {
    Seen& seen;
    shell::WindowHandle handle;
    std::string start;  // the splash page's address
    std::string label;
    HWND hwnd = nullptr;
};

struct Outcome {
    bool passed;
    std::string detail;
};

template <class Check>
bool wait_until(Check check) {
    for (auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT; !check();) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::optional<std::string> page_value(const Window& w, const std::string& script) {
    return shell::testing::evaluate_with_result(w.label, script);
}

Outcome open_splash(Window& w) {
    // The built-in pages are the shell's own: no hook is asked about them.
    const bool shown = wait_until([&] { return w.handle->current_url() == w.start; });
    w.hwnd = static_cast<HWND>(shell::testing::native_window(w.label));
    return {shown, w.start};
}

Outcome read_script_result(Window& w) {
    auto value = page_value(w, "\"selfcheck\"");
    return {value == "\"selfcheck\"", value.value_or("no result")};
}

Outcome read_address(Window& w) {
    auto address = w.handle->current_url();
    return {address == w.start, address.value_or("none")};
}

Outcome refuse_navigations(Window& w) {
    w.handle->evaluate_script("location.assign('tandor://selfcheck')");
    const bool hooked = w.seen.wait_for(&Seen::navigations, "tandor://selfcheck");
    // The host itself goes to a file, as a dropped file sends it: the shell's
    // own rule must refuse it, whatever the runtime would do.
    shell::testing::navigate_host(w.label, "file:///C:/Windows/win.ini");
    // A script evaluated after the navigation was asked for returns only
    // once the web view has acted on it.
    const bool settled = page_value(w, "\"settled\"").has_value();
    auto address = w.handle->current_url();
    return {hooked && settled && address == w.start,
            std::string(hooked ? "tandor: reached the hook" : "tandor: never reached the hook") +
                ", the page shows " + address.value_or("nothing")};
}

// Pages may open windows only in answer to the user: a script's request
// never reaches the launcher.
Outcome refuse_unasked_new_window(Window& w) {
    w.handle->evaluate_script("window.open('https://example.com/selfcheck')");
    const bool settled = page_value(w, "\"settled\"").has_value();
    std::lock_guard lock(w.seen.mutex);
    const bool asked = !w.seen.new_windows.empty();
    return {settled && !asked, asked ? "the request reached the launcher" : ""};
}

Outcome menu_accelerator(Window& w) {
    ::SetForegroundWindow(w.hwnd);
    press_keys({VK_CONTROL, 'R'});
    return {w.seen.wait_for(&Seen::commands, std::string(command_id_text(CommandId::Reload))), ""};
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

// Typing must not stop after Alt+Tab until the user clicks into the page.
Outcome type_after_coming_back(Window& w) {
    page_value(w, "window.__spKeys='';document.addEventListener('keydown',e=>{window.__spKeys+=e.key});'ready'");
    leave_and_return(w.hwnd);
    press_keys({'Q'});
    std::optional<std::string> typed;
    const bool reached = wait_until([&] {
        typed = page_value(w, "window.__spKeys");
        return typed == "\"q\"";
    });
    return {reached, reached ? "" : "the page got " + typed.value_or("nothing")};
}

// The browser's own reload would wipe what the launcher pushed.
Outcome keep_page_on_f5(Window& w) {
    page_value(w, "window.__spMark=1,'marked'");
    press_keys({VK_F5});
    std::this_thread::sleep_for(1s);  // a reload would have started by now
    auto mark = page_value(w, "window.__spMark");
    return {mark == "1", mark == "1" ? "" : "the page was loaded again"};
}

Outcome read_background(Window& w) {
    const std::string expected = shell::testing::background_text(app_config().windows.at(0).background);
    auto background = shell::testing::web_view_background(w.label);
    return {background == expected, background.value_or("not readable")};
}

Outcome per_monitor_scale(Window&) {
    const DPI_AWARENESS awareness = ::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext());
    const bool v2 =
        ::AreDpiAwarenessContextsEqual(::GetThreadDpiAwarenessContext(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const bool aware = awareness == DPI_AWARENESS_PER_MONITOR_AWARE;
    return {aware, !aware ? "not per monitor" : v2 ? "per monitor, v2" : "per monitor"};
}

// A page that never gives its thread back answers no reload script: the
// window must still bring a fresh page, with nothing the old one held.
Outcome reload_stuck_page(Window& w) {
    page_value(w, "window.__spMark=1,'marked'");
    w.handle->evaluate_script("for(;;){}");
    w.handle->reload();
    const bool fresh = wait_until([&] { return page_value(w, "window.__spMark") == "null"; });
    return {fresh, fresh ? "" : "the page did not come back"};
}

// The whole browser dies (a crash, an update, a user's task manager): a new
// one must show the page again.
Outcome survive_browser_end(Window& w) {
    page_value(w, "window.__spMark=1,'marked'");
    std::optional<unsigned long> pid = shell::testing::browser_process_id(w.label);
    HANDLE process = pid ? ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *pid) : nullptr;
    const bool ended =
        process && ::TerminateProcess(process, 1) && ::WaitForSingleObject(process, 10'000) == WAIT_OBJECT_0;
    if (process) ::CloseHandle(process);
    const bool back = ended && wait_until([&] {
        return page_value(w, "window.__spMark") == "null" && w.handle->current_url() == w.start;
    });
    if (!pid) return {false, "no browser process id"};
    const std::string which = "process " + std::to_string(*pid);
    if (!ended) return {false, which + " could not be ended"};
    return {back, back ? which : "the page did not come back after " + which};
}

// What the title bar was given, and what the system reads back where it says.
Outcome title_bar_theme(Window& w) {
    constexpr DWORD USE_IMMERSIVE_DARK_MODE = 20;
    std::optional<bool> given = shell::testing::dark_title_bar(w.label);
    BOOL read_back = FALSE;
    const bool readable =
        SUCCEEDED(::DwmGetWindowAttribute(w.hwnd, USE_IMMERSIVE_DARK_MODE, &read_back, sizeof read_back));
    const bool same = given && (read_back != FALSE) == *given;
    const std::string words = !given ? "unknown" : *given ? "dark" : "light";
    return {given && (!readable || same),
            words + (!readable ? ", the system does not read it back"
                     : same    ? ", as the system reads it back"
                               : ", the system reads back another")};
}

// The process and a shortcut written with the program's id carry it; where
// the system reads either back (Wine does not), it must read the same.
Outcome carry_app_id(Window&) {
    const std::string given = shell::testing::app_user_model_id();
    if (given != app_config().identifier) return {false, "the process took \"" + given + "\""};
    PWSTR taken = nullptr;
    std::optional<std::string> process;
    if (SUCCEEDED(::GetCurrentProcessExplicitAppUserModelID(&taken)) && taken) process = os::narrow(taken);
    ::CoTaskMemFree(taken);
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::error_code error;
    const auto shortcut = std::filesystem::temp_directory_path(error) / "skeinpath-selfcheck.lnk";
    const auto program = os::own_executable();
    if (!program || !os::write_shortcut(shortcut, *program, "selfcheck", given)) return {false, "no shortcut written"};
    std::optional<std::string> in_shortcut = os::shortcut_app_id(shortcut);
    std::filesystem::remove(shortcut, error);
    auto read_back = [&](const std::optional<std::string>& read, const char* where) {
        return !read ? std::string(", the system does not read it back from the ") + where
               : *read == given ? std::string(", as the system reads it back from the ") + where
                                : ", the " + std::string(where) + " reads back \"" + *read + "\"";
    };
    const bool same = (!process || process == given) && (!in_shortcut || in_shortcut == given);
    return {same, given + read_back(process, "process") + read_back(in_shortcut, "shortcut")};
}

// The system starts the launcher again after an update or a crash.
Outcome register_restart(Window&) {
    if (!shell::testing::restart_registered()) return {false, "not registered"};
    wchar_t command[RESTART_MAX_CMD_LINE] = L"";
    DWORD size = RESTART_MAX_CMD_LINE, flags = 0;
    const HRESULT read = ::GetApplicationRestartSettings(::GetCurrentProcess(), command, &size, &flags);
    if (read == E_NOTIMPL) return {true, "registered, the system does not read it back"};
    if (FAILED(read)) return {false, "the system reads back nothing"};
    return {flags == 0, "registered with \"" + os::narrow(command) + "\", as the system reads it back"};
}

// A load the network refuses is reported as the launcher's trouble, not
// left to the runtime's own error page.
Outcome report_refused_connection(Window& w) {
    const auto port = os::system_assigned_loopback_port();
    if (!port) return {false, "no loopback port"};
    const std::string address = "http://127.0.0.1:" + std::to_string(*port) + "/";
    w.handle->go_to(address, "location.replace('" + address + "')");
    const bool reported = w.seen.wait_for(&Seen::troubles, "load failed");
    return {reported, reported ? address : address + " was not reported"};
}

struct Step {
    const char* name;
    Outcome (*check)(Window&);  // null for the first and last, run around the window's loop
};

// The steps in their order, as the tester reads them.
constexpr std::array<Step, 18> STEPS = {{
    {"load the web view runtime", nullptr},
    {"open a window and load the splash page", open_splash},
    {"evaluate a script and read its result", read_script_result},
    {"read the current address", read_address},
    {"refuse a tandor: and a file: navigation", refuse_navigations},
    {"refuse a new-window request the page makes by itself", refuse_unasked_new_window},
    {"press Ctrl+R and see the menu command arrive", menu_accelerator},
    {"type into the page after the window was left and came back", type_after_coming_back},
    {"press F5 and see the splash page stay", keep_page_on_f5},
    {"read back the page's background before its first paint", read_background},
    {"run aware of each monitor's scale", per_monitor_scale},
    {"reload a page stuck in a script", reload_stuck_page},
    {"end the browser process and see the page come back", survive_browser_end},
    {"give the title bar the system's dark or light choice", title_bar_theme},
    {"carry the program's AppUserModelID in the process and its shortcut", carry_app_id},
    {"ask the system to start it again after an update or a crash", register_restart},
    {"load a refused connection and see the failure reported", report_refused_connection},
    {"close the window", nullptr},
}};
constexpr std::size_t OPEN_WINDOW = 1, CLOSE_WINDOW = STEPS.size() - 1;

class Report {
public:
    // Prints the line of step `index`; false when it failed.
    bool step(std::size_t index, const Outcome& outcome) {
        std::string line = "[" + std::to_string(index + 1) + "/" + std::to_string(STEPS.size()) + "] " +
                           (outcome.passed ? "PASS " : "FAIL ") + STEPS[index].name +
                           (outcome.detail.empty() ? "" : ": " + outcome.detail);
        current_ = index + 1;
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        lines_.push_back(line);
        passed_ += outcome.passed;
        return outcome.passed;
    }

    // The summary line; the exit code.
    int finish() {
        std::lock_guard lock(mutex_);
        const std::string steps = std::to_string(STEPS.size());
        std::string last = passed_ == STEPS.size() ? "selfcheck: all " + steps + " steps passed"
                                                   : "selfcheck: stopped after " + std::to_string(lines_.size()) +
                                                         " of " + steps + " steps";
        std::printf("%s\n", last.c_str());
        lines_.push_back(last);
        std::error_code error;
        if (auto logs = logs_folder(APP_IDENTIFIER); logs && std::filesystem::is_directory(*logs, error)) {
            std::ofstream out(*logs / "selfcheck.log", std::ios::binary | std::ios::trunc);
            for (const auto& line : lines_) out << line << "\n";
        }
        return passed_ == STEPS.size() ? 0 : 1;
    }

    // The step under way fails with `detail`.
    void fail_current(const std::string& detail) { step(std::min(current_.load(), CLOSE_WINDOW), {false, detail}); }

private:
    std::atomic<std::size_t> current_{0};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::size_t passed_ = 0;
};

// The address as the page asked for it, query and fragment left out.
std::string address_of(const shell::Url& url) {
    return url.scheme + ":" + (url.host ? "//" + *url.host : "") + (url.port ? ":" + *url.port : "") + url.path;
}

Outcome runtime_found() {
    webview2::RuntimeSearch search = webview2::find_runtime();
    const std::optional<webview2::Runtime>& runtime = search.runtime;
    std::string found = "none found";
    if (runtime) found = runtime->place + " (" + os::narrow(runtime->file) + ")";
    else if (search.load_failure) found = "found, not loaded: " + *search.load_failure;
    return {runtime.has_value(), found};
}

// The main window with hooks that note what reaches them.
os::Result<WindowHandle> open_noting_window(const shell::WindowSettings& settings, Seen& seen) {
    shell::install_menu(engine_menu(), [&seen](std::string_view id) { seen.add(&Seen::commands, std::string(id)); });
    return shell::create_window(
        settings,
        [&seen](const shell::Url& url, const shell::Requester&) {
            seen.add(&Seen::navigations, address_of(url));
            return url.scheme == COMMAND_SCHEME ? shell::Navigation::Deny : shell::Navigation::Allow;
        },
        [&seen](const shell::Url& target, const shell::Requester&) {
            seen.add(&Seen::new_windows, address_of(target));
            return shell::NewWindow::Refuse;
        },
        [&seen](const shell::PageTrouble& trouble) -> std::optional<std::string> {
            if (trouble.kind == shell::PageTrouble::Kind::LoadFailed) seen.add(&Seen::troubles, "load failed");
            return "'reported'";
        });
}

// How the window's last step went: it closed, and the loop ended with it.
struct Ending {
    std::atomic<bool> checks_passed{false}, closed{false}, loop_ended{false}, by_close{false};
    std::mutex mutex;
    std::condition_variable ended;

    void loop_has_ended() {
        std::lock_guard lock(mutex);
        loop_ended = true;
        ended.notify_all();
    }
    // The window goes, and with it the loop: nothing else ends it.
    void close(const Window& window) {
        shell::testing::close_window(window.label);
        closed = wait_until([&] { return !::IsWindow(window.hwnd); });
        std::unique_lock lock(mutex);
        by_close = ended.wait_for(lock, STEP_LIMIT, [&] { return loop_ended.load(); });
        if (!by_close) shell::quit();
    }
    Outcome outcome(int code) const {
        return {closed && by_close && code == 0, !closed     ? "the window did not close"
                                                 : !by_close ? "the loop went on without a window"
                                                             : "exit code " + std::to_string(code)};
    }
};

int run_selfcheck() {
    Report report;
    if (!report.step(0, runtime_found())) return report.finish();
    // A runtime that fails to start ends the program through the shell's
    // fatal path: the step under way fails, and the report and its log are
    // written before the process ends.
    shell::on_fatal([&report](std::string_view message) {
        report.fail_current(std::string(message));
        ::ExitProcess(static_cast<UINT>(report.finish()));
    });

    shell::AppConfig config = app_config();
    const shell::WindowSettings& settings = config.windows.at(0);
    Seen seen;
    std::optional<Window> window;
    Ending ending;
    const int code = shell::testing::run_with_worker(
        config,
        [&]() -> os::Result<void> {
            auto created = open_noting_window(settings, seen);
            // Its step fails here, and the loop ends with nothing more to check.
            if (!created) {
                report.step(OPEN_WINDOW, {false, created.error().text});
                shell::quit();
                return {};
            }
            window.emplace(Window{seen, *created, shell::built_in_origin(config) + settings.start_page, settings.label});
            return {};
        },
        [&] {
            if (!window) return;
            for (std::size_t i = OPEN_WINDOW; i < CLOSE_WINDOW; ++i)
                if (!report.step(i, STEPS[i].check(*window))) return shell::quit();
            ending.checks_passed = true;
            ending.close(*window);
        },
        [&](shell::RunEvent) { ending.loop_has_ended(); });
    if (ending.checks_passed) report.step(CLOSE_WINDOW, ending.outcome(code));
    return report.finish();
}

}  // namespace
}  // namespace sp

int main() {
    sp::os::restrict_library_search();
    ::SetConsoleOutputCP(CP_UTF8);
    const std::vector<std::string> arguments = sp::os::program_arguments(0, nullptr);
    if (arguments.size() > 1 && arguments[1] == "--list") {
        for (const sp::Step& step : sp::STEPS) std::printf("%s\n", step.name);
        return 0;
    }
    return sp::run_selfcheck();
}
