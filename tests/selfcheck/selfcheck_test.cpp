// The self-check program a tester runs on a real Windows machine, here
// against the stand-in runtime: its steps, its stop at the first failure, and
// the README that lists them.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "platform/os/files.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#include "stand_in_runtime.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using namespace test;
namespace fs = std::filesystem;

using SelfCheckRun = StandInTest;

struct SelfCheck {
    std::string output;  // as printed, line ends as "\n"
    // Stays empty when the program did not start or could not be waited for. An empty optional
    // equals no number, so a check against 0u or 1u fails then too.
    std::optional<std::uint32_t> code;
};

// Starts the program with its output on a pipe, reads that to the end and only then collects the
// exit code. Environment variables and log files are the caller's to prepare before the call.
SelfCheck run_selfcheck() {
    os::Command command;
    command.program = SP_SELFCHECK;
    command.std_out = os::Stdio::Pipe;
    auto spawned = test::spawn(command);
    if (!spawned) {
        // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is
        // recorded by hand and an empty result goes back.
        ADD_FAILURE() << "the self-check did not start: " << spawned.error().text;
        return {};
    }
    SelfCheck result;
    char buffer[4096];
    // Reading comes before the wait: a child that fills the pipe blocks until somebody reads, and
    // waiting first could then hang both sides. Zero or a negative count ends the loop.
    for (long n; (n = os::read_some(spawned->std_out, buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<std::size_t>(n));
    // The expected texts here use bare "\n", so the carriage returns of Windows line ends are
    // dropped before anything is compared.
    std::erase(result.output, '\r');
    if (auto status = os::wait(*spawned); status) result.code = status->code;
    return result;
}

// The one command a tester runs on a real machine, against the stand-in
// runtime found through the fixed-version folder: every step passes, the
// page and hooks see what the steps did, and the logs folder keeps the lines.
TEST_F(SelfCheckRun, PassesEveryStepAgainstTheStandInRuntime) {
    const fs::path folder = env.root.path / "runtime";
    fs::create_directories(folder / "EBWebView" / "x64");
    fs::copy_file(STAND_IN, folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    set_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", text(folder));
    set_env("SP_WEBVIEW_CONNECT", "1");
    const fs::path logs = *os::state_data_dir() / "com.kestrel-forge.skeinpath" / "logs";
    fs::create_directories(logs);
    // The file is later compared whole with this run's output, so lines left by an earlier run
    // must not be in it.
    fs::remove(logs / "selfcheck.log");

    SelfCheck check = run_selfcheck();
    EXPECT_EQ(check.code, 0u) << check.output << read_file(log);
    std::istringstream lines(check.output);
    const std::string steps[] = {
        "[1/18] PASS load the web view runtime: WEBVIEW2_BROWSER_EXECUTABLE_FOLDER " + text(folder) + " (" +
            text(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") + ")",
        "[2/18] PASS open a window and load the splash page: " + START,
        "[3/18] PASS evaluate a script and read its result: \"selfcheck\"",
        "[4/18] PASS read the current address: " + START,
        "[5/18] PASS refuse a tandor: and a file: navigation: tandor: reached the hook, the page shows " + START,
        "[6/18] PASS refuse a new-window request the page makes by itself",
        "[7/18] PASS press Ctrl+R and see the menu command arrive",
        "[8/18] PASS type into the page after the window was left and came back",
        "[9/18] PASS press F5 and see the splash page stay",
        "[10/18] PASS read back the page's background before its first paint: FF0A0A0A",
        "[11/18] PASS run aware of each monitor's scale: per monitor",
        "[12/18] PASS reload a page stuck in a script",
        "[13/18] PASS end the browser process and see the page come back: process \t",
        "[14/18] PASS give the title bar the system's dark or light choice: light, the system does not read it back",
        "[15/18] PASS carry the program's AppUserModelID in the process and its shortcut: "
        "com.kestrel-forge.skeinpath, the system does not read it back from the process, "
        "the system does not read it back from the shortcut",
        "[16/18] PASS ask the system to start it again after an update or a crash: registered, the system does "
        "not read it back",
        "[17/18] PASS load a refused connection and see the failure reported: http://127.0.0.1:\t/",
        "[18/18] PASS close the window: exit code 0",
        "selfcheck: all 18 steps passed",
    };
    // A tab stands for what differs from run to run (a process id).
    for (const std::string& step : steps) {
        // A fresh string for each step: when the output ends early it stays empty, and every step
        // without a line is reported as its own failure.
        std::string line;
        std::getline(lines, line);
        const auto gap = step.find('\t');
        if (gap == std::string::npos) EXPECT_EQ(line, step);
        else EXPECT_TRUE(line.starts_with(step.substr(0, gap)) && line.ends_with(step.substr(gap + 1))) << line;
    }
    EXPECT_EQ(read_file(logs / "selfcheck.log"), check.output);
    for (const char* event : {"installed runtime 1", "navigation tandor://selfcheck cancelled", "hung script",
                              "browser process ended", "profile released",
                              "navigation file:///C:/Windows/win.ini cancelled",
                              "new-window https://example.com/selfcheck handled", "closed"})
        EXPECT_TRUE(logged(log, event)) << event << "\n" << read_file(log);
    fs::remove(logs / "selfcheck.log");
}

// Without a runtime, or with one that cannot start (at once, or later), the
// step under way fails, nothing further is tried, and the lines are kept.
TEST_F(SelfCheckRun, StopsAtTheFirstFailedStep) {
    const fs::path folder = env.root.path / "runtime";
    fs::create_directories(folder / "EBWebView" / "x64");
    fs::copy_file(STAND_IN, folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    const fs::path logs = *os::state_data_dir() / "com.kestrel-forge.skeinpath" / "logs";
    fs::create_directories(logs);
    const std::string found = "[1/18] PASS load the web view runtime: WEBVIEW2_BROWSER_EXECUTABLE_FOLDER " +
                              text(folder) + " (" +
                              text(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") + ")\n";
    // An empty runtime or fail means that its variable is unset for the run, not set to an empty
    // string.
    struct Case {
        std::optional<std::string> runtime, fail;
        std::string output;
    };
    // The first case finds no runtime and stops at step 1. The other two find one, so their output
    // begins with the passed first step and ends at step 2.
    const Case cases[] = {
        {std::nullopt, std::nullopt,
         "[1/18] FAIL load the web view runtime: none found\nselfcheck: stopped after 1 of 18 steps\n"},
        {text(folder), "sync",
         found + "[2/18] FAIL open a window and load the splash page: 无法启动 WebView2 运行时(0x80004005)。\n"
                 "selfcheck: stopped after 2 of 18 steps\n"},
        // The system's own words stand between the two parts.
        {text(folder), "async",
         found + "[2/18] FAIL open a window and load the splash page: 无法创建 WebView2 环境:\t(0x80070005)\n"
                 "selfcheck: stopped after 2 of 18 steps\n"},
    };
    // Compares the whole output, not line by line. With a tab, the text before it must open the
    // output and the text after it must close it, so nothing may follow the "stopped after" line.
    auto matches = [](const std::string& output, const std::string& expected) {
        auto gap = expected.find('\t');
        if (gap == std::string::npos) return output == expected;
        return output.starts_with(expected.substr(0, gap)) && output.ends_with(expected.substr(gap + 1));
    };
    for (const Case& c : cases) {
        // Variables outlive a case, so each is either set or cleared every time. The third case's
        // "async" replaces the second's "sync" in the same way.
        if (c.runtime) set_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", *c.runtime);
        else unset_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
        if (c.fail) set_env("SP_WEBVIEW_FAIL", *c.fail);
        else unset_env("SP_WEBVIEW_FAIL");
        // Removed for each case, since the comparison below expects the lines of this run alone.
        fs::remove(logs / "selfcheck.log");
        SelfCheck check = run_selfcheck();
        EXPECT_EQ(check.code, 1u) << c.fail.value_or("no runtime");
        EXPECT_TRUE(matches(check.output, c.output)) << check.output;
        EXPECT_EQ(read_file(logs / "selfcheck.log"), check.output);
    }
    fs::remove(logs / "selfcheck.log");
}

// The README lists the steps the program runs, in its order and words.
TEST(SelfCheck, TheReadmeListsItsSteps) {
    os::Command command;
    command.program = SP_SELFCHECK;
    command.args = {"--list"};
    command.std_out = os::Stdio::Pipe;
    auto spawned = test::spawn(command);
    // Stops the test here, because the code below dereferences the process.
    ASSERT_TRUE(spawned) << spawned.error().text;
    std::string listed;
    char buffer[4096];
    for (long n; (n = os::read_some(spawned->std_out, buffer, sizeof buffer)) > 0;)
        listed.append(buffer, static_cast<std::size_t>(n));
    std::erase(listed, '\r');
    ASSERT_TRUE(os::wait(*spawned));
    std::istringstream readme(read_file(SP_README));
    std::string steps;
    bool in_section = false;
    // Captures the words after the number: "3. abc" gives "abc". The number itself is not
    // compared; the order of the lines is what counts.
    const std::regex step(R"(^\d+\. (.*)$)");
    for (std::string line; std::getline(readme, line);) {
        // Every line starting with "#" sets the flag anew, so the next heading of any level, a
        // deeper one included, closes the section. Numbered lists elsewhere in the README are
        // therefore ignored.
        if (line.starts_with("#")) in_section = line == "### Checking a Windows machine";
        std::smatch found;
        if (in_section && std::regex_match(line, found, step)) steps += found[1].str() + "\n";
    }
    EXPECT_EQ(steps, listed);
    // Two empty lists would also be equal, so the count is checked as well. A new step changes
    // this number, the "/18" texts and totals in the tests above, and the README.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 18);
}

}  // namespace
}  // namespace sp
