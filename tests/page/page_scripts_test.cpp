// What the launcher's page scripts do, run by a real JavaScript engine (node)
// against a small stand-in of the page's document.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "page/page_messaging.hpp"
#include "platform/os/process.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

// A document with the splash's message box (its installer lines and first
// link inside it) and a location that notes where it is sent. The script
// under test runs after it; `report` prints what the test reads.
constexpr const char* PAGE = R"(
const seen = {replaced: null, reloaded: false, state: null, focused: null};
function element(name) {
  return {name, attrs: {}, className: '', innerHTML: '', scrollTop: 0, scrollHeight: 480, inner: {},
          setAttribute(k, v) { this.attrs[k] = v; }, focus() { seen.focused = this.name; },
          querySelector(selector) { return this.inner[selector] || null; }};
}
const box = element('msg');
box.inner = {pre: element('pre'), a: element('a'), button: element('button')};
const document = {querySelector: s => s === '.msg' ? box : null, getElementById: () => null};
const location = {href: process.argv[2], replace(u) { seen.replaced = u; }, reload() { seen.reloaded = true; }};
const history = {replaceState(_, __, u) { seen.state = u; }};
function report() {
  console.log(JSON.stringify({className: box.className, role: box.attrs.role || null, html: box.innerHTML,
                              lines_at_end: box.inner.pre.scrollTop === box.inner.pre.scrollHeight,
                              focused: seen.focused, replaced: seen.replaced, reloaded: seen.reloaded,
                              state: seen.state}));
}
)";

// What the page reports after the script ran, shown at `shown`.
std::string run_in_page(const std::string& script, const std::string& shown = "skeinpath://app/index.html") {
    static int serial = 0;
    const auto file = std::filesystem::temp_directory_path() /
                      ("sp-page-" + std::to_string(os::current_pid()) + "-" + std::to_string(++serial) + ".js");
    std::ofstream(file, std::ios::binary) << PAGE << script << ";\nreport();\n";
    os::Command command;
    command.program = "node";
    command.args = {file.string(), shown};
    command.std_out = os::Stdio::Pipe;
    command.std_err = os::Stdio::Pipe;
    auto spawned = os::spawn(command);
    if (!spawned) return "spawn failed: " + spawned.error().text;
    auto output = test::drain_output(spawned->std_out, spawned->std_err,
                                     std::chrono::steady_clock::now() + std::chrono::minutes(1));
    (void)os::wait(*spawned);
    std::filesystem::remove(file);
    if (!output) return "no output";
    return output->err.empty() ? output->out : output->out + output->err;
}

// A failure screen's markup goes in as markup, its installer lines show their
// newest end, and its first link takes the keyboard.
TEST(PageScriptsInNode, AStatusScreenShowsItsMarkupAndGivesTheKeyboardToItsFirstLink) {
    EXPECT_EQ(run_in_page(status_html_script("<b>'x'</b>\n\"y\"")),
              "{\"className\":\"msg report\",\"role\":\"alert\",\"html\":\"<b>'x'</b>\\n\\\"y\\\"\","
              "\"lines_at_end\":true,\"focused\":\"a\",\"replaced\":null,\"reloaded\":false,\"state\":null}\n");
}

// The engine's page replaces the one shown; one that differs only in its
// fragment is loaded afresh instead of merely scrolled to.
TEST(PageScriptsInNode, TheNavigationGoesToTheEnginesPageAndLoadsItAfresh) {
    struct Case {
        std::uint16_t port;
        std::optional<std::string_view> path;
        std::string shown;
        std::string expected;
    };
    const Case cases[] = {
        {8792, std::nullopt, "skeinpath://app/index.html",
         "\"replaced\":\"http://127.0.0.1:8792/local\",\"reloaded\":false,\"state\":null}"},
        {65535, "/runs?id=3#top", "skeinpath://app/index.html",
         "\"replaced\":\"http://127.0.0.1:65535/runs?id=3#top\",\"reloaded\":false,\"state\":null}"},
        {8792, "/a'b\\c", "skeinpath://app/index.html",
         "\"replaced\":\"http://127.0.0.1:8792/a'b\\\\c\",\"reloaded\":false,\"state\":null}"},
        {8792, "/runs#b", "http://127.0.0.1:8792/runs#a",
         "\"replaced\":null,\"reloaded\":true,\"state\":\"http://127.0.0.1:8792/runs#b\"}"},
    };
    for (const Case& c : cases) {
        const std::string reported = run_in_page(navigation_script(c.port, c.path), c.shown);
        EXPECT_TRUE(reported.ends_with(c.expected + "\n")) << reported << c.expected;
    }
}

}  // namespace
}  // namespace sp
