// The scripts and markup pushed into the page, checked by their text.
#include <gtest/gtest.h>

#include "logs/log_lines.hpp"
#include "page/page_messaging.hpp"
#include "page/texts.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using test::contains;

TEST(EscapeScriptString, ReplacesOnlyWhatBreaksASingleQuotedLiteral) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"\\'", "\\\\\\'"},  // one backslash, one quote -> three backslashes and the quote
        {"a\r\nb", "a\\nb"},
        {"\"", "\\\""},
        {"\t", "\t"},
        {"\u2028\u2029", "\u2028\u2029"},
        {"<script>&", "<script>&"},
        {"line\rcarriage", "linecarriage"},
        {"引擎\n启动", "引擎\\n启动"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_script_string(c.in), c.out) << c.in;
}

// The page itself is driven in the GUI suite; here, what the script carries.
TEST(PageScripts, ProgressReportCarriesTheStepTheMessageAndTheNewestEightLines) {
    LogLines log;
    for (int i = 1; i <= 20; ++i) append_line(log, "l" + std::to_string(i));
    std::lock_guard lock(log.mutex);
    const std::string script = progress_report_script("安装'中", newest_lines_locked(log, REPORT_LINES),
                                                      ProgressStep{"步骤 1/2:安装 uv", 1767225600000});
    EXPECT_TRUE(contains(script, "m.textContent='安装\\'中'")) << script;
    EXPECT_TRUE(contains(script, ".textContent='l13\\nl14\\nl15\\nl16\\nl17\\nl18\\nl19\\nl20'")) << script;
    EXPECT_TRUE(contains(script, "textContent='步骤 1/2:安装 uv'")) << script;
    EXPECT_TRUE(contains(script, "window.tdrStarted=1767225600000;")) << script;
    EXPECT_TRUE(contains(progress_report_script("m", {}), "window.tdrStarted=0;"));
}

TEST(PageScripts, AReloadIsTheWindowsOwn) {
    // A reload is the window's own, whatever state its page is in; the GUI
    // suite shows the page reloading.
    int reloads = 0;
    auto window = std::make_shared<shell::Window>();
    window->reload = [&] { return ++reloads, true; };
    reload_page(window);
    EXPECT_EQ(reloads, 1);
    reload_page(nullptr);
}

// The markup of a failure screen: the message with "<" as text, the
// installer's lines and the command as text whatever they hold, the links in
// order. The GUI suite shows it on the page.
TEST(PageScripts, InstallFailureMarkupShowsEveryTextAsText) {
    const std::string markup = install_failure_markup(
        "bad <b> & \"x\"", {"error: Failed to download `numpy==2.1.0`", "<script>alert(1)</script> & \"q\""},
        "irm https://example.test/install.ps1 | iex",
        {{"tandor://restart", "重试"}, {"tandor://copy-diagnostics", "复制诊断信息"}});
    EXPECT_TRUE(markup.starts_with("bad &lt;b> & \"x\"<pre")) << markup;
    EXPECT_TRUE(contains(markup, ">error: Failed to download `numpy==2.1.0`\n&lt;script&gt;alert(1)&lt;/script&gt; "
                                 "&amp; &quot;q&quot;</pre>"))
        << markup;
    EXPECT_TRUE(contains(markup, ">irm https://example.test/install.ps1 | iex</code>")) << markup;
    EXPECT_TRUE(contains(markup, ">复制命令</button>")) << markup;
    // The links, in order, whatever their style.
    const std::size_t retry = markup.find("<a href=\"tandor://restart\""),
                      diagnostics = markup.find("<a href=\"tandor://copy-diagnostics\"");
    ASSERT_NE(retry, std::string::npos) << markup;
    ASSERT_NE(diagnostics, std::string::npos) << markup;
    EXPECT_LT(retry, diagnostics) << markup;
    EXPECT_TRUE(contains(markup.substr(retry), ">重试</a>")) << markup;
    EXPECT_TRUE(markup.ends_with(">复制诊断信息</a>")) << markup;
    EXPECT_FALSE(contains(install_failure_markup("x", {}, "c", {}), "<pre")) << "no lines, no box";
}

TEST(PageScripts, PushesGoNowhereWithoutAWindow) {
    EXPECT_FALSE(evaluate_script(nullptr, "1"));
    EXPECT_FALSE(show_overlay(nullptr, "x", true));
}

}  // namespace
}  // namespace sp
