// The scripts and markup pushed into the page, checked by their text.
#include <gtest/gtest.h>

#include "page/page_messaging.hpp"
#include "page/texts.hpp"
#include "runtime/log_lines.hpp"

namespace sp {
namespace {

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

TEST(PageScripts, ActionButtonsAreThe381ByteMarkup) {
    EXPECT_EQ(ACTION_BUTTONS.size(), 381u);
    EXPECT_TRUE(ACTION_BUTTONS.starts_with(
        "<div style=\"margin-top:22px;display:flex;gap:10px;font:600 13px -apple-system,sans-serif\">"
        "<a href=\"tandor://restart\" style=\""));
}

TEST(PageScripts, ProgressReportShowsMessageThenNewestEightLines) {
    const std::string prefix =
        "var m=document.querySelector('.msg'); if(m){m.style.whiteSpace='pre-wrap'; "
        "m.style.textAlign='left'; m.textContent='";
    EXPECT_EQ(progress_report_script("安装中", {}), prefix + "安装中\\n\\n';}");
    LogLines log;
    for (int i = 1; i <= 20; ++i) append_line(log, "l" + std::to_string(i));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(progress_report_script("m", newest_lines_locked(log, REPORT_LINES)),
              prefix + "m\\n\\nl13\\nl14\\nl15\\nl16\\nl17\\nl18\\nl19\\nl20';}");
}

TEST(PageScripts, StatusHtmlNavigationAndReload) {
    EXPECT_EQ(status_html_script("<b>'x'</b>"),
              "var m=document.querySelector('.msg'); if(m){m.innerHTML='<b>\\'x\\'</b>';}");
    auto target = [](const std::string& script) { return script.substr(script.rfind("})(") + 3); };
    EXPECT_EQ(target(navigation_script(8792, std::nullopt)), "'http://127.0.0.1:8792/local')");
    EXPECT_EQ(target(navigation_script(65535, "/runs?id=3#top")),
              "'http://127.0.0.1:65535/runs?id=3#top')");
    EXPECT_EQ(target(navigation_script(8792, "/a'b\\c")), "'http://127.0.0.1:8792/a\\'b\\\\c')");
    // A reload is the window's own, whatever state its page is in; the GUI
    // suite shows the page reloading.
    int reloads = 0;
    auto window = std::make_shared<shell::Window>();
    window->reload = [&] { return ++reloads, true; };
    reload_page(window);
    EXPECT_EQ(reloads, 1);
    reload_page(nullptr);
}

TEST(PageScripts, OverlayInsertsMessageAsTextAndButtonsOnlyWhenAsked) {
    const std::string head =
        "(function(){var d=document.getElementById('tdr-ov');if(!d){d=document.createElement('div');"
        "d.id='tdr-ov';d.style.cssText='position:fixed;inset:0;z-index:99999;background:rgba(10,10,"
        "12,.96);color:#FFB4C4;font:13px/1.7 ui-monospace,monospace;padding:44px;overflow:auto';"
        "document.body.appendChild(d);}var t=document.createElement('div');t.style.whiteSpace="
        "'pre-wrap';t.textContent='";
    EXPECT_EQ(overlay_script("a\nb", false),
              head + "a\\nb';d.replaceChildren(t);d.insertAdjacentHTML('beforeend','');})()");
    EXPECT_EQ(overlay_script("x", true), head + "x';d.replaceChildren(t);d.insertAdjacentHTML("
                                                "'beforeend','" +
                                             escape_script_string(ACTION_BUTTONS + DIAGNOSTICS_LINK) + "');})()");
}

TEST(PageScripts, InstallFailureMarkupEscapesOnlyLessThan) {
    EXPECT_EQ(install_failure_markup("bad <b> & \"x\"", "irm https://example.test/install.ps1 | iex"),
              "bad &lt;b> & \"x\"<br><br>可手动安装后点重试:<br><code style=\"color:#34E879\">"
              "irm https://example.test/install.ps1 | iex</code><br><br><a href=\"tandor://restart\" "
              "style=\"color:#34E879\">重试</a>&emsp;<a href=\"tandor://copy-diagnostics\" "
              "style=\"color:#34E879\">复制诊断信息</a>");
}

TEST(PageScripts, PushesGoNowhereWithoutAWindow) {
    EXPECT_FALSE(evaluate_script(nullptr, "1"));
    EXPECT_FALSE(show_overlay(nullptr, "x", true));
}

}  // namespace
}  // namespace sp
