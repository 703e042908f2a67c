// The shell's web view code against the stand-in runtime that sits beside
// this program as WebView2Loader.dll: the start page from the assets, early
// scripts, the navigation hook, accelerators typed in the page, the
// settings, the profile folder; then the real launcher on the demo engine.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "hex.hpp"
#include "main/app_settings.hpp"
#include "main/commands.hpp"
#include "main/page_policy.hpp"
#include "runtime/app.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/loopback.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "platform/shell_testing.hpp"
#include "platform/webview2/testing/shell_testing.hpp"
#include "platform/webview2/webview2.hpp"
#include "platform/win32/text.hpp"
#include "stand_in_runtime.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using namespace test;
namespace fs = std::filesystem;


// The stand-in's controls, found in the DLL the shell has loaded.
struct StandIn {
    void (*navigate)(const wchar_t*);
    void (*new_window)(const wchar_t*);
    void (*press)(UINT, int, int);
    void (*navigate_failing)(const wchar_t*, int, int);
    void (*process_failed)(int);
    void (*hang)();
    void (*same_document)(const wchar_t*);
    void (*frame_navigate)(const wchar_t*, int);
    void (*request_permission)(const wchar_t*, int, int);
    void (*full_screen)(int);
    void (*tab_out)(int);
    static StandIn find() {
        HMODULE module = ::GetModuleHandleW(L"WebView2Loader.dll");
        auto get = [module](const char* name) { return reinterpret_cast<void*>(::GetProcAddress(module, name)); };
        return {reinterpret_cast<void (*)(const wchar_t*)>(get("standin_navigate")),
                reinterpret_cast<void (*)(const wchar_t*)>(get("standin_new_window")),
                reinterpret_cast<void (*)(UINT, int, int)>(get("standin_press")),
                reinterpret_cast<void (*)(const wchar_t*, int, int)>(get("standin_navigate_failing")),
                reinterpret_cast<void (*)(int)>(get("standin_process_failed")),
                reinterpret_cast<void (*)()>(get("standin_hang")),
                reinterpret_cast<void (*)(const wchar_t*)>(get("standin_same_document")),
                reinterpret_cast<void (*)(const wchar_t*, int)>(get("standin_frame_navigate")),
                reinterpret_cast<void (*)(const wchar_t*, int, int)>(get("standin_request_permission")),
                reinterpret_cast<void (*)(int)>(get("standin_full_screen")),
                reinterpret_cast<void (*)(int)>(get("standin_tab_out"))};
    }
};

std::ptrdiff_t position(const std::vector<std::string>& lines, const std::string& line) {
    auto at = std::find(lines.begin(), lines.end(), line);
    return at == lines.end() ? -1 : at - lines.begin();
}

class WebView : public StandInTest {
protected:
    // Runs the shell with the main window and its hooks; `body` runs on a
    // worker once the start page shows, then the window is closed. The
    // shell's exit code.
    struct Hooks {
        shell::NavigationHook navigation;
        shell::NewWindowHook new_window;
        shell::PageTroubleHook trouble;
        shell::PermissionHook permission;
        shell::DownloadHook download;
    };
    static int with_window(const std::function<void(const shell::WindowHandle&)>& body, Hooks hooks = {}) {
        shell::AppConfig config = app_config();
        shell::WindowHandle window;
        return shell::testing::run_with_worker(
            config,
            [&]() -> os::Result<void> {
                auto created =
                    shell::create_window(config.windows.at(0), hooks.navigation, hooks.new_window, hooks.trouble,
                                         hooks.permission, hooks.download);
                if (!created) return created.error();
                window = *created;
                return {};
            },
            [&] {
                EXPECT_TRUE(wait_until([&] { return window->current_url() == START; }));
                body(window);
                shell::testing::close_window(MAIN_WINDOW);
            });
    }

    // Runs `work` on the UI thread and waits for it.
    static void on_ui(const std::function<void()>& work) {
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        shell::testing::run_on_ui_thread([work, done] {
            work();
            done->set_value();
        });
        future.wait_for(20s);
    }

    long count_starting(const std::string& head) {
        auto lines = lines_of(log);
        return static_cast<long>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(head); }));
    }

    long count(const std::string& line) {
        auto lines = lines_of(log);
        return static_cast<long>(std::count(lines.begin(), lines.end(), line));
    }
};

TEST_F(WebView, TheShellDrivesTheWebViewAsTheLauncherNeeds) {
    shell::AppConfig config = app_config();
    std::vector<std::string> hooked, asked, menu_events;
    std::mutex mutex;
    shell::WindowHandle window;
    std::string resized;
    int code = shell::testing::run_with_worker(
        config,
        [&]() -> os::Result<void> {
            shell::install_menu(engine_menu(), [&](std::string_view id) {
                std::lock_guard lock(mutex);
                menu_events.emplace_back(id);
            });
            auto created = shell::create_window(
                config.windows.at(0),
                [&](const shell::Url& url, const shell::Requester& from) {
                    hooked.push_back(url.scheme + ":" + url.host.value_or("") + (from.built_in ? " built-in" : ""));
                    return url.scheme == "tandor" ? shell::Navigation::Deny : shell::Navigation::Allow;
                },
                [&](const shell::Url& target, const shell::Requester& from) {
                    asked.push_back(target.scheme + ":" + target.host.value_or("") + " on " +
                                    (from.page ? from.page->host.value_or("") : "-"));
                    return target.scheme == "tandor" ? shell::NewWindow::Refuse
                                                     : new_window_action(target, from.page);
                });
            if (!created) return created.error();
            window = *created;
            // Pushed before the start page exists: they wait for it.
            window->evaluate_script("early(1)");
            window->evaluate_script("early(2)");
            return {};
        },
        [&] {
                EXPECT_TRUE(wait_until([&] { return window->current_url() == START; }));
                window->evaluate_script("late(3)");
                StandIn user = StandIn::find();
                ASSERT_NE(user.navigate, nullptr);
                for (const wchar_t* uri : {L"tandor://restart", L"file:///C:/notes.txt",
                                           L"https://skeinpath.localhost/index.html?error=boom",
                                           L"https://skeinpath.localhost/missing.css"})
                    user.navigate(uri);
                for (const wchar_t* uri : {L"tandor://reload", L"https://example.com/docs?q=1#a",
                                           L"file:///C:/notes.txt", L"http://127.0.0.1:8792/help"})
                    user.new_window(uri);
                user.press('R', 1, 0);
                user.press('R', 1, 1);
                user.press('R', 0, 0);
                EXPECT_TRUE(wait_until([&] { return logged(log, "accelerator 82 unhandled"); }));
                HWND hwnd = static_cast<HWND>(shell::testing::native_window(MAIN_WINDOW));
                ::SetWindowPos(hwnd, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER);
                RECT client{};
                ::GetClientRect(hwnd, &client);
                resized = "bounds " + std::to_string(client.right) + "x" + std::to_string(client.bottom);
                shell::testing::close_window(MAIN_WINDOW);
        });
    EXPECT_EQ(code, 0);

    auto lines = lines_of(log);
    const std::string splash_size = std::to_string(config.assets.at(0).bytes.size());
    // One profile per user, kept between runs.
    PWSTR local = nullptr;
    ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
    EXPECT_EQ(lines.at(0), "environment " + os::narrow(local) + "\\com.kestrel-forge.skeinpath\\WebView2");
    ::CoTaskMemFree(local);
    // Pages get scripts, and no channel to the shell; zoom keys are off, and
    // so are developer tools in a release build.
    for (const char* setting : {"setting IsScriptEnabled 1", "setting IsWebMessageEnabled 0",
                                "setting AreHostObjectsAllowed 0", "setting IsZoomControlEnabled 0",
                                "setting AreDevToolsEnabled 0", "setting AreDefaultScriptDialogsEnabled 0"})
        EXPECT_NE(position(lines, setting), -1) << setting;
    // The splash page is answered from the assets, its query ignored; other
    // addresses on the origin find nothing.
    auto served = position(lines, "served " + START + " 200 Content-Type: text/html " + splash_size);
    EXPECT_NE(served, -1);
    EXPECT_NE(position(lines, "served " + START + "?error=boom 200 Content-Type: text/html " + splash_size), -1);
    EXPECT_NE(position(lines, "served https://skeinpath.localhost/missing.css 404  0"), -1);
    // Early scripts ran once the page was there, in order, before later ones.
    auto first = position(lines, "script " + hex("early(1)"));
    auto second = position(lines, "script " + hex("early(2)"));
    auto third = position(lines, "script " + hex("late(3)"));
    EXPECT_LT(served, first);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // The hook decides; local files never replace the app; a page asking for
    // a window gets none, but the hook sees a command in it.
    EXPECT_NE(position(lines, "navigation tandor://restart cancelled"), -1);
    EXPECT_NE(position(lines, "navigation file:///C:/notes.txt cancelled"), -1);
    // The built-in pages are the shell's own, which no hook is asked about.
    EXPECT_EQ(hooked, (std::vector<std::string>{"tandor:restart built-in"}));
    // A page asking for a window gets none: the new-window hook sees each
    // request with the page shown; a web address opens outside, nothing else.
    for (const char* uri : {"tandor://reload", "https://example.com/docs?q=1#a", "file:///C:/notes.txt",
                            "http://127.0.0.1:8792/help"})
        EXPECT_NE(position(lines, std::string("new-window ") + uri + " handled"), -1) << uri;
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "tandor:reload on skeinpath.localhost", "https:example.com on skeinpath.localhost",
                         "file: on skeinpath.localhost", "http:127.0.0.1 on skeinpath.localhost"}));
    EXPECT_EQ(opened_outside(env, 1), std::vector<std::string>{"https://example.com/docs?q=1#a"});
    // Ctrl+R and Ctrl+Shift+R in the page are the menu's; a plain R is the page's.
    EXPECT_EQ(menu_events, (std::vector<std::string>{"reload", "restart"}));
    EXPECT_NE(position(lines, "accelerator 82 handled"), -1);
    // The web view fills the page area and follows the window.
    EXPECT_NE(position(lines, "bounds 1200x800"), -1);
    EXPECT_NE(position(lines, resized), -1) << resized;
    EXPECT_NE(position(lines, "closed"), -1);
}

// The page's process dies, hangs, or its browser goes: the page comes back,
// or the start page explains; a page that cannot load says so.
TEST_F(WebView, APageLostToItsProcessesComesBackAsTheHookDecides) {
    std::vector<std::string> troubles;
    const std::string page = "http://127.0.0.1:8792/runs?id=3#top";
    const std::string shown_page = "navigation " + page + " allowed";
    Hooks hooks;
    hooks.trouble = [&](const shell::PageTrouble& trouble) -> std::optional<std::string> {
        troubles.push_back(std::to_string(static_cast<int>(trouble.kind)) + " " + trouble.detail);
        // The second death and the failed load are explained.
        if (troubles.size() == 2 || trouble.kind == shell::PageTrouble::Kind::LoadFailed)
            return "explain(" + std::to_string(troubles.size()) + ")";
        return std::nullopt;
    };
    int code = with_window(
        [&](const shell::WindowHandle& window) {
            StandIn user = StandIn::find();
            ASSERT_NE(user.process_failed, nullptr);
            // The built-in page reloaded behind the launcher's back keeps what it showed.
            window->say(shell::Word::Status, "status(7)");
            user.navigate(sp::os::wide(START).c_str());
            EXPECT_TRUE(wait_until([&] { return count("script " + hex("status(7)")) == 2; })) << read_file(log);
            // The launcher sends the page to its engine.
            window->go_to(page, "(function(u){location.replace(u)})('" + page + "')");
            EXPECT_TRUE(wait_until([&] { return window->current_url() == page; }));
            // A dead page process: the page again.
            user.process_failed(webview2::RENDER_PROCESS_EXITED);
            EXPECT_TRUE(wait_until([&] { return count(shown_page) == 2; })) << read_file(log);
            // Again: the start page explains, and the page is still the one the window is on.
            user.process_failed(webview2::RENDER_PROCESS_EXITED);
            EXPECT_TRUE(wait_until([&] { return logged(log, "script " + hex("explain(2)")); })) << read_file(log);
            EXPECT_EQ(window->current_url(), page);
            window->reload();
            EXPECT_TRUE(wait_until([&] { return count(shown_page) == 3; })) << read_file(log);
            // A hung page is left by navigating, not by a script it would never run.
            user.process_failed(webview2::RENDER_PROCESS_UNRESPONSIVE);
            EXPECT_TRUE(wait_until([&] { return logged(log, "process failed 2"); }));
            window->reload();
            EXPECT_TRUE(wait_until([&] { return count(shown_page) == 4; })) << read_file(log);
            // The browser goes: a new environment, and the page on it.
            user.process_failed(webview2::BROWSER_PROCESS_EXITED);
            EXPECT_TRUE(wait_until([&] { return count(shown_page) == 5; })) << read_file(log);
            EXPECT_TRUE(wait_until([&] { return window->current_url() == page; }));
            // Unsuccessful but no load failure: the engine's 404 page, a page
            // that stopped itself, a cancelled navigation, a declined proxy
            // login, an unexpected error. The page stays.
            const std::pair<int, int> kept[] = {{0, 404}, {0, 200}, {14, 0}, {18, 0}, {16, 0}, {12, 502}};
            for (auto [error, http] : kept) {
                const std::string uri = "http://127.0.0.1:9/kept-" + std::to_string(error) + "-" + std::to_string(http);
                user.navigate_failing(os::path_from_utf8(uri).c_str(), error, http);
                EXPECT_TRUE(wait_until([&] { return window->current_url() == uri; }));
            }
            // A page of the engine's that cannot load.
            user.navigate_failing(L"http://127.0.0.1:8792/x", 12, 0);
            EXPECT_TRUE(wait_until([&] { return logged(log, "script " + hex("explain(5)")); })) << read_file(log);
            EXPECT_EQ(window->current_url(), "http://127.0.0.1:8792/x");
            // Another site's page that cannot load is not the launcher's to explain.
            user.navigate_failing(L"http://127.0.0.1:9/y", 12, 0);
            EXPECT_TRUE(wait_until([&] { return window->current_url() == "http://127.0.0.1:9/y"; }));
        },
        hooks);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(troubles, (std::vector<std::string>{"0 render process exited", "0 render process exited",
                                                  "1 not responding", "0 browser process exited",
                                                  "2 无法连接"}));
    auto lines = lines_of(log);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("environment "); }),
              2);
    // The new environment waited for the dead browser's profile folder.
    EXPECT_EQ(count("environment refused: profile held"), 0) << read_file(log);
    // Each explanation ran on the start page, loaded for it (the status the
    // start page had was let go when the launcher sent the page to its engine).
    auto explained = static_cast<std::size_t>(position(lines, "script " + hex("explain(2)")));
    EXPECT_LT(position(lines, "process failed 1"), static_cast<std::ptrdiff_t>(explained));
    EXPECT_EQ(lines.at(explained - 1).rfind("served " + START, 0), 0u) << lines.at(explained - 1);
}

// A page whose script never ends answers no reload: after the limit it gets a
// new web view in the same browser, on the address it had moved to within
// its document. A dead browser's page comes back the same way, from what the
// web view said before it died.
TEST_F(WebView, AStuckOrLostPageComesBackWhereItHadMovedWithinItsDocument) {
    std::vector<std::string> troubles;
    const std::string page = "http://127.0.0.1:8792/runs?id=3";
    Hooks hooks;
    hooks.trouble = [&](const shell::PageTrouble& trouble) -> std::optional<std::string> {
        troubles.push_back(std::to_string(static_cast<int>(trouble.kind)) + " " + trouble.detail);
        return std::nullopt;
    };
    int code = with_window(
        [&](const shell::WindowHandle& window) {
            StandIn user = StandIn::find();
            ASSERT_NE(user.hang, nullptr);
            user.navigate(os::path_from_utf8(page).c_str());
            EXPECT_TRUE(wait_until([&] { return window->current_url() == page; }));
            user.same_document(os::path_from_utf8(page + "#detail").c_str());
            EXPECT_TRUE(wait_until([&] { return window->current_url() == page + "#detail"; }));
            user.hang();
            window->reload();
            EXPECT_TRUE(wait_until([&] { return logged(log, "navigation " + page + "#detail allowed"); }))
                << read_file(log);
            EXPECT_TRUE(wait_until([&] { return window->current_url() == page + "#detail"; }));
            user.same_document(os::path_from_utf8(page + "#later").c_str());
            EXPECT_TRUE(wait_until([&] { return window->current_url() == page + "#later"; }));
            user.process_failed(webview2::BROWSER_PROCESS_EXITED);
            EXPECT_TRUE(wait_until([&] { return logged(log, "navigation " + page + "#later allowed"); }))
                << read_file(log);
        },
        hooks);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(troubles, (std::vector<std::string>{"1 not responding", "0 browser process exited"}));
    auto lines = lines_of(log);
    // The stuck page's web view was closed and a new one made in the same
    // environment; only the dead browser needed a new one.
    EXPECT_LT(position(lines, "hung script"), position(lines, "closed"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("environment "); }),
              2);
    EXPECT_EQ(count("navigation ignored: hung"), 0) << read_file(log);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("refused "); }),
              0)
        << read_file(log);
}

// What a desktop does to the window reaches the web view as the runtime
// needs: focus after activation, moves, minimising; the page's colour from
// the first frame; the browser's own keys off; the process DPI aware.
TEST_F(WebView, TheWindowKeepsTheWebViewInStepWithTheDesktop) {
    set_env("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "ffffff");  // inherited from some tool, and wrong
    bool per_monitor = false;
    int code = with_window([&](const shell::WindowHandle&) {
        HWND hwnd = static_cast<HWND>(shell::testing::native_window(MAIN_WINDOW));
        const auto focused = count("focus");
        on_ui([&] { ::SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, 0); });
        on_ui([&] { ::SendMessageW(hwnd, WM_SETFOCUS, 0, 0); });
        EXPECT_EQ(count("focus"), focused + 2);
        on_ui([&] { ::SetWindowPos(hwnd, nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER); });
        EXPECT_GE(count("parent-moved"), 1);
        on_ui([&] { ::ShowWindow(hwnd, SW_MINIMIZE); });
        EXPECT_TRUE(wait_until([&] { return logged(log, "visible 0"); })) << read_file(log);
        on_ui([&] { ::ShowWindow(hwnd, SW_RESTORE); });
        on_ui([&] {
            per_monitor = ::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext()) ==
                          DPI_AWARENESS_PER_MONITOR_AWARE;
        });
        // The browser has read ours; the engine and the programs opened for
        // the user get the user's own.
        EXPECT_EQ(os::env_raw("WEBVIEW2_DEFAULT_BACKGROUND_COLOR").value_or("(unset)"), "ffffff");
    });
    EXPECT_EQ(code, 0);
    auto lines = lines_of(log);
    EXPECT_NE(position(lines, "environment-background FF0A0A0A"), -1) << read_file(log);
    EXPECT_NE(position(lines, "default-background FF0A0A0A"), -1);
    EXPECT_NE(position(lines, "setting AreBrowserAcceleratorKeysEnabled 0"), -1);
    auto hidden = position(lines, "visible 0");
    auto shown_again = std::find(lines.begin() + std::max<std::ptrdiff_t>(hidden, 0), lines.end(), "visible 1");
    EXPECT_NE(shown_again, lines.end()) << "restored, the page renders again";
    EXPECT_NE(std::find(shown_again, lines.end(), "focus"), lines.end()) << "restored, the page has the keyboard again";
    EXPECT_TRUE(per_monitor);
}

// A page's element (a video, a slide show) fills the whole screen without
// frame or menu bar, and the window comes back as it was; Tab out of the
// page's last element (or Shift+Tab out of its first) comes round to its
// other end instead of leaving the keyboard with nothing.
TEST_F(WebView, APageFillsTheScreenAndGivesItBackAndTabComesRoundInThePage) {
    int code = with_window([&](const shell::WindowHandle&) {
        HWND hwnd = static_cast<HWND>(shell::testing::native_window(MAIN_WINDOW));
        StandIn user = StandIn::find();
        struct Look {
            RECT rect;
            HMENU menu;
            bool framed;
        };
        auto look = [&] {
            Look now{};
            on_ui([&] {
                ::GetWindowRect(hwnd, &now.rect);
                now.menu = ::GetMenu(hwnd);
                now.framed = (::GetWindowLongW(hwnd, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
            });
            return now;
        };
        const Look before = look();
        ASSERT_NE(before.menu, nullptr);
        ASSERT_TRUE(before.framed);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
        const RECT& screen = monitor.rcMonitor;

        user.full_screen(1);
        EXPECT_TRUE(wait_until([&] {
            const Look now = look();
            return !now.menu && !now.framed && ::EqualRect(&now.rect, &screen);
        }));
        EXPECT_TRUE(wait_until([&] {
            return logged(log, "bounds " + std::to_string(screen.right - screen.left) + "x" +
                                   std::to_string(screen.bottom - screen.top));
        })) << read_file(log);
        user.full_screen(0);
        EXPECT_TRUE(wait_until([&] {
            const Look now = look();
            return now.menu == before.menu && now.framed && ::EqualRect(&now.rect, &before.rect);
        }));

        user.tab_out(webview2::MOVE_FOCUS_NEXT);
        user.tab_out(webview2::MOVE_FOCUS_PREVIOUS);
        EXPECT_TRUE(wait_until([&] { return logged(log, "tab out 2 handled"); })) << read_file(log);
    });
    EXPECT_EQ(code, 0);
    auto lines = lines_of(log);
    EXPECT_LT(position(lines, "full screen 1"), position(lines, "full screen 0"));
    EXPECT_EQ(position(lines, "focus next") + 1, position(lines, "tab out 1 handled")) << read_file(log);
    EXPECT_EQ(position(lines, "focus previous") + 1, position(lines, "tab out 2 handled"));
}

// The Edit menu's items reach the page itself, whatever window has the
// foreground: a key the system injected would go to that one instead.
TEST_F(WebView, TheEditMenuActsOnThePageWhateverWindowIsInFront) {
    int code = with_window([&](const shell::WindowHandle&) {
        HWND hwnd = static_cast<HWND>(shell::testing::native_window(MAIN_WINDOW));
        std::vector<UINT> items;
        on_ui([&] {
            HMENU edit = ::GetSubMenu(::GetMenu(hwnd), 1);
            for (const wchar_t* label : {L"&Copy", L"&Paste", L"Select &All"})
                for (int i = 0; i < ::GetMenuItemCount(edit); ++i) {
                    wchar_t text[64] = L"";
                    ::GetMenuStringW(edit, i, text, 64, MF_BYPOSITION);
                    if (std::wstring(text).starts_with(label)) items.push_back(::GetMenuItemID(edit, i));
                }
        });
        ASSERT_EQ(items.size(), 3u);
        HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                       nullptr, nullptr, nullptr, nullptr);
        ::SetForegroundWindow(other);
        for (UINT item : items) on_ui([&] { ::SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(item, 0), 0); });
        EXPECT_TRUE(wait_until([&] { return count_starting("devtools ") == 6; })) << read_file(log);
        ::DestroyWindow(other);
    });
    EXPECT_EQ(code, 0);
    const std::string key = R"("code":"Key%c","windowsVirtualKeyCode":%d,"modifiers":2)";
    auto line = [&](const char* type, char letter, const char* command) {
        char text[256];
        std::snprintf(text, sizeof text, key.c_str(), letter, letter);
        std::string event = std::string("devtools Input.dispatchKeyEvent {\"type\":\"") + type + "\",\"key\":\"" +
                            static_cast<char>(letter | 0x20) + "\"," + text;
        return event + (command ? std::string(",\"commands\":[\"") + command + "\"]}" : "}");
    };
    auto lines = lines_of(log);
    for (auto [letter, command] : {std::pair{'C', "Copy"}, {'V', "Paste"}, {'A', "SelectAll"}}) {
        SCOPED_TRACE(command);
        const auto down = position(lines, line("rawKeyDown", letter, command));
        EXPECT_NE(down, -1) << read_file(log);
        EXPECT_EQ(position(lines, line("keyUp", letter, nullptr)), down + 1);
    }
}

fs::path install_launcher(const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file(SP_LAUNCHER, dir / "skeinpath-desktop.exe");
    return dir / "skeinpath-desktop.exe";
}


// Where no loader ships with the program, the runtime installed for this
// user is found through its registry entry, and started with what the
// loader's policies and variables ask: browser arguments (a company's
// proxy), and a profile folder, a relative one beside the program.
TEST_F(WebView, WithoutALoaderTheInstalledRuntimeIsFoundThroughTheRegistry) {
    const wchar_t* client = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    fs::path location = env.root.path / "EdgeWebView" / "Application";
    fs::create_directories(location / "131.0.2903.99" / "EBWebView" / "x64");
    fs::copy_file(STAND_IN, location / "131.0.2903.99" / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    std::wstring where = location.wstring();
    // Removed however the test ends: the Wine prefix is shared by the run.
    struct Entry {
        ~Entry() {
            ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate");
            ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Policies\\Microsoft\\Edge");
        }
    } entry;
    const std::wstring arguments = L"--proxy-server=http://proxy.corp.example:3128";
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments",
                                L"skeinpath-desktop.exe", REG_SZ, arguments.c_str(),
                                static_cast<DWORD>((arguments.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    set_env("WEBVIEW2_USER_DATA_FOLDER", "profile here");
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, client, L"pv", REG_SZ, L"131.0.2903.99", 28), ERROR_SUCCESS);
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, client, L"location", REG_SZ, where.c_str(),
                                static_cast<DWORD>((where.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    os::Command command;
    command.program = text(install_launcher(env.root.path / "app"));
    auto spawned = test::spawn(command);
    ASSERT_TRUE(spawned) << spawned.error().text;
    EXPECT_TRUE(wait_until([&] { return logged(log, "navigation " + START + " allowed"); }, 60s)) << read_file(log);
    EXPECT_TRUE(logged(log, "installed runtime 0"));
    EXPECT_TRUE(logged(log, "browser arguments " + os::narrow(arguments))) << read_file(log);
    EXPECT_TRUE(logged(log, "environment " + text(env.root.path / "app" / "profile here"))) << read_file(log);
    HWND main = nullptr;
    EXPECT_TRUE(wait_until([&] { return (main = ::FindWindowW(nullptr, L"Tandor")) != nullptr; }));
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    auto status = os::wait(*spawned);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0u);
}

// Alt+Left and Alt+Right, and the keyboard's back and forward keys, go
// through the page's history, as in a browser; the keys are the launcher's.
TEST_F(WebView, AltArrowsAndTheBrowserKeysGoBackAndForward) {
    int code = with_window([&](const shell::WindowHandle&) {
        auto press_system = reinterpret_cast<void (*)(UINT, int)>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"WebView2Loader.dll"), "standin_press_system")));
        ASSERT_NE(press_system, nullptr);
        press_system(VK_LEFT, 0);
        press_system(VK_RIGHT, 0);
        StandIn::find().press(VK_BROWSER_BACK, 0, 0);
        StandIn::find().press(VK_BROWSER_FORWARD, 0, 0);
        EXPECT_TRUE(wait_until([&] { return logged(log, "accelerator 167 handled"); })) << read_file(log);
    });
    EXPECT_EQ(code, 0);
    std::vector<std::string> moves;
    for (const std::string& line : lines_of(log))
        if (line.starts_with("go ") || line.starts_with("system key 3") || line.starts_with("accelerator 16"))
            moves.push_back(line);
    EXPECT_EQ(moves, (std::vector<std::string>{"go back", "system key 37 down handled", "go forward",
                                               "system key 39 down handled", "go back", "accelerator 166 handled",
                                               "go forward", "accelerator 167 handled"}));
}

// The page's dialogs are the shell's own, in Chinese and modal over the
// window, answered after the runtime's event has returned; the leave
// question is the launcher's and stays by default.
TEST_F(WebView, ThePageDialogsAreTheShellsOwnInChinese) {
    struct Case {
        int kind;
        const wchar_t* message;
        const wchar_t* default_text;
        std::wstring shown, accept, cancel;  // no cancel: hidden
        UINT by_default;
        const wchar_t* typed;  // into a prompt's field
        UINT pressed;
        std::string answer;
    };
    const std::wstring leave = L"要离开此页面吗？\r\n\r\n你所做的更改可能不会保存。";
    const std::vector<Case> cases = {
        {webview2::SCRIPT_DIALOG_ALERT, L"已保存", L"", L"已保存", L"确定", L"", IDOK, nullptr, IDOK,
         "script dialog 0 accepted"},
        {webview2::SCRIPT_DIALOG_CONFIRM, L"删除这一行？", L"", L"删除这一行？", L"确定", L"取消", IDOK, nullptr,
         IDCANCEL, "script dialog 1 dismissed"},
        {webview2::SCRIPT_DIALOG_PROMPT, L"你的名字", L"匿名", L"你的名字", L"确定", L"取消", IDOK, L"张三", IDOK,
         "script dialog 2 accepted 张三"},
        {webview2::SCRIPT_DIALOG_PROMPT, L"你的名字", L"匿名", L"你的名字", L"确定", L"取消", IDOK, nullptr, IDOK,
         "script dialog 2 accepted 匿名"},
        {webview2::SCRIPT_DIALOG_BEFORE_UNLOAD, L"", L"", leave, L"离开", L"留下", IDCANCEL, nullptr, IDCANCEL,
         "script dialog 3 dismissed"},
        {webview2::SCRIPT_DIALOG_BEFORE_UNLOAD, L"", L"", leave, L"离开", L"留下", IDCANCEL, nullptr, IDOK,
         "script dialog 3 accepted"},
    };
    auto text_of = [](HWND dialog, int id) {
        wchar_t text[512] = L"";
        ::GetDlgItemTextW(dialog, id, text, 512);
        return std::wstring(text);
    };
    int code = with_window([&](const shell::WindowHandle&) {
        auto open = reinterpret_cast<void (*)(int, const wchar_t*, const wchar_t*)>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"WebView2Loader.dll"), "standin_script_dialog")));
        ASSERT_NE(open, nullptr);
        HWND main = ::FindWindowW(nullptr, L"Tandor");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.answer);
            open(c.kind, c.message, c.default_text);
            HWND dialog = nullptr;
            ASSERT_TRUE(wait_until([&] {
                dialog = ::FindWindowW(L"#32770", L"Tandor");
                return dialog && ::IsWindowVisible(dialog);
            }));
            EXPECT_EQ(::GetWindow(dialog, GW_OWNER), main);
            EXPECT_EQ(text_of(dialog, 100), c.shown);
            EXPECT_EQ(text_of(dialog, IDOK), c.accept);
            EXPECT_EQ(::IsWindowVisible(::GetDlgItem(dialog, IDCANCEL)) != FALSE, !c.cancel.empty());
            if (!c.cancel.empty()) {
                EXPECT_EQ(text_of(dialog, IDCANCEL), c.cancel);
            }
            EXPECT_EQ(::IsWindowVisible(::GetDlgItem(dialog, 101)) != FALSE, c.kind == webview2::SCRIPT_DIALOG_PROMPT);
            if (c.kind == webview2::SCRIPT_DIALOG_PROMPT) {
                EXPECT_EQ(text_of(dialog, 101), c.default_text);
            }
            EXPECT_EQ(LOWORD(::SendMessageW(dialog, DM_GETDEFID, 0, 0)), c.by_default);
            if (c.typed) ::SetDlgItemTextW(dialog, 101, c.typed);
            ::PostMessageW(dialog, WM_COMMAND, c.pressed, 0);
            EXPECT_TRUE(wait_until([&] { return logged(log, c.answer) && !::IsWindow(dialog); })) << read_file(log);
            std::filesystem::remove(log);
        }
    });
    EXPECT_EQ(code, 0);
}

// Downloads go to the download folder under a name no file has, the
// runtime shows no download window of its own, and the window hears where
// each went, or why it stopped.
TEST_F(WebView, DownloadsAreSavedUnderAFreeNameAndTold) {
    const fs::path folder = *shell::download_folder();
    const std::string name = "results-" + std::to_string(::GetCurrentProcessId());
    write_file(folder / os::path_from_utf8(name + ".csv"), "the user's own");
    std::mutex mutex;
    std::vector<std::string> reports;
    Hooks hooks;
    hooks.download = [&](const shell::DownloadReport& report) {
        using State = shell::DownloadReport::State;
        std::lock_guard lock(mutex);
        reports.push_back((report.state == State::Started    ? "started "
                           : report.state == State::Finished ? "saved "
                                                             : "failed ") +
                          report.name + (report.error.empty() ? "" : ": " + report.error));
        if (report.state == State::Finished) {
            EXPECT_EQ(report.file, folder / os::path_from_utf8(report.name));
        }
    };
    auto count = [&] {
        std::lock_guard lock(mutex);
        return reports.size();
    };
    int code = with_window(
        [&](const shell::WindowHandle&) {
            auto download = reinterpret_cast<void (*)(const wchar_t*, int)>(reinterpret_cast<void*>(
                ::GetProcAddress(::GetModuleHandleW(L"WebView2Loader.dll"), "standin_download")));
            ASSERT_NE(download, nullptr);
            const std::wstring file = os::wide(name + ".csv");
            for (std::size_t i = 1; i <= 3; ++i) {
                download(file.c_str(), webview2::DOWNLOAD_COMPLETED);
                EXPECT_TRUE(wait_until([&] { return count() == 2 * i; }));
            }
            download(file.c_str(), webview2::DOWNLOAD_INTERRUPTED);
            EXPECT_TRUE(wait_until([&] { return count() == 8; }));
        },
        hooks);
    EXPECT_EQ(code, 0);
    std::vector<std::string> expected;
    for (int i = 1; i <= 3; ++i)
        for (const char* what : {"started ", "saved "})
            expected.push_back(what + name + " (" + std::to_string(i) + ").csv");
    expected.push_back("started " + name + " (4).csv");
    expected.push_back("failed " + name + " (4).csv: interrupted (reason 2)");
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(read_file(folder / os::path_from_utf8(name + ".csv")), "the user's own");
    EXPECT_EQ(read_file(folder / os::path_from_utf8(name + " (3).csv")), "a,b\n1,2\n");
    EXPECT_FALSE(contains(read_file(log), "download overwrote")) << read_file(log);
    EXPECT_TRUE(logged(log, "download " + name + ".csv to " + os::utf8_from_path(folder / os::path_from_utf8(name + " (1).csv")) +
                                " handled 1 cancel 0"))
        << read_file(log);
    for (const char* suffix : {".csv", " (1).csv", " (2).csv", " (3).csv"})
        fs::remove(folder / os::path_from_utf8(name + suffix));
}

// A visible window the given one owns, if there is one.
HWND owned_window(HWND owner) {
    struct Search {
        HWND owner, found;
    } search{owner, nullptr};
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (::GetWindow(hwnd, GW_OWNER) != s->owner || !::IsWindowVisible(hwnd)) return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// window.open on the page's own origin gets a popup owned by the main
// window, holding the web view the runtime asked for; it keeps to that
// origin (another site goes to the browser on the user's click) and closes
// when its page asks.
TEST_F(WebView, APopupKeepsToItsOriginAndClosesWhenItsPageAsks) {
    Hooks hooks;
    hooks.new_window = [](const shell::Url& url, const shell::Requester&) {
        return url.scheme == "http" ? shell::NewWindow::Popup : shell::NewWindow::Refuse;
    };
    int code = with_window(
        [&](const shell::WindowHandle&) {
            StandIn user = StandIn::find();
            auto close = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(
                ::GetProcAddress(::GetModuleHandleW(L"WebView2Loader.dll"), "standin_close_window")));
            ASSERT_NE(close, nullptr);
            HWND main = ::FindWindowW(nullptr, L"Tandor");
            user.new_window(L"http://127.0.0.1:8792/sign-in");
            ASSERT_TRUE(wait_until([&] { return logged(log, "new-window http://127.0.0.1:8792/sign-in popup"); }))
                << read_file(log);
            EXPECT_TRUE(wait_until([&] { return logged(log, "navigation http://127.0.0.1:8792/sign-in allowed"); }));
            HWND popup = nullptr;
            EXPECT_TRUE(wait_until([&] { return (popup = owned_window(main)) != nullptr; }));
            user.navigate(L"https://example.com/elsewhere");
            EXPECT_TRUE(wait_until([&] { return logged(log, "navigation https://example.com/elsewhere cancelled"); }));
            close();
            EXPECT_TRUE(wait_until([&] { return !::IsWindow(popup); }));
            EXPECT_TRUE(::IsWindow(main));
        },
        hooks);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(opened_outside(env, 1), std::vector<std::string>{"https://example.com/elsewhere"});
}

// The stand-in's call that takes an int, by name.
void (*stand_in_call(const char* name))(int) {
    return reinterpret_cast<void (*)(int)>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"WebView2Loader.dll"), name)));
}

// Closing the window leaves its page first: a page that asks keeps the
// window while the user stays, and lets it go, its blank page loaded, when
// the user leaves.
TEST_F(WebView, ClosingTheWindowAsksThePageFirst) {
    int code = with_window([&](const shell::WindowHandle&) {
        HWND main = ::FindWindowW(nullptr, L"Tandor");
        auto ask_before_leaving = stand_in_call("standin_ask_before_leaving");
        ASSERT_NE(ask_before_leaving, nullptr);
        ask_before_leaving(1);
        auto answer = [&](UINT button) {
            ::PostMessageW(main, WM_CLOSE, 0, 0);
            HWND dialog = nullptr;
            EXPECT_TRUE(wait_until([&] {
                dialog = ::FindWindowW(L"#32770", L"Tandor");
                return dialog && ::IsWindowVisible(dialog);
            })) << read_file(log);
            if (dialog) ::PostMessageW(dialog, WM_COMMAND, button, 0);
        };
        answer(IDCANCEL);
        EXPECT_TRUE(wait_until([&] { return logged(log, "navigation about:blank stayed"); })) << read_file(log);
        EXPECT_TRUE(::IsWindow(main));
        answer(IDOK);
        EXPECT_TRUE(wait_until([&] { return !::IsWindow(main); }));
    });
    EXPECT_EQ(code, 0);
    const auto lines = lines_of(log);
    EXPECT_LT(position(lines, "navigation about:blank stayed"), position(lines, "navigation about:blank allowed"));
}

// A page that does not ask lets the window go as soon as it has left; a
// page stuck in a script holds it 2 s at most.
TEST_F(WebView, APageThatDoesNotAnswerHoldsTheCloseTwoSecondsAtMost) {
    int code = with_window([&](const shell::WindowHandle&) {
        HWND main = ::FindWindowW(nullptr, L"Tandor");
        StandIn::find().hang();
        const auto asked = std::chrono::steady_clock::now();
        ::PostMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_TRUE(wait_until([&] { return !::IsWindow(main); }, 10s));
        EXPECT_GE(std::chrono::steady_clock::now() - asked, 1900ms);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(logged(log, "navigation ignored: hung")) << read_file(log);
}

// Alt and its access keys reach the window though the page has the focus.
std::vector<LPARAM> key_menus;
WNDPROC shell_proc = nullptr;
LRESULT CALLBACK recording_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_KEYMENU) {
        key_menus.push_back(lparam);
        return 0;  // no menu loop in a test
    }
    return ::CallWindowProcW(shell_proc, hwnd, message, wparam, lparam);
}

TEST_F(WebView, AltAndItsAccessKeysReachTheWindowFromThePage) {
    key_menus.clear();
    int code = with_window([&](const shell::WindowHandle&) {
        HWND hwnd = static_cast<HWND>(shell::testing::native_window(MAIN_WINDOW));
        on_ui([&] {
            shell_proc = reinterpret_cast<WNDPROC>(
                ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recording_proc)));
        });
        auto press = reinterpret_cast<void (*)(UINT, int)>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"WebView2Loader.dll"), "standin_press_system")));
        ASSERT_NE(press, nullptr);
        press(VK_MENU, 0);  // Alt alone
        press(VK_MENU, 1);
        press(VK_MENU, 0);  // Alt+F, then Alt released
        press('F', 0);
        press(VK_MENU, 1);
        press(VK_SPACE, 0);  // Alt+Space
        EXPECT_TRUE(wait_until([&] { return logged(log, "system key 32 down handled"); })) << read_file(log);
        // Alt pressed, the window left and come back to, Alt released.
        press(VK_MENU, 0);
        on_ui([&] {
            ::SendMessageW(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
            ::SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
        });
        press(VK_MENU, 1);
        EXPECT_TRUE(wait_until([&] {
            auto lines = lines_of(log);
            return std::count(lines.begin(), lines.end(), "system key 18 up unhandled") == 2;
        })) << read_file(log);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(key_menus, (std::vector<LPARAM>{0, 'f', ' '}));
    EXPECT_TRUE(logged(log, "system key 18 up unhandled")) << "Alt released after a letter opens nothing";
}

// A quick relaunch meets the last run's browser still holding the profile:
// the web view is made after a few tries, with no error on the way.
TEST_F(WebView, ABusyProfileFolderIsTriedAgain) {
    set_env("SP_WEBVIEW_FAIL", "busy2");
    EXPECT_EQ(with_window([](const shell::WindowHandle&) {}), 0);
    auto lines = lines_of(log);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("environment "); }),
              3);
}

// A page opening windows by itself, again and again, opens nothing; the
// user's own request still goes through.
TEST_F(WebView, APageOpensNoWindowsWithoutTheUser) {
    std::vector<std::string> asked;
    Hooks hooks;
    hooks.new_window = [&](const shell::Url& target, const shell::Requester& from) {
        asked.push_back(target.host.value_or("") + (from.by_user ? " by the user" : ""));
        return new_window_action(target, from.page);
    };
    int code = with_window(
        [&](const shell::WindowHandle& window) {
            for (int i = 0; i < 20; ++i) window->evaluate_script("window.open('https://ads.example.com/')");
            StandIn::find().new_window(L"https://docs.example.com/");
            EXPECT_TRUE(wait_until([&] { return logged(log, "new-window https://docs.example.com/ handled"); }));
        },
        hooks);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(asked, std::vector<std::string>{"docs.example.com by the user"});
    EXPECT_EQ(opened_outside(env, 1), std::vector<std::string>{"https://docs.example.com/"});
    EXPECT_EQ(count("new-window https://ads.example.com/ handled"), 20);
}

// The launcher's own page policy over the runtime's events: the window shows
// only the engine's pages, a frame inside them gives no command, another
// site opens in the browser when the user asked, and every permission is
// answered by the one policy, so the runtime never asks the user.
TEST_F(WebView, TheWindowShowsItsOwnPagesOnlyAndAnswersEveryPermission) {
    auto app = std::make_shared<App>();
    app->engine.port = 8792;
    auto policy = std::make_shared<PagePolicy>();
    policy->app = app;
    std::mutex mutex;
    std::vector<std::string> commands;
    policy->run_command = [&](CommandId id) {
        std::lock_guard lock(mutex);
        commands.emplace_back(command_id_text(id));
    };
    Hooks hooks;
    hooks.navigation = [policy](const shell::Url& url, const shell::Requester& from) {
        return on_navigation(*policy, url, from);
    };
    hooks.new_window = [policy](const shell::Url& url, const shell::Requester& from) {
        return on_new_window(*policy, url, from);
    };
    hooks.permission = [policy](const shell::PermissionRequest& request) { return on_permission(*policy, request); };
    int code = with_window(
        [&](const shell::WindowHandle&) {
            StandIn user = StandIn::find();
            ASSERT_NE(user.frame_navigate, nullptr);
            ASSERT_NE(user.request_permission, nullptr);
            user.navigate(L"http://127.0.0.1:8792/local");
            EXPECT_TRUE(wait_until([&] { return logged(log, "navigation http://127.0.0.1:8792/local allowed"); }));
            user.frame_navigate(L"tandor://retry-mirror", 1);
            user.frame_navigate(L"https://maps.example.com/embed", 0);
            user.navigate(L"http://127.0.0.1:8793/");
            user.navigate(L"https://example.com/docs");
            user.navigate(L"tandor://reload");
            const std::wstring engine = L"http://127.0.0.1:8792/";
            user.request_permission(engine.c_str(), webview2::PERMISSION_NOTIFICATIONS, 0);
            user.request_permission(engine.c_str(), webview2::PERMISSION_CAMERA, 1);
            user.request_permission(engine.c_str(), webview2::PERMISSION_CLIPBOARD_READ, 0);
            user.request_permission(engine.c_str(), webview2::PERMISSION_CLIPBOARD_READ, 1);
            user.request_permission(L"https://maps.example.com/", webview2::PERMISSION_NOTIFICATIONS, 1);
            EXPECT_TRUE(wait_until([&] { return logged(log, "permission 4 https://maps.example.com/ 2"); }))
                << read_file(log);
        },
        hooks);
    EXPECT_EQ(code, 0);
    for (const char* line : {"frame navigation tandor://retry-mirror cancelled",
                             "frame navigation https://maps.example.com/embed allowed",
                             "navigation http://127.0.0.1:8793/ cancelled", "navigation https://example.com/docs cancelled",
                             "navigation tandor://reload cancelled", "permission 4 http://127.0.0.1:8792/ 1",
                             "permission 2 http://127.0.0.1:8792/ 2", "permission 6 http://127.0.0.1:8792/ 2",
                             "permission 6 http://127.0.0.1:8792/ 1"})
        EXPECT_TRUE(logged(log, line)) << line << "\n" << read_file(log);
    EXPECT_EQ(commands, std::vector<std::string>{"reload"});
    EXPECT_EQ(opened_outside(env, 1), std::vector<std::string>{"https://example.com/docs"});
}

// Starts the launcher installed with the runtime's loader beside it. Its
// stand-in engine outlives it unless the launcher stops it.
os::Child start_launcher(const fs::path& dir) {
    set_env("SP_STANDIN_OUTLIVE_PARENT", "1");
    install_launcher(dir);
    fs::copy_file(STAND_IN, dir / "WebView2Loader.dll");
    os::Command command;
    command.program = text(dir / "skeinpath-desktop.exe");
    auto spawned = test::spawn(command);
    if (!spawned) ADD_FAILURE() << spawned.error().text;
    return spawned ? std::move(*spawned) : os::Child();
}

// The launcher on the demo checkout.
os::Child start_demo_launcher(const fs::path& dir) {
    set_env("SKEINPATH_ENGINE_REPO", SP_DEMO_CHECKOUT);
    set_env("PATH", std::string(SP_DEMO_BIN) + ";" + os::env_raw("PATH").value_or(""));
    return start_launcher(dir);
}

// The logged navigation to the engine's site, once the engine answers.
std::string wait_for_engine_page(const fs::path& log) {
    std::string engine_page;
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& line : lines_of(log))
                if (line.starts_with("navigation http://127.0.0.1:") && line.ends_with("/local allowed"))
                    engine_page = line;
            return !engine_page.empty();
        },
        60s))
        << read_file(log);
    return engine_page;
}

// Closing the window ends the launcher with 0, and its engine with it.
void close_window_and_expect_clean_exit(os::Child& launcher) {
    HWND main = nullptr;
    ASSERT_TRUE(wait_until([&] { return (main = ::FindWindowW(nullptr, L"Tandor")) != nullptr; }));
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    auto status = os::wait(launcher);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0u);
    EXPECT_TRUE(wait_until([&] { return engines_started_by(launcher.pid).empty(); })) << "an engine left running";
    for (int engine : engines_started_by(launcher.pid)) end_process(engine);
}

TEST_F(WebView, TheLauncherShowsTheDemoEngineAndItsEngineEndsWithTheWindow) {
    os::Child launcher = start_demo_launcher(env.root.path / "app");
    ASSERT_GT(launcher.pid, 0);

    // The splash page, then the engine's site once it answers.
    EXPECT_FALSE(wait_for_engine_page(log).empty());
    EXPECT_TRUE(logged(log, "served " + START + " 200 Content-Type: text/html " +
                                std::to_string(app_config().assets.at(0).bytes.size())));
    EXPECT_EQ(engines_started_by(launcher.pid).size(), 1u);
    close_window_and_expect_clean_exit(launcher);
}

// Logoff, shutdown and the Restart Manager end the process soon after
// WM_ENDSESSION returns: by then the engine is stopped and the log has its
// last line.
TEST_F(WebView, TheEndOfTheSessionRunsTheExitPathBeforeItAnswers) {
    os::Child launcher = start_demo_launcher(env.root.path / "app");
    ASSERT_GT(launcher.pid, 0);
    ASSERT_FALSE(wait_for_engine_page(log).empty());
    const std::vector<int> engines = engines_started_by(launcher.pid);
    EXPECT_EQ(engines.size(), 1u);
    HWND main = ::FindWindowW(nullptr, L"Tandor");
    ASSERT_NE(main, nullptr);
    // Moved just before the logoff: the place is kept, as the process may
    // end without its window ever being destroyed.
    ASSERT_TRUE(::SetWindowPos(main, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    const fs::path place = *os::state_data_dir() / "com.kestrel-forge.skeinpath" / "window-place";
    fs::remove(place);
    DWORD_PTR answer = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    ASSERT_TRUE(::SendMessageTimeoutW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer));
    const auto launcher_log = *os::state_data_dir() / "com.kestrel-forge.skeinpath" / "logs" / "launcher.log";
    EXPECT_TRUE(read_file(launcher_log).ends_with("] exit\n")) << read_file(launcher_log);
    EXPECT_TRUE(read_file(place).starts_with("40 30 ")) << read_file(place);
    auto status = os::wait(launcher);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0u);
    for (int engine : engines) {
        EXPECT_TRUE(wait_until([&] { return !process_alive(engine); })) << "engine " << engine << " left running";
        end_process(engine);
    }
}

// Every folder here is named like a Chinese user's profile ("张三 Ωmega"), as
// are the profile's own folders under tools/run-windows-tests: the engine
// installed in the uv tool folder under APPDATA is found and shown on the
// port an earlier version kept in the roaming folder, which now belongs to
// the machine's own folder: a roaming profile carries no port claim away.
TEST_F(WebView, AnEngineInstalledUnderAProfileNamedInChineseIsShown) {
    const fs::path tool = env.data / "uv/tools/skeinpath";
    fs::create_directories(tool / "Scripts");
    fs::create_directories(tool / "Lib/site-packages/skeinpath-1.0.5.dist-info");
    fs::copy_file(SP_DEMO_BIN "/tandor.exe", tool / "Scripts/tandor.exe");
    const fs::path roaming = *os::roaming_data_dir() / "com.kestrel-forge.skeinpath";
    const fs::path local = *os::state_data_dir() / "com.kestrel-forge.skeinpath";
    const std::optional<std::uint16_t> earlier = os::system_assigned_loopback_port();
    ASSERT_TRUE(earlier);
    fs::create_directories(roaming);
    write_file(roaming / "engine-port", std::to_string(*earlier));
    fs::remove(local / "engine-port");  // an earlier test's
    os::Child launcher = start_launcher(env.root.path / os::path_from_utf8("程序"));
    ASSERT_GT(launcher.pid, 0);

    const std::string page = wait_for_engine_page(log);
    ASSERT_FALSE(page.empty()) << read_file(*os::state_data_dir() / "com.kestrel-forge.skeinpath" / "logs" /
                                            "launcher.log");
    const std::string port = page.substr(page.find("127.0.0.1:") + 10);
    EXPECT_EQ(port.substr(0, port.find('/')), std::to_string(*earlier));
    EXPECT_EQ(read_file(local / "engine-port"), std::to_string(*earlier));
    EXPECT_FALSE(fs::exists(roaming / "engine-port"));
    EXPECT_FALSE(fs::exists(roaming / "engine-ports.lock"));
    EXPECT_FALSE(fs::exists(roaming / "launch.lock"));
    close_window_and_expect_clean_exit(launcher);
    // The log says which runtime the window used.
    const std::string launcher_log =
        read_file(*os::state_data_dir() / "com.kestrel-forge.skeinpath" / "logs" / "launcher.log");
    EXPECT_TRUE(contains(launcher_log, "] web view WebView2Loader.dll beside the program (" +
                                           text(env.root.path / os::path_from_utf8("程序") / "WebView2Loader.dll") +
                                           ")\n"))
        << launcher_log;
}

}  // namespace
}  // namespace sp
