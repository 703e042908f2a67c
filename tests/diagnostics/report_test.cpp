// The diagnostics report: what it says, and what it never says.
#include <gtest/gtest.h>

#include <map>

#include "diagnostics/report.hpp"

namespace sp {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
}

TEST(DiagnosticsReport, ProxyVariablesAreNamedNeverShown) {
    const std::string secret = "http://alice:hunter2@proxy.corp.test:3128";
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "all_proxy", "NO_PROXY"}) {
        DiagnosticsFacts facts;
        facts.proxy_variables = proxy_variables_set(env_of({{name, secret}, {"https_proxy", ""}}));
        const std::string report = diagnostics_report(facts, "/home/alice");
        EXPECT_NE(report.find(std::string("proxy variables set: ") + name + "\n"), std::string::npos) << report;
        EXPECT_EQ(report.find("hunter2"), std::string::npos) << report;
        EXPECT_EQ(report.find("proxy.corp.test"), std::string::npos) << report;
    }
    EXPECT_NE(diagnostics_report({}, "").find("proxy variables set: (none)\n"), std::string::npos);
}

TEST(DiagnosticsReport, TheHomeFolderIsWrittenAsTildeOnlyWhereItIsTheWholeFolder) {
    struct Case {
        std::string text, home, expected;
    };
    const Case cases[] = {
        {"engine: /home/al/.local/bin/tandor", "/home/al", "engine: ~/.local/bin/tandor"},
        {"engine: /home/al/x and /home/al", "/home/al/", "engine: ~/x and ~"},
        {"engine: /home/alice/x", "/home/al", "engine: /home/alice/x"},
        {"C:\\Users\\张三\\AppData\\x", "C:\\Users\\张三", "~\\AppData\\x"},
        {"C:\\Users\\张三丰\\x", "C:\\Users\\张三", "C:\\Users\\张三丰\\x"},
        {"/x", "/", "/x"},
        {"/x", "", "/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(home_as_tilde(c.text, c.home), c.expected) << c.text;
}

TEST(DiagnosticsReport, TheLogsGiveTheirNewestFortyLines) {
    std::string log;
    for (int i = 1; i <= 100; ++i) log += "line " + std::to_string(i) + "\n";
    DiagnosticsFacts facts;
    facts.launcher = "1.0.5";
    facts.launcher_log = log;
    facts.engine_log = "only one, no newline";
    facts.install_log = "error: Failed to download `numpy==2.1.0`\n  Caused by: connection reset\n"
                        "uv: using https://bob:hunter2@pypi.corp.example/simple with token=abc123\n";
    facts.port = 8792;
    facts.port_source = "fixed list";
    facts.last_failure = "引擎启动失败:进程已退出(exit code: 3)";
    facts.recent_downloads = {"results.csv: saved to /h/Downloads/results.csv", "a.zip: failed: connection reset"};
    const std::string report = diagnostics_report(facts, "/h");
    EXPECT_NE(report.find("--- launcher.log, newest 40 lines\nline 61\n"), std::string::npos) << report;
    EXPECT_NE(report.find("line 100\n\n--- engine.log"), std::string::npos) << report;
    EXPECT_EQ(report.find("line 60\n"), std::string::npos);
    EXPECT_NE(report.find("--- engine.log, newest 40 lines\nonly one, no newline\n\n--- install.log"), std::string::npos)
        << report;
    // The installer's reason, without its secrets.
    EXPECT_TRUE(report.ends_with("newest 40 lines\nerror: Failed to download `numpy==2.1.0`\n  Caused by: connection reset\n"
                                 "uv: using https://***@pypi.corp.example/simple with token=***\n"))
        << report;
    EXPECT_NE(report.find("port: 8792 (fixed list)\n"), std::string::npos);
    EXPECT_NE(report.find("last failure shown: 引擎启动失败:进程已退出(exit code: 3)\n"), std::string::npos);
    EXPECT_NE(report.find("engine: (unknown)\n"), std::string::npos);
    EXPECT_NE(report.find("recent downloads:\n  results.csv: saved to ~/Downloads/results.csv\n"
                          "  a.zip: failed: connection reset\n"),
              std::string::npos)
        << report;
    EXPECT_NE(diagnostics_report({}, "/h").find("recent downloads: (none)\n"), std::string::npos);
    EXPECT_EQ(newest_lines("", 40), std::vector<std::string>{});
    EXPECT_EQ(newest_lines("a\n\nb\n", 2), (std::vector<std::string>{"", "b"}));
}

}  // namespace
}  // namespace sp
