// The menu accelerators and tandor: links, through the real window.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

#include "gui_support.hpp"
#include "launch_support.hpp"
#include "main/app_settings.hpp"
#include "main/commands.hpp"
#include "page/page_messaging.hpp"
#include "platform/os/loopback.hpp"
#include "platform/os/process.hpp"
#include "platform/shell.hpp"
#include "platform/shell_testing.hpp"

namespace sp {
namespace {

using namespace test;

class Commands : public ::testing::Test {
protected:
    IsolatedEnv env;
    AppHandle app = test_app(env);

    void SetUp() override {
        app->bootstrap = [](const WindowHandle& window, const AppHandle& app, const StartIntent&) {
            launch_engine(window, app, Installed{SP_STANDIN_ENGINE}, std::nullopt);
        };
    }

    // Runs the launcher until the engine page shows, then `body`.
    void with_engine_page(const std::function<void(int engine)>& body) {
        run_launcher(app, [&] {
            EXPECT_EQ(wait_for_page_value("location.pathname", "/local"), "/local");
            auto engines = engines_of_this_process();
            ASSERT_EQ(engines.size(), 1u);
            body(engines[0]);
            ++app->engine.generation;
        });
    }

    // The launcher's logs, kept in the test's folder; their folder.
    std::filesystem::path keep_logs() {
        const std::filesystem::path logs = env.root.path / "state" / "logs";
        app->logs = open_logs(logs);
        EXPECT_TRUE(app->logs);
        return logs;
    }

    // Marks the document so a reload can be told apart.
    static void mark_page() { page_value("window.spMark = 1, 'marked'"); }
    static bool page_reloaded() { return page_value("typeof window.spMark") == "undefined"; }

    static void click_link(const std::string& href) {
        page_value("(() => { const a = document.createElement('a'); a.href = '" + href +
                   "'; document.body.appendChild(a); a.click(); return 'clicked'; })()");
    }

    static bool replaced(int engine) {
        auto engines = engines_of_this_process();
        return engines.size() == 1 && engines[0] != engine;
    }

    // The user clicks a button whose handler calls window.open: pages may open
    // windows only in answer to the user.
    static void user_opens(const std::string& address) {
        page_value("(() => { const b = document.createElement('button'); b.style = 'position:fixed;inset:0;"
                   "z-index:99999'; b.onclick = () => { b.remove(); window.open('" + address + "'); };"
                   " document.body.appendChild(b); return 'ready'; })()");
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^Tandor$", "mousemove", "--window", "%1", "600",
                 "400", "click", "1"});
        EXPECT_EQ(wait_for_page_value("document.querySelector('button') == null", "true"), "true") << address;
    }

    static void press(const std::string& keys) {
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^Tandor$", "windowfocus", "--sync", "key",
                 "--clearmodifiers", keys});
    }
};

TEST_F(Commands, CtrlRReloadsAndCtrlShiftRRestarts) {
    with_engine_page([&](int engine) {
        mark_page();
        press("ctrl+r");
        EXPECT_TRUE(wait_until(page_reloaded));
        EXPECT_EQ(engines_of_this_process(), std::vector<int>{engine}) << "a reload leaves the engine";
        press("ctrl+shift+r");
        EXPECT_TRUE(wait_until([&] { return replaced(engine); }));
        EXPECT_EQ(wait_for_page_value("location.pathname", "/local"), "/local");
    });
}

// The page's history, as in a browser: Alt+Left and Alt+Right, and the
// mouse's back and forward buttons.
TEST_F(Commands, AltArrowsAndTheMousesSideButtonsGoBackAndForward) {
    with_engine_page([&](int) {
        page_value("history.pushState(null, '', '/local?p=2'), 'pushed'");
        const std::string window = shown_windows_of(os::current_pid()).front().id;
        const std::string where = "location.pathname + location.search";
        xdotool({"windowfocus", "--sync", window, "key", "alt+Left"});
        EXPECT_EQ(wait_for_page_value(where, "/local"), "/local");
        xdotool({"windowfocus", "--sync", window, "key", "alt+Right"});
        EXPECT_EQ(wait_for_page_value(where, "/local?p=2"), "/local?p=2");
        xdotool({"mousemove", "--window", window, "600", "400", "click", "8"});
        EXPECT_EQ(wait_for_page_value(where, "/local"), "/local");
        xdotool({"mousemove", "--window", window, "600", "400", "click", "9"});
        EXPECT_EQ(wait_for_page_value(where, "/local?p=2"), "/local?p=2");
    });
}

// An element of the engine's page that fills the screen has the window
// whole: the menu bar goes, and comes back when the page gives it back.
TEST_F(Commands, FullScreenHidesTheMenuBarUntilThePageLeavesIt) {
    with_engine_page([&](int) {
        const std::string window = shown_windows_of(os::current_pid()).front().id;
        const int before = std::stoi(page_value("String(innerHeight)").value_or("0"));
        page_value("addEventListener('click', () => document.documentElement.requestFullscreen(), {once: true}), 'armed'");
        xdotool({"mousemove", "--window", window, "600", "400", "click", "1"});
        EXPECT_EQ(wait_for_page_value("String(!!document.fullscreenElement)", "true"), "true");
        int during = 0;
        EXPECT_TRUE(wait_until([&] { return (during = std::stoi(page_value("String(innerHeight)").value_or("0"))) > before; }))
            << before << " " << during;
        page_value("document.exitFullscreen(), 'left'");
        EXPECT_EQ(wait_for_page_value("String(innerHeight)", std::to_string(before)), std::to_string(before));
    });
}

TEST_F(Commands, ARestartLinkRestartsWithoutNavigating) {
    with_engine_page([&](int engine) {
        std::string before = page_value("location.href").value_or("");
        click_link("tandor://restart/x?y#z");
        EXPECT_TRUE(wait_until([&] { return replaced(engine); }));
        EXPECT_EQ(wait_for_page_value("location.href", before), before);
    });
}

TEST_F(Commands, APageWithAFragmentComesBackFromTheNewEngineOnTheSamePort) {
    with_engine_page([&](int engine) {
        page_value("location.href = '/runs?id=3#top', 'ok'");
        const std::string page = wait_for_page_value(
            "document.readyState == 'complete' ? location.pathname + location.search + location.hash : ''",
            "/runs?id=3#top");
        ASSERT_EQ(page, "/runs?id=3#top");
        const std::string before = page_value("location.href").value_or("");
        const auto port = static_cast<std::uint16_t>(std::stoi(page_value("location.port").value_or("0")));
        // The page as the user left it, and no overlay over it.
        auto back_on_page = [&] {
            return page_value("document.readyState == 'complete' && !document.getElementById('tdr-ov') && "
                              "typeof window.spMark == 'undefined' && location.href") == before;
        };

        // The engine dies: the automatic restart reuses the saved port.
        mark_page();
        os::loopback_exchange(port, "GET /crash?code=3 HTTP/1.1\r\n\r\n", 64, 2s);
        EXPECT_TRUE(wait_until([&] { return replaced(engine); }));
        EXPECT_TRUE(wait_until(back_on_page)) << page_value("location.href").value_or("");

        // The user restarts from the same page.
        int second = engines_of_this_process().at(0);
        mark_page();
        click_link("tandor://restart");
        EXPECT_TRUE(wait_until([&] { return replaced(second); }));
        EXPECT_TRUE(wait_until(back_on_page)) << page_value("location.href").value_or("");
    });
}

TEST_F(Commands, OtherTandorLinksAreDeniedAndDoNothing) {
    with_engine_page([&](int engine) {
        std::string before = page_value("location.href").value_or("");
        mark_page();
        for (const char* link : {"tandor://RESTART", "tandor:restart", "tandor://other"})
            click_link(link);
        // A reload link behind them shows they were all handled.
        click_link("tandor://reload");
        EXPECT_TRUE(wait_until(page_reloaded));
        EXPECT_EQ(page_value("location.href"), before);
        EXPECT_EQ(engines_of_this_process(), std::vector<int>{engine});
    });
}

// An overlay with this text, its two buttons and the diagnostics link.
std::string report_shown(const std::string& text) {
    return "(() => { const d = document.getElementById('tdr-ov'); return !!d && d.textContent.includes('" + text +
           "') && d.querySelectorAll('a[href^=\"tandor://\"]').length == 3; })()";
}

// A stand-in default application for the given types, as the desktop names
// one: it records each argument it is given, one a line.
std::filesystem::path install_stand_in_handler(const IsolatedEnv& env, const std::string& name,
                                               const std::vector<std::string>& types, const char* field) {
    const std::filesystem::path record = env.root.path / (name + "-record");
    const std::filesystem::path program = env.bin / name;
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + text(record) + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::string mime, defaults;
    for (const auto& type : types) {
        mime += type + ";";
        defaults += type + "=" + name + ".desktop\n";
    }
    write_file(env.data / "applications" / (name + ".desktop"),
               "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=\"" + text(program) + "\" " + field +
                   "\nMimeType=" + mime + "\n");
    const std::filesystem::path config = env.root.path / "config";
    std::string list = read_file(config / "mimeapps.list");
    write_file(config / "mimeapps.list", (list.empty() ? "[Default Applications]\n" : list) + defaults);
    set_env("XDG_CONFIG_HOME", text(config));
    return record;
}

std::filesystem::path install_stand_in_browser(const IsolatedEnv& env) {
    auto record = install_stand_in_handler(env, "sp-test-browser", {"x-scheme-handler/http", "x-scheme-handler/https"},
                                           "%u");
    std::filesystem::copy_file(env.bin / "sp-test-browser", env.bin / "xdg-open");
    return record;
}

TEST_F(Commands, TheLogsFolderOpensInTheFileManagerFromTheMenuAndFromALink) {
    const std::filesystem::path logs = keep_logs();
    const std::filesystem::path record = install_stand_in_handler(env, "sp-test-files", {"inode/directory"}, "%f");
    with_engine_page([&](int) {
        // The menu by keyboard: the menu bar, back round to "引擎", its last item.
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^Tandor$", "windowfocus", "--sync", "key",
                 "--clearmodifiers", "--delay", "150", "F10", "Left", "Up", "Return"});
        const std::string once = text(logs) + "\n";
        EXPECT_TRUE(wait_until([&] { return read_file(record) == once; })) << read_file(record);
        click_link("tandor://logs");
        EXPECT_TRUE(wait_until([&] { return read_file(record) == once + once; })) << read_file(record);
    });
}

// A page's timer cannot run the launcher's commands: nothing opens, and the
// log says so once.
TEST_F(Commands, APageTimerRunsNoCommand) {
    const std::filesystem::path logs = keep_logs();
    const std::filesystem::path record = install_stand_in_handler(env, "sp-test-files", {"inode/directory"}, "%f");
    with_engine_page([&](int) {
        // Started well after the script that set it up: no click of anyone's is near.
        page_value("window.spTries = 0, setTimeout(() => setInterval(() => { ++window.spTries;"
                   " location.href = 'tandor://logs'; }, 50), 1500), 'set'");
        EXPECT_EQ(wait_for_page_value("window.spTries >= 20", "true"), "true");
        flush_logs(*app->logs, LOG_FLUSH_UI_LIMIT);
        const std::string log = read_file(logs / "launcher.log");
        const std::string refusal = "refused a tandor: link: not in answer to the user";
        EXPECT_NE(log.find(refusal), std::string::npos) << log;
        EXPECT_EQ(log.find(refusal), log.rfind(refusal)) << "logged once";
        EXPECT_EQ(read_file(record), "");
    });
}

// A page inventing ten thousand command links keeps neither the log nor
// the launcher growing: one line for the kind of refusal.
TEST_F(Commands, TenThousandInventedLinksLeaveOneLine) {
    const std::filesystem::path logs = keep_logs();
    with_engine_page([&](int engine) {
        page_value("setTimeout(() => { for (let i = 0; i < 10000; ++i) location.href = 'tandor://h' + i + "
                   "'.example/' + 'x'.repeat(200); window.spDone = 1; }, 0), 'started'");
        EXPECT_EQ(wait_for_page_value("window.spDone === 1", "true"), "true");
        click_link("tandor://reload");  // handled after all of them
        EXPECT_TRUE(wait_until([&] {
            flush_logs(*app->logs, LOG_FLUSH_UI_LIMIT);
            return contains(read_file(logs / "launcher.log"), "] link tandor://reload\n");
        }));
        std::size_t refusals = 0;
        for (const auto& line : lines_of(logs / "launcher.log")) refusals += contains(line, "] refused ");
        EXPECT_EQ(refusals, 1u) << read_file(logs / "launcher.log");
        EXPECT_FALSE(contains(read_file(logs / "launcher.log"), ".example")) << "no host in the log";
        EXPECT_LT(std::filesystem::file_size(logs / "launcher.log"), 64u * 1024);
        EXPECT_EQ(engines_of_this_process(), std::vector<int>{engine});
    });
}

// One click whose handler opens thirty windows opens one.
TEST_F(Commands, OneClickOpensOneOutsideWindow) {
    const std::filesystem::path logs = keep_logs();
    const std::filesystem::path record = install_stand_in_browser(env);
    with_engine_page([&](int) {
        page_value("(() => { const b = document.createElement('button'); b.style = 'position:fixed;inset:0;"
                   "z-index:99999'; b.onclick = () => { for (let i = 0; i < 30; ++i)"
                   " window.open('https://example.com/' + i); b.remove(); }; document.body.appendChild(b);"
                   " return 'ready'; })()");
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^Tandor$", "mousemove", "--window", "%1", "600",
                 "400", "click", "1"});
        EXPECT_EQ(wait_for_page_value("document.querySelector('button') == null", "true"), "true");
        EXPECT_TRUE(wait_until([&] {
            flush_logs(*app->logs, LOG_FLUSH_UI_LIMIT);
            return read_file(logs / "launcher.log").find("refused a second outside window") != std::string::npos;
        }));
        EXPECT_TRUE(wait_until([&] { return read_file(record) == "https://example.com/0\n"; })) << read_file(record);
    });
}

TEST_F(Commands, NewWindowLinksOpenInTheBrowserOrAPopupWhileTheWindowStaysOnTheEngine) {
    const std::filesystem::path record = install_stand_in_browser(env);
    with_engine_page([&](int engine) {
        const std::string before = page_value("location.href").value_or("");
        mark_page();
        page_value("(() => { const a = document.createElement('a'); a.href = 'https://example.com/docs?q=1#a';"
                   " a.target = '_blank'; document.body.appendChild(a); a.click(); return 'clicked'; })()");
        user_opens("http://example.org/x");
        // Refused: a local file, a script, and another program on this machine.
        for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "http://127.0.0.1:9/"})
            user_opens(refused);
        // A command link with a target still runs its command.
        page_value("(() => { const a = document.createElement('a'); a.href = 'tandor://reload';"
                   " a.target = '_blank'; document.body.appendChild(a); a.click(); return 'clicked'; })()");
        EXPECT_TRUE(wait_until(page_reloaded));
        EXPECT_TRUE(wait_until([&] {
            return read_file(record) == "https://example.com/docs?q=1#a\nhttp://example.org/x\n";
        })) << read_file(record);
        EXPECT_EQ(page_value("location.href"), before);
        EXPECT_EQ(engines_of_this_process(), std::vector<int>{engine});
        // The engine's own pages open in a window of their own; the main one stays.
        user_opens("/runs?id=3#top");
        EXPECT_TRUE(wait_until([] { return shown_windows_of(os::current_pid()).size() == 2; }));
        EXPECT_EQ(page_value("location.href"), before);
        EXPECT_EQ(read_file(record), "https://example.com/docs?q=1#a\nhttp://example.org/x\n");
    });
}

// Nothing a page links to reaches the desktop's handlers but a web address:
// not a file, a share, mail, a script or another program's own scheme,
// whether the link opens a window or not.
TEST_F(Commands, OnlyWebAddressesReachTheDesktop) {
    const std::filesystem::path browser = install_stand_in_browser(env);
    const std::filesystem::path others = install_stand_in_handler(
        env, "sp-test-other",
        {"x-scheme-handler/smb", "x-scheme-handler/mailto", "x-scheme-handler/sp-custom", "x-scheme-handler/file",
         "inode/directory", "text/plain"},
        "%u");
    with_engine_page([&](int) {
        const std::string before = page_value("location.href").value_or("");
        for (const char* target : {"_blank", ""})
            for (const char* address : {"smb://files.example/share", "mailto:a@example.com", "sp-custom://run?x=1",
                                        "file:///etc/passwd", "javascript:void(0)"})
                page_value(std::string("(() => { const a = document.createElement('a'); a.href = '") + address +
                           "'; a.target = '" + target + "'; document.body.appendChild(a); a.click(); a.remove();"
                           " return 'clicked'; })()");
        user_opens("https://example.com/after");
        EXPECT_TRUE(wait_until([&] { return read_file(browser) == "https://example.com/after\n"; }))
            << read_file(browser);
        EXPECT_EQ(read_file(others), "");
        EXPECT_EQ(page_value("location.href"), before);
    });
}

// The engine's page went elsewhere by itself (a page that is not a web
// site's, which the window lets pass): the launcher's report is not pushed
// into it; the start page comes back with the report on it.
TEST_F(Commands, AReportForAPageThatLeftByItselfComesOnTheStartPage) {
    with_engine_page([&](int) {
        page_value("location.href = 'about:blank', 'ok'");
        ASSERT_EQ(wait_for_page_value("location.href", "about:blank"), "about:blank");
        show_overlay(shell::find_window("main"), "引擎进程已退出(exit code: 3)", true);
        EXPECT_EQ(wait_for_page_value("location.protocol + ' ' + !!document.getElementById('tdr-ov')", "skeinpath: true"),
                  "skeinpath: true");
        EXPECT_EQ(wait_for_page_value(report_shown("exit code: 3"), "true"), "true");
    });
}

// A report over the engine's page has the keyboard: its first button takes
// the focus, Tab never reaches the page beneath, and Escape reaches nothing.
TEST_F(Commands, AReportOwnsTheKeyboard) {
    with_engine_page([&](int) {
        page_value("window.spEscapes = 0, addEventListener('keydown', e => { if (e.key === 'Escape') ++window.spEscapes; }),"
                   " 'listening'");
        show_overlay(shell::find_window("main"), "引擎进程已退出(exit code: 3)", true);
        const std::string in_report = "!!document.activeElement.closest('#tdr-ov') && document.activeElement.textContent";
        EXPECT_EQ(wait_for_page_value(in_report, "重启引擎"), "重启引擎");
        EXPECT_EQ(page_value("document.getElementById('tdr-ov').getAttribute('role')"), "alertdialog");
        for (int i = 0; i < 6; ++i) {
            press("Tab");
            EXPECT_EQ(wait_for_page_value("!!document.activeElement.closest('#tdr-ov') || document.activeElement == "
                                          "document.body",
                                          "true"),
                      "true")
                << "Tab " << i << ": " << page_value("document.activeElement.outerHTML").value_or("");
        }
        press("Escape");
        EXPECT_EQ(page_value("window.spEscapes + ' ' + !!document.getElementById('tdr-ov')"), "0 true");
    });
}

// Without a default browser or file manager, the page says what failed and
// what to do instead; the log says it failed.
TEST_F(Commands, WithoutABrowserOrAFileManagerThePageSaysWhatToDo) {
    const auto logs = keep_logs();
    // The system's shared data without a single application in it.
    const std::filesystem::path nothing = env.root.path / "no-applications";
    std::filesystem::create_directories(nothing);
    for (const auto& entry : std::filesystem::directory_iterator("/usr/share"))
        if (entry.path().filename() != "applications")
            std::filesystem::create_directory_symlink(entry.path(), nothing / entry.path().filename());
    set_env("XDG_DATA_DIRS", text(nothing));
    set_env("XDG_CONFIG_DIRS", text(nothing));
    with_engine_page([&](int) {
        const std::string note = "(() => { const n = document.getElementById('tdr-note'); return n ? n.textContent : ''; })()";
        (void)choose_from_engine_menu(os::current_pid(), command_id_text(CommandId::OpenInBrowser));
        const std::string address = page_value("location.href").value_or("");
        EXPECT_TRUE(wait_until([&] {
            const std::string shown = page_value(note).value_or("");
            return shown.starts_with("无法打开浏览器：") && contains(shown, "请在浏览器中手动打开这个地址：" + address);
        })) << page_value(note).value_or("");
        click_link("tandor://logs");
        EXPECT_TRUE(wait_until([&] {
            const std::string shown = page_value(note).value_or("");
            return shown.starts_with("无法打开文件管理器：") && contains(shown, "日志文件夹在：" + text(logs));
        })) << page_value(note).value_or("");
        EXPECT_TRUE(wait_until([&] {
            flush_logs(*app->logs, LOG_FLUSH_UI_LIMIT);
            const std::string log = read_file(logs / "launcher.log");
            return contains(log, "] the browser could not be opened: ") &&
                   contains(log, "] the logs folder could not be opened: ") &&
                   !contains(log, "engine page opened in the browser");
        })) << read_file(logs / "launcher.log");
    });
}

// The 30-second report says the wait goes on and counts it; the engine's
// page replaces it once the engine answers.
TEST_F(Commands, TheTimeOutReportKeepsCountingUntilTheEngineAnswers) {
    const std::filesystem::path gate = env.root.path / "ready";
    ASSERT_TRUE(prepare_slow_start(*app, gate));
    run_launcher(app, [&] {
        const std::string waited = "(() => { const w = document.getElementById('tdr-wait'); return w ? w.textContent : ''; })()";
        std::string first;
        EXPECT_TRUE(wait_until([&] {
            first = page_value(waited).value_or("");
            return first.starts_with("仍在等待引擎响应，已等待 0:0") && first.ends_with("…");
        })) << first;
        EXPECT_TRUE(wait_until([&] { return page_value(waited).value_or("") != first; }, 5s)) << "the count went on";
        write_file(gate, "");
        EXPECT_EQ(wait_for_page_value("location.pathname", "/local"), "/local");
        ++app->engine.generation;
    });
}

TEST_F(Commands, TheOverlayButtonsRestartAndReload) {
    with_engine_page([&](int engine) {
        show_overlay(shell::find_window("main"), "引擎进程已退出", true);
        EXPECT_EQ(wait_for_page_value("document.querySelectorAll('#tdr-ov a').length", "3"), "3");
        mark_page();
        page_value("document.querySelector('#tdr-ov a[href=\"tandor://reload\"]').click(), 'ok'");
        EXPECT_TRUE(wait_until(page_reloaded));
        show_overlay(shell::find_window("main"), "引擎进程已退出", true);
        EXPECT_EQ(wait_for_page_value("document.querySelectorAll('#tdr-ov a').length", "3"), "3");
        page_value("document.querySelector('#tdr-ov a[href=\"tandor://restart\"]').click(), 'ok'");
        EXPECT_TRUE(wait_until([&] { return replaced(engine); }));
    });
}

// The launcher's web page processes: children of this process.
std::vector<int> page_processes() {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == static_cast<int>(os::current_pid()) && comm.starts_with("WebKitWebProces") && state != "Z")
            found.push_back(std::stoi(name));
    }
    return found;
}

// Ends the page's process as a driver fault or the out-of-memory killer does.
void kill_page_process() {
    auto processes = page_processes();
    ASSERT_FALSE(processes.empty());
    for (int pid : processes) ::kill(pid, SIGKILL);
}

TEST_F(Commands, APageWhoseProcessDiesComesBackAndCtrlRAlwaysBringsItBack) {
    with_engine_page([&](int engine) {
        page_value("location.href = '/runs?id=3#top', 'ok'");
        ASSERT_EQ(wait_for_page_value("document.readyState == 'complete' ? location.pathname + location.search + "
                                      "location.hash : ''",
                                      "/runs?id=3#top"),
                  "/runs?id=3#top");
        const std::string before = page_value("location.href").value_or("");
        const std::string shown = "document.readyState == 'complete' && !document.getElementById('tdr-ov') && "
                                  "typeof window.spMark == 'undefined' && location.href";
        const std::string lost = "(() => { const d = document.getElementById('tdr-ov'); return !!d && "
                                 "d.textContent.includes('页面进程意外退出，按 Ctrl+R 重新加载') && "
                                 "d.querySelectorAll('a').length == 3; })()";
        // The first death: the same page returns by itself.
        mark_page();
        kill_page_process();
        EXPECT_EQ(wait_for_page_value(shown, before), before);
        // Two more within the window: the built-in page says so, each time.
        for (int death = 2; death <= 3; ++death) {
            kill_page_process();
            EXPECT_EQ(wait_for_page_value(lost, "true"), "true") << "death " << death;
        }
        press("ctrl+r");
        EXPECT_EQ(wait_for_page_value(shown, before), before);
        EXPECT_EQ(engines_of_this_process(), std::vector<int>{engine});
    });
}

TEST_F(Commands, APageStuckInAScriptIsReloadedByCtrlR) {
    with_engine_page([&](int engine) {
        const std::string before = page_value("location.href").value_or("");
        mark_page();
        page_value("setTimeout(() => { for (;;) {} }, 0), 'stuck'");
        press("ctrl+r");
        EXPECT_EQ(wait_for_page_value("typeof window.spMark == 'undefined' && location.href", before, 60s), before);
        EXPECT_EQ(engines_of_this_process(), std::vector<int>{engine});
    });
}


// A crash of the page's process never takes what the launcher showed with it.
TEST_F(Commands, WhatTheLauncherShowedOnTheSplashSurvivesACrashOfThePage) {
    struct Case {
        const char* name;
        std::function<void(const WindowHandle&)> show;
        std::string shown;  // true while it shows
    };
    const std::vector<Case> cases = {
        {"early exit report",
         [](const WindowHandle& window) { show_overlay(window, "引擎启动失败:进程已退出(exit code: 1)\nTraceback", true); },
         report_shown("exit code: 1")},
        {"install failure screen",
         [](const WindowHandle& window) {
             show_status_html(window, install_failure_markup("安装超时(10 分钟)", {}, "https://example.test/install.sh", {{"tandor://restart", "重试"}}));
         },
         "(() => { const m = document.querySelector('.msg'); return !!m && m.textContent.includes('安装超时') && "
         "!!m.querySelector('a[href=\"tandor://restart\"]'); })()"},
    };
    for (const Case& c : cases) {
        AppHandle shown_app = test_app(env);
        shown_app->bootstrap = [&c](const WindowHandle& window, const AppHandle&, const StartIntent&) { c.show(window); };
        run_launcher(shown_app, [&] {
            ASSERT_EQ(wait_for_page_value(c.shown, "true"), "true") << c.name;
            mark_page();
            kill_page_process();
            EXPECT_TRUE(wait_until(page_reloaded)) << c.name;
            EXPECT_EQ(wait_for_page_value(c.shown, "true"), "true") << c.name;
        });
    }
}

// The engine died twice: its report stays over the page through a crash of
// the page's process, whose reload cannot reach the dead engine.
TEST_F(Commands, TheReportOfAnEngineThatDiedTwiceSurvivesACrashOfThePage) {
    with_engine_page([&](int engine) {
        const auto port = static_cast<std::uint16_t>(std::stoi(page_value("location.port").value_or("0")));
        os::loopback_exchange(port, "GET /crash?code=3 HTTP/1.1\r\n\r\n", 64, 2s);
        ASSERT_TRUE(wait_until([&] { return replaced(engine); }));
        ASSERT_EQ(wait_for_page_value("!document.getElementById('tdr-ov') && location.pathname", "/local"), "/local");
        os::loopback_exchange(port, "GET /crash?code=4 HTTP/1.1\r\n\r\n", 64, 2s);
        const std::string report = report_shown("引擎进程已退出(exit code: 4)");
        ASSERT_EQ(wait_for_page_value(report, "true"), "true");
        kill_page_process();
        EXPECT_EQ(wait_for_page_value("location.protocol != 'http:' && " + report, "true"), "true")
            << page_value("document.body.innerText").value_or("");
    });
}

// A restart asked on a page stuck in a script ends on the new engine's page.
TEST_F(Commands, ARestartOnAPageStuckInAScriptShowsTheNewEngine) {
    with_engine_page([&](int engine) {
        page_value("setTimeout(() => { for (;;) {} }, 0), 'stuck'");
        press("ctrl+shift+r");
        EXPECT_TRUE(wait_until([&] { return replaced(engine); }, 60s));
        EXPECT_EQ(wait_for_page_value("document.readyState == 'complete' && !document.getElementById('tdr-ov') && "
                                      "location.pathname",
                                      "/local", 60s),
                  "/local");
    });
}

// A page that asks before it is left, where the user stays: the overlay of
// the restart gives way to a notice, and what the user typed stays theirs.
TEST_F(Commands, APageThatWillNotBeLeftKeepsItsContentWithANoticeOverIt) {
    with_engine_page([&](int engine) {
        page_value("(() => { const t = document.createElement('textarea'); t.style = 'position:fixed;inset:0';"
                   " document.body.appendChild(t); window.addEventListener('beforeunload', e => {"
                   " e.preventDefault(); e.returnValue = ''; }); return 'ready'; })()");
        page_value("document.querySelector('textarea').value = 'unsaved', 'typed'");
        // The user clicks into it: the page may now ask.
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^Tandor$", "mousemove", "--window", "%1", "600",
                 "400", "click", "1"});
        ASSERT_EQ(wait_for_page_value("document.activeElement.tagName", "TEXTAREA"), "TEXTAREA");
        press("ctrl+shift+r");
        ASSERT_TRUE(wait_until([&] { return replaced(engine); }));
        const std::string notice =
            "(() => { const d = document.getElementById('tdr-ov'); return !!d && d.textContent.includes('页面没有离开') && "
            "d.querySelectorAll('a[href^=\"tandor://\"]').length == 2 && d.getBoundingClientRect().top > 0 && "
            "document.querySelector('textarea').value; })()";
        // The question comes once the page runs the navigation: the user
        // stays ("Escape") until the notice shows. A page held by the
        // question answers nothing; an early Escape does nothing.
        std::string shown;
        wait_until(
            [&] {
                press("Escape");
                shown = page_value(notice).value_or("<no value>");
                return shown == "unsaved";
            },
            90s);
        EXPECT_EQ(shown, "unsaved") << page_value("document.body.innerText").value_or("");
        page_value("document.querySelector('#tdr-ov a[title]').click(), 'closed'");
        EXPECT_EQ(wait_for_page_value("!document.getElementById('tdr-ov')", "true"), "true");
    });
}

TEST_F(Commands, APageThatCannotBeLoadedSaysSoWithTheWayBack) {
    const std::filesystem::path requests = env.root.path / "requests";
    set_env("SP_STANDIN_REQUEST_LOG", text(requests));
    with_engine_page([&](int engine) {
        page_value("location.href = '/hang-up', 'ok'");
        const std::string failed = "(() => { const d = document.getElementById('tdr-ov'); return !!d && "
                                   "d.textContent.startsWith('页面加载失败：') && d.querySelectorAll('a').length == 3; })()";
        EXPECT_EQ(wait_for_page_value(failed, "true"), "true") << page_value("document.body.innerText").value_or("");
        // Restart from there: the new engine opens on the page that failed.
        page_value("document.querySelector('#tdr-ov a[href=\"tandor://restart\"]').click(), 'ok'");
        EXPECT_TRUE(wait_until([&] { return replaced(engine); }));
        const std::string asked = std::to_string(engines_of_this_process().at(0)) + " /hang-up\n";
        EXPECT_TRUE(wait_until([&] { return contains(read_file(requests), asked); })) << read_file(requests);
    });
}

// A report's link puts the diagnostics on the clipboard and beside the logs:
// the version and the failure shown, never a proxy's password.
TEST_F(Commands, TheReportsLinkCopiesTheDiagnostics) {
    const auto logs = keep_logs();
    set_env("https_proxy", "http://alice:hunter2@proxy.test:3128");
    app->bootstrap = [](const WindowHandle& window, const AppHandle& app, const StartIntent&) {
        show_failure(*app, window, "引擎启动失败:进程已退出(exit code: 3)");
    };
    run_launcher(app, [&] {
        const std::string link = "document.querySelector('#tdr-ov a[href=\"tandor://copy-diagnostics\"]')";
        ASSERT_EQ(wait_for_page_value("!!" + link + " && " + link + ".textContent", "复制诊断信息"), "复制诊断信息");
        page_value(link + ".click(), 'ok'");
        std::string saved;
        ASSERT_TRUE(wait_until([&] { return !(saved = read_file(logs / "diagnostics.txt")).empty(); }));
        EXPECT_TRUE(saved.starts_with("launcher: 1.0.5 (")) << saved;
        EXPECT_TRUE(contains(saved, "\nlast failure shown: 引擎启动失败:进程已退出(exit code: 3)\n")) << saved;
        EXPECT_TRUE(contains(saved, "\nproxy variables set: https_proxy")) << saved;
        EXPECT_FALSE(contains(saved, "hunter2")) << saved;
        const std::filesystem::path clip = env.root.path / "clipboard";
        const std::string read_clip = "timeout 10 xclip -o -selection clipboard > '" + text(clip) + "' 2>/dev/null";
        EXPECT_TRUE(wait_until([&] { return std::system(read_clip.c_str()) == 0 && read_file(clip) == saved; }))
            << read_file(clip);
    });
}

// The menu hands the engine's page, with its query and fragment, to the
// default browser; a built-in page never leaves the window.
TEST_F(Commands, TheMenuOpensTheEnginesPageInTheBrowserAndNeverABuiltInOne) {
    const std::filesystem::path record = install_stand_in_browser(env);
    const auto logs = keep_logs();
    with_engine_page([&](int) {
        page_value("location.href = '/runs?id=3#top', 'ok'");
        ASSERT_EQ(wait_for_page_value("document.readyState == 'complete' ? location.search + location.hash : ''",
                                      "?id=3#top"),
                  "?id=3#top");
        (void)choose_from_engine_menu(os::current_pid(), command_id_text(CommandId::OpenInBrowser));
        const std::string opened =
            "http://127.0.0.1:" + std::to_string(app->engine.port.load()) + "/runs?id=3#top\n";
        EXPECT_TRUE(wait_until([&] { return read_file(record) == opened; })) << read_file(record);

        ASSERT_TRUE(shell::find_window(MAIN_WINDOW)->show_start_page());
        EXPECT_EQ(wait_for_page_value("location.protocol", "skeinpath:"), "skeinpath:");
        const auto before = choose_from_engine_menu(os::current_pid(), command_id_text(CommandId::OpenInBrowser));
        EXPECT_TRUE(wait_until([&] {
            flush_logs(*app->logs, LOG_FLUSH_UI_LIMIT);
            return contains(read_file(logs / "launcher.log"), "no engine page to open in the browser");
        }));
        // The user is told, over the window.
        EXPECT_TRUE(wait_until([&] { return shows_a_new_window(os::current_pid(), before); }));
        EXPECT_EQ(read_file(record), opened);
    });
}

// The context menu's Reload on the built-in page, which the launcher did not
// ask for, keeps what the page showed; the launcher's own reload starts it afresh.
TEST_F(Commands, AReloadOfTheBuiltInPageTheLauncherDidNotAskForKeepsWhatItShowed) {
    app->bootstrap = [](const WindowHandle& window, const AppHandle&, const StartIntent&) {
        show_overlay(window, "引擎启动失败:进程已退出(exit code: 1)", true);
    };
    run_launcher(app, [&] {
        const std::string shown = "(() => { const d = document.getElementById('tdr-ov'); return !!d && "
                                  "d.textContent.includes('exit code: 1') && typeof window.spMark == 'undefined'; })()";
        ASSERT_EQ(wait_for_page_value(shown, "true"), "true");
        mark_page();
        page_value("location.reload(), 'ok'");
        EXPECT_EQ(wait_for_page_value(shown, "true"), "true");
    });
}

// The way out users take from a slow first start: "重新加载" on the time-out
// report shows the splash again, and the engine's page replaces it once the
// engine answers.
TEST_F(Commands, ReloadOnTheTimeOutReportWaitsOnTheSplashForTheSlowEngine) {
    const std::filesystem::path gate = env.root.path / "ready";
    ASSERT_TRUE(prepare_slow_start(*app, gate));
    run_launcher(app, [&] {
        const std::string report =
            "(() => { const d = document.getElementById('tdr-ov'); return !!d && d.textContent.includes('秒没有就绪') &&"
            " d.querySelectorAll('a').length == 3; })()";
        ASSERT_EQ(wait_for_page_value(report, "true"), "true");
        mark_page();
        page_value("document.querySelector('#tdr-ov a[href=\"tandor://reload\"]').click(), 'ok'");
        EXPECT_TRUE(wait_until(page_reloaded));
        EXPECT_EQ(wait_for_page_value("!document.getElementById('tdr-ov') && document.querySelector('.msg')"
                                      ".textContent.includes('引擎启动中…')",
                                      "true"),
                  "true");
        const auto engines = engines_of_this_process();
        write_file(gate, "");
        EXPECT_EQ(wait_for_page_value("location.pathname", "/local"), "/local");
        EXPECT_EQ(engines_of_this_process(), engines);
        EXPECT_EQ(engines.size(), 1u);
        ++app->engine.generation;
    });
}

// A download as in a browser: saved in the download folder, never over a
// file there (the user's own results.csv stays as it was), each told by a
// note on the page whose links open the file and its folder.
TEST_F(Commands, DownloadsNeverReplaceAFileAndSayWhereTheyWent) {
    const std::filesystem::path downloads = env.home / "Downloads";
    write_file(downloads / "results.csv", "the user's own");
    const std::filesystem::path record = install_stand_in_handler(
        env, "sp-test-files", {"inode/directory", "text/csv", "text/plain", "application/octet-stream"}, "%f");
    const std::string note = "(() => { const d = document.getElementById('tdr-note');"
                             " return d ? d.firstChild.textContent : ''; })()";
    // The note's link under the pointer, as the user clicks it.
    auto click_note_link = [](const std::string& href) {
        page_value("document.querySelector('#tdr-note a[href=\"" + href +
                   "\"]').style.cssText = 'position:fixed;inset:0;z-index:999999', 'ready'");
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^Tandor$", "mousemove", "--window", "%1", "600",
                 "400", "click", "1"});
    };
    with_engine_page([&](int) {
        for (int i = 1; i <= 3; ++i) {
            const std::string name = "results (" + std::to_string(i) + ").csv";
            click_link("/download");
            EXPECT_EQ(wait_for_page_value(note, "已下载 " + name), "已下载 " + name);
            EXPECT_EQ(read_file(downloads / name), "a,b\n1,2\n");
        }
        click_note_link("tandor://open-download");
        EXPECT_TRUE(wait_until([&] { return contains(read_file(record), text(downloads / "results (3).csv") + "\n"); }))
            << read_file(record);
        // Over the first: the folder link comes after it.
        click_note_link("tandor://open-download-folder");
        EXPECT_TRUE(wait_until([&] { return contains(read_file(record), text(downloads) + "\n"); })) << read_file(record);
    });
    EXPECT_EQ(read_file(downloads / "results.csv"), "the user's own");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(downloads)) {
        EXPECT_FALSE(entry.path().extension() == ".part") << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 4u);
    const std::vector<std::string> recent = facts_now(*app).recent_downloads;
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent.back(), "results (3).csv: saved to " + text(downloads / "results (3).csv"));
}

// A sign-in in a popup, as a web app opens one on a click: it answers its
// opener and closes itself, and the main page keeps its state.
TEST_F(Commands, APopupAnswersItsOpenerAndTheMainPageStays) {
    set_env("SP_STANDIN_PAGE_EXTRA",
            "<script>if (window.opener) { window.opener.postMessage('signed in: ' + location.search, location.origin);"
            " setTimeout(() => window.close(), 200); }</script>");
    with_engine_page([&](int) {
        mark_page();
        page_value("window.addEventListener('message', e => { window.spAnswer = e.data; }), 'listening'");
        user_opens("/local?sign-in=1");
        EXPECT_EQ(wait_for_page_value("window.spAnswer", "signed in: ?sign-in=1"), "signed in: ?sign-in=1");
        EXPECT_FALSE(page_reloaded());
        EXPECT_EQ(page_value("location.pathname + location.search"), "/local");
        EXPECT_TRUE(wait_until([] { return shown_windows_of(os::current_pid()).size() == 1; }));
    });
}

// Closing the window lets the page say goodbye before its engine stops:
// its pagehide runs and its beacon reaches the engine.
TEST_F(Commands, ClosingTheWindowLetsThePageSendItsBeaconFirst) {
    const std::filesystem::path requests = env.root.path / "requests";
    set_env("SP_STANDIN_REQUEST_LOG", text(requests));
    with_engine_page([&](int) {
        page_value("addEventListener('pagehide', () => navigator.sendBeacon('/bye', 'unsaved')), 'listening'");
        shell::testing::close_window(MAIN_WINDOW);
        EXPECT_TRUE(wait_until([] { return !shell::find_window(MAIN_WINDOW); }));
    });
    EXPECT_TRUE(contains(read_file(requests), " /bye\n")) << read_file(requests);
}

}  // namespace
}  // namespace sp
