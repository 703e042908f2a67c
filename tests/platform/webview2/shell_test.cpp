// The Win32 shell's window, menu, accelerators and dispatch, driven in this
// process. Wine has no web view runtime; the window's web view is the
// stand-in's, found as a fixed-version runtime.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "logs/logs.hpp"
#include "main/app_settings.hpp"
#include "main/commands.hpp"
#include "main/shell_setup.hpp"
#include "platform/os/text.hpp"
#include "platform/shell_common.hpp"
#include "platform/shell_testing.hpp"
#include "platform/webview2/testing/shell_testing.hpp"
#include "platform/win32/text.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The stand-in runtime as the fixed-version runtime, for as long as the
// test's environment lasts.
void use_stand_in_runtime(const IsolatedEnv& env) {
    const fs::path folder = env.root.path / "runtime";
    fs::create_directories(folder / "EBWebView" / "x64");
    fs::copy_file(SP_STANDIN_RUNTIME, folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    set_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", text(folder));
}

// Runs the shell with the launcher's window settings and menu; `check` runs
// on a worker thread once the window exists and must close it at the end.
struct ShellRun {
    // Declared first and so destroyed last, after the window handle and everything else in the
    // struct.
    IsolatedEnv env;
    // Filled by the menu handler and read by the worker, so touch it only under `mutex`; tests go
    // through events().
    std::vector<std::string> menu_events;
    std::mutex mutex;
    // Stored by the setup step and loaded by `check` on another thread, hence atomic.
    std::atomic<HWND> hwnd{nullptr};
    // Written before the worker is started and never again, so the worker reads it without a lock.
    DWORD ui_thread = 0;
    // Stays valid as an object after run() returns, which lets a test call the handle once the
    // loop is over.
    shell::WindowHandle window;

    // Blocks the calling thread, which serves as the UI thread, until the window is closed and the
    // loop ends. What `check` and `adjust` capture by reference therefore outlives them, and
    // results they leave in locals can be compared after the call.
    void run(const std::function<void(ShellRun&)>& check,
             const std::function<void(shell::WindowSettings&)>& adjust = nullptr) {
        use_stand_in_runtime(env);
        shell::AppConfig config = app_config();
        // Changes the same WindowSettings object that create_window reads below, so this has to
        // come before the loop starts.
        if (adjust) adjust(config.windows.at(0));
        ui_thread = ::GetCurrentThreadId();
        int code = shell::testing::run_with_worker(
            config,
            [&]() -> os::Result<void> {
                shell::install_menu(engine_menu(), [this](std::string_view id) {
                    std::lock_guard lock(mutex);
                    // The id arrives as a view, so it is copied into a string of its own before
                    // the handler returns.
                    menu_events.emplace_back(id);
                });
                auto created = shell::create_window(config.windows.at(0), nullptr);
                if (!created) return created.error();
                window = *created;
                hwnd = static_cast<HWND>(shell::testing::native_window(MAIN_WINDOW));
                return {};
            },
            [this, check] { check(*this); });
        EXPECT_EQ(code, 0);
    }

    std::vector<std::string> events() {
        // Returns a copy, so a test compares a fixed snapshot while further events may still
        // arrive.
        std::lock_guard lock(mutex);
        return menu_events;
    }
};

SIZE client_size(HWND hwnd) {
    RECT rect{};
    ::GetClientRect(hwnd, &rect);
    // A client rectangle starts at 0, 0, so its right and bottom are the width and height.
    return {rect.right, rect.bottom};
}

std::string menu_text(HMENU menu, int position) {
    // Starts zeroed, so a failed lookup reads as an empty string; a text of 128 characters or more
    // would be cut to 127.
    wchar_t text[128] = {};
    ::GetMenuStringW(menu, static_cast<UINT>(position), text, 128, MF_BYPOSITION);
    return os::narrow(text);
}

bool is_separator(HMENU menu, int position) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    // Asks for the type alone. If the call fails, fType stays 0 and the item counts as no
    // separator.
    info.fMask = MIIM_FTYPE;
    ::GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info);
    return (info.fType & MFT_SEPARATOR) != 0;
}

TEST(WindowsShell, TheMainWindowHasItsTitleSizeLimitsMenuAndAccelerators) {
    ShellRun shell_run;
    shell_run.run([](ShellRun& r) {
        HWND hwnd = r.hwnd;
        ASSERT_NE(hwnd, nullptr);
        wchar_t title[64] = {};
        ::GetWindowTextW(hwnd, title, 64);
        EXPECT_EQ(os::narrow(title), "Tandor");
        // The expected size is the page area's, without frame, title bar and menu.
        SIZE size = client_size(hwnd);
        EXPECT_EQ(size.cx, 1200);
        EXPECT_EQ(size.cy, 800);

        // Before the page paints, the window shows the page's own colour.
        LOGBRUSH brush{};
        ::GetObjectW(reinterpret_cast<HBRUSH>(::GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND)), sizeof brush,
                     &brush);
        EXPECT_EQ(brush.lbColor, RGB(10, 10, 10));
        // GetIconInfo hands out its own copies of the colour and mask bitmaps, which the caller
        // must delete, as is done below.
        ICONINFO icon{};
        ASSERT_TRUE(::GetIconInfo(reinterpret_cast<HICON>(::GetClassLongPtrW(hwnd, GCLP_HICON)), &icon));
        BITMAP bitmap{};
        ::GetObjectW(icon.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, 32);
        ::DeleteObject(icon.hbmColor);
        ::DeleteObject(icon.hbmMask);

        // The user cannot shrink the page area below 800 x 600, and can
        // enlarge it freely.
        ::SetWindowPos(hwnd, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER);
        // SetWindowPos returns only after the window has handled the change, so the size can be
        // read at once. The 200 x 150 asked for is an outer size while the limit is on the client
        // area, so the smallest outer size has to be 800 x 600 plus frame and menu.
        size = client_size(hwnd);
        EXPECT_EQ(size.cx, 800);
        EXPECT_EQ(size.cy, 600);
        ::SetWindowPos(hwnd, nullptr, 0, 0, 1500, 1000, SWP_NOMOVE | SWP_NOZORDER);
        // The 1500 includes the frame, whose width varies, so the test asks only for more than the
        // starting 1200.
        EXPECT_GT(client_size(hwnd).cx, 1200);

        // Texts are compared exactly as the menu stores them: "&" marks the mnemonic letter, and a
        // tab parts the label from the accelerator shown at the right.
        struct Submenu {
            std::string title;
            std::vector<std::string> items;  // "-" for a separator
        };
        const std::vector<Submenu> expected = {
            {"File", {"Close", "&Exit"}},
            {"Edit", {"Undo", "Redo", "-", "Cu&t", "&Copy", "&Paste", "Select &All"}},
            {"Window", {"&Minimize", "Ma&ximize", "Close"}},
            {"Help", {"&About"}},
            {"引擎", {"重新加载\tCtrl+R", "重启引擎\tCtrl+Shift+R", "-", "在浏览器中打开", "复制诊断信息",
                      "重新安装引擎…", "-", "使用国内镜像重试",
                      "改用官方源", "-", "打开日志文件夹"}},
        };
        HMENU bar = ::GetMenu(hwnd);
        // Both counts are asserted before the loops over them, since the positions are used as
        // indices.
        ASSERT_EQ(::GetMenuItemCount(bar), static_cast<int>(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(menu_text(bar, static_cast<int>(i)), expected[i].title);
            HMENU sub = ::GetSubMenu(bar, static_cast<int>(i));
            ASSERT_EQ(::GetMenuItemCount(sub), static_cast<int>(expected[i].items.size())) << expected[i].title;
            for (std::size_t j = 0; j < expected[i].items.size(); ++j) {
                // A separator has no text to compare, so it is recognised by its type.
                if (expected[i].items[j] == "-")
                    EXPECT_TRUE(is_separator(sub, static_cast<int>(j)));
                else
                    EXPECT_EQ(menu_text(sub, static_cast<int>(j)), expected[i].items[j]);
            }
        }

        // The accelerators, typed on the keyboard, give the commands' ids;
        // a plain R gives nothing.
        ::SetForegroundWindow(hwnd);
        EXPECT_TRUE(wait_until([&] { return ::GetForegroundWindow() == hwnd; }));
        // The plain R comes first on purpose: if it gave an event, that event would stand ahead of
        // the other two and the comparison below would fail.
        shell::testing::press_keys({'R'});
        shell::testing::press_keys({VK_CONTROL, 'R'});
        shell::testing::press_keys({VK_CONTROL, VK_SHIFT, 'R'});
        // Keystrokes are handled later on the UI thread, hence the wait. With ">=" a surplus event
        // ends the wait at once and is left for the exact comparison to report.
        EXPECT_TRUE(wait_until([&] { return r.events().size() >= 2; }));
        EXPECT_EQ(r.events(), (std::vector<std::string>{"reload", "restart"}));

        ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    });
}

// The window comes back where it was left, sized in 96-dpi pixels, and says
// where it is when it closes; a place on no screen leaves it where the
// system puts a new window, on the monitor.
TEST(WindowsShell, TheWindowComesBackWhereItWasLeftAndSaysWhereItIsAtTheEnd) {
    // `placed` tells whether the stored place should be honoured; otherwise the default size of
    // 1200 x 800 applies.
    struct Case {
        std::optional<shell::WindowPlace> place;
        bool placed;
    };
    // In turn: a place on the screen, one whose left edge at 30000 is beyond any screen, and no
    // stored place at all.
    for (const Case& c : {Case{shell::WindowPlace{60, 40, 900, 640, false}, true},
                          Case{shell::WindowPlace{30000, 40, 900, 640, false}, false}, Case{std::nullopt, false}}) {
        ShellRun r;
        // Set by the place_left callback and read only after run() has returned. It stays empty if
        // the window closes without reporting, which the assertion below catches.
        std::optional<shell::WindowPlace> left;
        RECT outer{};
        r.run(
            [&](ShellRun& r) {
                HWND hwnd = r.hwnd;
                ::GetWindowRect(hwnd, &outer);
                EXPECT_EQ(client_size(hwnd).cx, c.placed ? 900 : 1200);
                // Moves the window from 60, 40 to 80, 50 after `outer` was taken. The report at
                // the end must then hold the new position, so merely echoing the stored place
                // would fail.
                if (c.placed) ::SetWindowPos(hwnd, nullptr, 80, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
                ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
            },
            [&](shell::WindowSettings& settings) {
                settings.place = c.place;
                settings.place_left = [&](const shell::WindowPlace& place) { left = place; };
            });
        // The monitor holding the point 0, 0 is the primary one; rcWork is its area without the
        // taskbar.
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ::GetMonitorInfoW(::MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
        const RECT& work = monitor.rcWork;
        if (c.placed) {
            EXPECT_EQ(outer.left, 60);
            EXPECT_EQ(outer.top, 40);
        } else {
            // The system picks the spot, so only the top left corner is required to lie inside the
            // work area.
            EXPECT_GE(outer.left, work.left);
            EXPECT_GE(outer.top, work.top);
            EXPECT_LT(outer.left, work.right);
            EXPECT_LT(outer.top, work.bottom);
        }
        ASSERT_TRUE(left);
        // The position is that of the outer window, the size that of the client area. The placed
        // window reports 80 50 with its 900 x 640 unchanged; the others were not moved, so they
        // report the corner recorded in `outer` with 1200 x 800.
        EXPECT_EQ(shell::window_place_text(*left),
                  c.placed ? "80 50 900 640 0\n"
                           : std::to_string(outer.left) + " " + std::to_string(outer.top) + " 1200 800 0\n");
    }
}

// A place larger than any screen (a damaged file) gives a window no larger
// than its monitor, and wholly on it.
TEST(WindowsShell, APlaceLargerThanTheScreenIsFittedToIt) {
    ShellRun r;
    RECT outer{};
    r.run(
        [&](ShellRun& r) {
            ::GetWindowRect(r.hwnd, &outer);
            ::PostMessageW(r.hwnd, WM_CLOSE, 0, 0);
        },
        [&](shell::WindowSettings& settings) { settings.place = shell::WindowPlace{0, 0, 100000, 100000, false}; });
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    EXPECT_GE(outer.left, work.left);
    EXPECT_GE(outer.top, work.top);
    EXPECT_LE(outer.right, work.right);
    EXPECT_LE(outer.bottom, work.bottom);
    // An all-zero rectangle could pass the four comparisons above, so this makes sure a real
    // window was measured.
    EXPECT_GT(outer.right - outer.left, 0);
}

// The title bar follows the system's app colour setting, at creation and
// when the user changes it; other setting changes leave it.
TEST(WindowsShell, TheTitleBarFollowsTheSystemsDarkOrLightChoice) {
    const wchar_t* const key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    // Writes the current user's value, 0 for dark and 1 for light, and tells no window about it.
    // The value lives in the registry, outside the test's environment, so the test deletes it at
    // the end.
    auto choose = [&](DWORD light) {
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &light, sizeof light),
                  ERROR_SUCCESS);
    };
    // Has to precede run(), because the first expectation is about the colour chosen at creation.
    choose(0);
    ShellRun shell_run;
    shell_run.run([&](ShellRun& r) {
        EXPECT_EQ(shell::testing::dark_title_bar(MAIN_WINDOW), true);
        // From here the registry says light while the title bar is still dark. The "Policy"
        // message must leave it so, and only "ImmersiveColorSet" makes the window take the new
        // value. SendMessageW waits for the window procedure, so each result can be checked
        // immediately.
        choose(1);
        ::SendMessageW(r.hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Policy"));
        EXPECT_EQ(shell::testing::dark_title_bar(MAIN_WINDOW), true);
        ::SendMessageW(r.hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
        EXPECT_EQ(shell::testing::dark_title_bar(MAIN_WINDOW), false);
        ::PostMessageW(r.hwnd, WM_CLOSE, 0, 0);
    });
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
}

// The clipboard's text, or nothing.
std::optional<std::string> clipboard_text() {
    std::optional<std::string> text;
    // Opening fails while another window holds the clipboard; the caller polls, so nothing is a
    // fitting answer.
    if (!::OpenClipboard(nullptr)) return text;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT))
        if (auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
            // The text is copied while the clipboard is open and the memory locked. The handle
            // belongs to the clipboard, so it is unlocked but not freed.
            text = os::narrow(chars);
            ::GlobalUnlock(data);
        }
    ::CloseClipboard();
    return text;
}

// The logs item opens the logs folder; the diagnostics item saves the report
// there and puts it on the clipboard, its lines ended as Windows ends them.
TEST(WindowsShell, TheLogsAndDiagnosticsItemsReachTheLogsFolderAndTheClipboard) {
    // Uses the launcher's own setup_shell and event handler in place of ShellRun, so the menu
    // items do their real work.
    IsolatedEnv env;
    use_stand_in_runtime(env);
    auto app = std::make_shared<App>();
    // The folder name is not ASCII, so the path must survive each conversion between UTF-8 and
    // wide text.
    const fs::path logs = env.root.path / os::path_from_utf8("日志");
    app->logs = open_logs(logs);
    ASSERT_TRUE(app->logs);
    shell::AppConfig config = app_config();
    // Both the setup and the run-event callback refer to this object, so it must outlive
    // run_with_worker.
    Startup startup{app, test_layout(), nullptr};
    std::vector<std::string> opened;
    int code = shell::testing::run_with_worker(
        config, [&] { return setup_shell(startup, config); },
        [&] {
            HWND hwnd = nullptr;
            ASSERT_TRUE(wait_until([&] {
                return (hwnd = static_cast<HWND>(shell::testing::native_window(MAIN_WINDOW))) != nullptr;
            }));
            // Position 4 is the fifth menu. Its 11 items put the logs item at 10 and the
            // diagnostics item at 10 - 6 = 4. Adding or moving items shifts these positions, which
            // the text checks then show.
            HMENU engine = ::GetSubMenu(::GetMenu(hwnd), 4);
            const int logs_item = ::GetMenuItemCount(engine) - 1;
            EXPECT_EQ(menu_text(engine, logs_item), "打开日志文件夹");
            ::PostMessageW(hwnd, WM_COMMAND, ::GetMenuItemID(engine, logs_item), 0);
            EXPECT_EQ(opened_outside(env, 1).size(), 1u);
            const int diagnostics_item = logs_item - 6;
            EXPECT_EQ(menu_text(engine, diagnostics_item), "复制诊断信息");
            ::PostMessageW(hwnd, WM_COMMAND, ::GetMenuItemID(engine, diagnostics_item), 0);
            std::string saved, copied;
            // The file and the clipboard are filled on another thread, so the wait lasts until
            // both have content.
            EXPECT_TRUE(wait_until([&] {
                saved = read_file(logs / "diagnostics.txt");
                copied = clipboard_text().value_or("");
                return !saved.empty() && !copied.empty();
            }));
            EXPECT_TRUE(saved.starts_with("launcher: 1.0.5 (")) << saved;
            std::string crlf;
            // The file keeps bare line feeds, so "a\nb" in it must appear as "a\r\nb" on the
            // clipboard.
            for (char c : saved) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            EXPECT_EQ(copied, crlf);
            ::PostMessageW(hwnd, WM_COMMAND, ::GetMenuItemID(engine, logs_item), 0);
            opened = opened_outside(env, 2);
            ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
        },
        [&startup](shell::RunEvent event) { handle_run_event(startup, event); });
    EXPECT_EQ(code, 0);
    // The logs item was chosen twice, before and after the diagnostics item, and each choice must
    // open the same folder.
    ASSERT_EQ(opened.size(), 2u);
    for (const std::string& folder : opened) EXPECT_TRUE(same_path(folder, logs)) << folder;
    // The exit is the last event in the launcher's log.
    EXPECT_TRUE(read_file(logs / "launcher.log").ends_with("] exit\n")) << read_file(logs / "launcher.log");
}

// The system's folder picker, modal over the window with the launcher's
// title: cancelled it answers nothing, and a folder typed into it is the
// answer, on the UI thread.
TEST(WindowsShell, TheFolderChooserAnswersTheFolderOrNothing) {
    ShellRun shell_run;
    std::mutex mutex;
    std::vector<std::optional<std::string>> answers;
    std::vector<bool> on_ui_thread;
    const fs::path chosen = shell_run.env.root.path / os::path_from_utf8("大盘");
    fs::create_directories(chosen);
    shell_run.run([&](ShellRun& r) {
        // Runs on the worker, which is free to look for the dialog while the UI thread is busy
        // showing it. It answers null if the dialog never becomes visible, and the callers then
        // skip their input.
        auto picker = [&] {
            HWND dialog = nullptr;
            EXPECT_TRUE(wait_until([&] {
                dialog = ::FindWindowW(nullptr, L"选择安装引擎的文件夹");
                return dialog != nullptr && ::IsWindowVisible(dialog);
            }));
            if (dialog) {
                EXPECT_EQ(::GetWindow(dialog, GW_OWNER), r.hwnd.load());
            }
            return dialog;
        };
        // The chooser is called on the UI thread, and its answer comes through the callback; `ask`
        // itself does not wait for it.
        auto ask = [&] {
            shell::post_to_ui([&] {
                shell::choose_folder(MAIN_WINDOW, "选择安装引擎的文件夹", "安装到这里",
                                     [&](std::optional<std::string> folder) {
                                         std::lock_guard lock(mutex);
                                         answers.push_back(std::move(folder));
                                         on_ui_thread.push_back(::GetCurrentThreadId() == r.ui_thread);
                                     });
            });
        };
        // Each question is answered before the next is asked, so answers[0] belongs to the
        // cancelled dialog and answers[1] to the typed folder.
        auto answered = [&](std::size_t count) {
            return wait_until([&] {
                std::lock_guard lock(mutex);
                return answers.size() == count;
            });
        };
        ask();
        if (HWND dialog = picker()) ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        EXPECT_TRUE(answered(1));
        ask();
        if (HWND dialog = picker()) {
            // The name field may sit directly in the dialog or inside a combo box, so both places
            // are tried.
            HWND name = ::FindWindowExW(dialog, nullptr, L"Edit", nullptr);
            if (!name)
                if (HWND combo = ::FindWindowExW(dialog, nullptr, L"ComboBox", nullptr))
                    name = ::FindWindowExW(combo, nullptr, L"Edit", nullptr);
            // The text is sent, not posted: the temporary string lives until the field has taken
            // it, and the field is filled before the posted OK is handled.
            ASSERT_TRUE(name);
            ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(chosen.wstring().c_str()));
            ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        }
        EXPECT_TRUE(answered(2));
        ::PostMessageW(r.hwnd, WM_CLOSE, 0, 0);
    });
    std::lock_guard lock(mutex);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0]);
    ASSERT_TRUE(answers[1]);
    // Compared as paths, since the dialog may spell the same folder differently.
    EXPECT_TRUE(same_path(os::path_from_utf8(*answers[1]), chosen)) << *answers[1];
    EXPECT_EQ(on_ui_thread, std::vector<bool>({true, true}));
}

TEST(WindowsShell, WorkFromOtherThreadsRunsInOrderOnTheUiThreadUntilTheLoopEnds) {
    ShellRun shell_run;
    constexpr int THREADS = 8, EACH = 200;
    // Needs no lock, because the tasks that append to it run one after another on the UI thread
    // and the test reads it after the loop.
    std::vector<std::pair<int, int>> ran;  // (thread, sequence), UI thread only
    std::atomic<int> off_thread{0};
    shell_run.run([&](ShellRun& r) {
        std::vector<std::thread> workers;
        for (int t = 0; t < THREADS; ++t)
            workers.emplace_back([&, t] {
                for (int i = 0; i < EACH; ++i)
                    EXPECT_TRUE(shell::testing::run_on_ui_thread([&, t, i] {
                        // Counted here and checked once after the run; atomic so that the count
                        // holds even if tasks did run on several threads.
                        if (::GetCurrentThreadId() != r.ui_thread) ++off_thread;
                        ran.emplace_back(t, i);
                    }));
            });
        // All 1600 tasks are handed over before the window is told to close, so none of them can
        // be refused because the loop has ended.
        for (auto& worker : workers) worker.join();
        // The handle answers from the UI thread.
        EXPECT_TRUE(wait_until([&] { return r.window->current_url() == "https://skeinpath.localhost/index.html"; }));
        EXPECT_TRUE(r.window->evaluate_script("1"));
        shell::testing::close_window(MAIN_WINDOW);
    });
    EXPECT_EQ(off_thread, 0);
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(THREADS * EACH));
    // next[t] is the sequence number due from thread t. Threads may interleave freely: (0,0),
    // (3,0), (0,1) passes, while (0,1) ahead of (0,0) fails.
    std::vector<int> next(THREADS, 0);
    for (auto [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t;

    // After the loop: nothing is posted, what was handed over is freed, and
    // the window handle fails quietly.
    auto guard = std::make_shared<int>(0);
    // The closure holds a second reference to `guard`. A count back at 1 shows that the refused
    // closure was destroyed and not left in a queue.
    EXPECT_FALSE(shell::testing::run_on_ui_thread([guard] {}));
    EXPECT_EQ(guard.use_count(), 1);
    EXPECT_FALSE(shell_run.window->evaluate_script("1"));
    EXPECT_EQ(shell_run.window->current_url(), std::nullopt);
    EXPECT_EQ(shell::find_window(MAIN_WINDOW), nullptr);
}

}  // namespace
}  // namespace sp
