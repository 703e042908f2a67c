// The window's page through crashes, hangs, failed loads and reloads, over a
// web view of our own that does what the launcher's pushes ask.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/page_state.hpp"

namespace sp::shell {
namespace {

// Drives a PageState over a fake web view and checks which document ends up shown, which scripts
// ran on it and which address the handle reports. Calls such as page_say and page_go reach the
// fake through the WebViewPrimitives callbacks, which record a load, a timer or an unanswered
// script. settle() then commits or fails the recorded load and tells the PageState, and
// time_passes() fires the timers, so each test sets the order of events itself. Until one of the
// two is called, a started load or limit stays pending.
const std::string START = "app://app/index.html";
const std::string ENGINE = "http://127.0.0.1:8792/local?q=1#top";
// Differs from ENGINE in the port alone, 8793 for 8792, so a case can tell the new engine's page
// from the old one.
const std::string NEW_ENGINE = "http://127.0.0.1:8793/local?q=1#top";

// Scripts are plain words here: "nav:<address>" sends the page away, anything
// else shows itself on the document it runs on.
struct FakeWebView {
    std::string shown;                    // the address the web view shows
    std::optional<std::string> loading;   // a load under way
    std::vector<std::string> on_page;     // scripts run on the document shown
    bool stuck = false;                   // the page runs no script
    bool stays = false;                   // the page declines to be left
    bool unreachable = false;             // engine addresses fail to load
    int ended = 0;                        // page processes ended
    std::vector<std::function<void()>> timers;
    // Callbacks of scripts that a stuck page took without answering, kept so that end_process can
    // fail them later.
    std::vector<std::function<void(ScriptRun)>> unanswered;
    std::shared_ptr<PageState> page;
    std::vector<std::string> troubles;
    int deaths = 0;

    FakeWebView() {
        // The callbacks below capture this, so a FakeWebView must stay where it was built: those
        // of a copied or moved one would still write into the first object.
        WebViewPrimitives web;
        web.load = [this](const std::string& address) { loading = address; };
        // Before the first commit shown is empty, which is reported as no address rather than as
        // an empty one.
        web.address = [this]() -> std::optional<std::string> {
            if (shown.empty()) return std::nullopt;
            return shown;
        };
        web.run_script = [this](const std::string& script, std::function<void(ScriptRun)> done) {
            // Returning here skips the done call below, and that silence is what makes the page
            // count as hung once the limit passes.
            if (stuck) return unanswered.push_back(std::move(done));
            if (script.starts_with("nav:")) {
                // A declined move starts no load but still reaches done(Answered), so the page
                // counts as responsive and the limit does not end it.
                if (!stays) loading = script.substr(4);
            } else if (script == "window.location.reload()") {
                loading = shown;
            } else {
                on_page.push_back(script);
            }
            done(ScriptRun::Answered);
        };
        // As a real process's end does, the scripts it never ran fail.
        web.end_process = [this] {
            ++ended;
            // Cleared before the callbacks run, so a script started from one of them is answered
            // instead of being queued again. The exchange empties the list first, which keeps the
            // loop valid if a callback adds to it.
            stuck = false;
            for (auto& done : std::exchange(unanswered, {})) done(ScriptRun::NoPage);
        };
        // The duration is dropped: a timer fires when time_passes() is called, so the tests
        // neither sleep nor depend on the length of the limit.
        web.after = [this](std::chrono::milliseconds, std::function<void()> work) { timers.push_back(std::move(work)); };
        // As the launcher answers: the first death reloads, later ones explain.
        auto trouble = [this](const PageTrouble& t) -> std::optional<std::string> {
            troubles.push_back(std::to_string(static_cast<int>(t.kind)));
            if (t.kind == PageTrouble::Kind::LoadFailed) return "overlay:load failed";
            if (t.kind == PageTrouble::Kind::ProcessEnded && ++deaths > 1) return "overlay:page lost";
            return std::nullopt;
        };
        page = make_page_state("app://app/", START, trouble, web);
        open_page(page);
        settle();
    }

    // Every load under way commits and finishes (or fails), with what follows.
    void settle() {
        // One load may lead to another, as when a failed engine page is followed by the start
        // page. The cap of ten rounds lets a PageState that keeps reloading fail the checks
        // instead of hanging the test.
        for (int round = 0; loading && round < 10; ++round) {
            // The load is taken out before the PageState hears of it, because its handlers may
            // start the next one through web.load; clearing the field afterwards would lose that
            // one.
            const std::string address = *std::exchange(loading, std::nullopt);
            if (unreachable && address.starts_with("http://")) {
                // Another site's page that fails leaves the page as it was.
                if (page_load_failed(*page, address, "cannot connect") == LoadFailure::WebView)
                    shown = address, on_page = {"error page"};
                page_finished(page);
                continue;
            }
            shown = address;
            // Emptied before page_committed and page_finished, so the words these two bring back
            // land on the new document and on_page holds nothing from the one before.
            on_page.clear();
            page_committed(*page, address);
            page_finished(page);
        }
    }
    // The limit passes for every push made so far.
    void time_passes() {
        // Timers set while these run go into the emptied list and wait for the next call.
        for (auto& timer : std::exchange(timers, {})) timer();
        settle();
    }
    void crash() {
        // shown and on_page keep their old values until a replacement load commits, so a crash
        // that led to no load would leave the old scripts in the comparison.
        page_process_ended(page, "crashed");
        settle();
    }
    void say(Word kind, const std::string& script) {
        // Settles before returning, so a case that needs a push while a load is still pending
        // calls page_say, page_run or page_go directly.
        page_say(page, kind, script);
        settle();
    }
    void go(const std::string& address) {
        page_go(page, address, "nav:" + address);
        settle();
    }
    // The engine page, as shown after start-up.
    void on_engine() {
        say(Word::Status, "status:installing");
        // The status was said on the start page and is not repeated here, so on_page is empty when
        // a case goes on from the engine page.
        go(ENGINE);
    }
};

// One scenario with its expected end. on_page is compared whole and in order, so a word repeated,
// missing or out of place fails the case.
struct Case {
    const char* name;
    std::function<void(FakeWebView&)> act;
    std::string shown;
    std::vector<std::string> on_page;
    std::optional<std::string> address = std::nullopt;  // what the handle reports, when not `shown`
};

TEST(PageState, WhatTheLauncherShowedOutlivesThePage) {
    const std::vector<Case> cases = {
        {"crash on the splash with a report",
         [](FakeWebView& v) {
             v.say(Word::Status, "status:starting");
             v.say(Word::Overlay, "overlay:exit code 1 + tail");
             v.crash();
         },
         START, {"status:starting", "overlay:exit code 1 + tail"}},
        {"crash during install progress",
         [](FakeWebView& v) {
             v.say(Word::Status, "status:10%");
             v.say(Word::Status, "status:40%");
             v.crash();
         },
         START, {"status:40%"}},
        {"crash on the failure screen, twice",
         [](FakeWebView& v) {
             v.say(Word::Status, "status:install failed + retry");
             v.crash();
             // The first crash gets no answer from trouble and the second, with deaths at 2, gets
             // "overlay:page lost", which joins the status instead of replacing it.
             v.crash();
         },
         START, {"status:install failed + retry", "overlay:page lost"}},
        {"crash with a report over the engine page that still loads",
         [](FakeWebView& v) {
             v.on_engine();
             v.say(Word::Overlay, "overlay:ended again + tail");
             v.crash();
         },
         ENGINE, {"overlay:ended again + tail"}},
        {"crash with a report over the engine page that no longer loads",
         [](FakeWebView& v) {
             v.on_engine();
             v.say(Word::Overlay, "overlay:ended again + tail");
             v.unreachable = true;
             // The reload of ENGINE fails, so the report moves to the start page while the handle
             // still reports ENGINE.
             v.crash();
         },
         START, {"overlay:ended again + tail"}, ENGINE},
        {"a second crash over the report keeps the report",
         [](FakeWebView& v) {
             v.on_engine();
             v.say(Word::Overlay, "overlay:ended again + tail");
             v.crash();
             // The second crash yields "overlay:page lost" here too, but a report is already up
             // and wins over it.
             v.crash();
         },
         START, {"overlay:ended again + tail"}, ENGINE},
        {"stuck page during a push",
         [](FakeWebView& v) {
             v.on_engine();
             v.stuck = true;
             v.say(Word::Overlay, "overlay:restarting after crash");
             v.time_passes();
         },
         START, {"overlay:restarting after crash"}, ENGINE},
        {"stuck page during a restart ends on the new engine",
         [](FakeWebView& v) {
             v.on_engine();
             v.stuck = true;
             v.say(Word::Overlay, "overlay:restarting");
             v.time_passes();
             // Reaching the new engine drops the overlay, which spoke of the restart; a notice
             // would stay.
             v.go(NEW_ENGINE);
         },
         NEW_ENGINE, {}},
        {"a page stuck when sent to the new engine is loaded there by the web view",
         [](FakeWebView& v) {
             v.on_engine();
             v.say(Word::Overlay, "overlay:restarting");
             v.stuck = true;
             v.go(NEW_ENGINE);
             v.time_passes();
         },
         NEW_ENGINE, {}},
        {"a new engine ready before the stuck page's limit still shows",
         [](FakeWebView& v) {
             v.on_engine();
             v.stuck = true;
             v.say(Word::Overlay, "overlay:restarting");
             // Both the overlay and the navigation are still unanswered when the limit passes. The
             // later navigation decides the end, so the window shows NEW_ENGINE and not the start
             // page.
             v.go(NEW_ENGINE);
             v.time_passes();
         },
         NEW_ENGINE, {}},
        {"reload the launcher did not ask for",
         [](FakeWebView& v) {
             v.say(Word::Overlay, "overlay:exit code 1");
             // Calls the web view directly, past the PageState, as a reload from the page itself
             // would; the overlay is therefore said again. page_reload in the next case drops it.
             v.page->web.load(START);
             v.settle();
         },
         START, {"overlay:exit code 1"}},
        {"reload the launcher asked for starts afresh",
         [](FakeWebView& v) {
             v.say(Word::Overlay, "overlay:not ready after 30 s");
             page_reload(v.page);
             v.settle();
         },
         START, {}},
        {"stuck page reloaded",
         [](FakeWebView& v) {
             v.on_engine();
             v.stuck = true;
             page_reload(v.page);
             v.time_passes();
         },
         ENGINE, {}},
        {"load failure, then the engine back",
         [](FakeWebView& v) {
             v.on_engine();
             v.unreachable = true;
             v.page->web.load("http://127.0.0.1:8792/x");
             v.settle();
             v.unreachable = false;
             v.say(Word::Overlay, "overlay:restarting");
             v.go("http://127.0.0.1:8792/x");
         },
         "http://127.0.0.1:8792/x", {}},
        {"navigation declined by the page leaves it usable",
         [](FakeWebView& v) {
             v.on_engine();
             v.say(Word::Overlay, "overlay:restarting after crash");
             v.stays = true;
             v.go(NEW_ENGINE);
             v.time_passes();
         },
         ENGINE, {"overlay:restarting after crash"}},
        {"pushes made while the start page loads wait for it, words first",
         [](FakeWebView& v) {
             v.say(Word::Overlay, "overlay:x");
             page_process_ended(v.page, "crashed");  // the start page loads again
             page_run(v.page, "plain");
             // Said last yet run first: on the new document the status comes before the overlay,
             // and the plain script follows both although it was pushed before the status.
             v.say(Word::Status, "status:y");
             v.settle();
         },
         START, {"status:y", "overlay:x", "plain"}},
        {"a notice said with the engine's navigation waits for the engine's page",
         [](FakeWebView& v) {
             page_process_ended(v.page, "crashed");  // the start page loads again
             page_go(v.page, ENGINE, "nav:" + ENGINE);
             // Not v.say, which would settle at once; the notice has to be pushed while both the
             // start page and the move to ENGINE are pending.
             page_say(v.page, Word::Notice, "notice:upgrade failed");
             v.settle();
         },
         ENGINE, {"notice:upgrade failed"}},
        {"a notice outlives the page's own moves, restarts and crashes",
         [](FakeWebView& v) {
             v.on_engine();
             v.say(Word::Notice, "notice:upgrade failed");
             v.page->web.load("http://127.0.0.1:8792/runs");
             v.settle();
             v.go(NEW_ENGINE);
             v.crash();
         },
         NEW_ENGINE, {"notice:upgrade failed"}},
        {"a notice taken back stays away",
         [](FakeWebView& v) {
             v.on_engine();
             v.say(Word::Notice, "notice:upgrade failed");
             // An empty script withdraws the notice, so the load of /runs below brings nothing
             // back.
             v.say(Word::Notice, "");
             v.page->web.load("http://127.0.0.1:8792/runs");
             v.settle();
         },
         "http://127.0.0.1:8792/runs", {}},
        {"a notice never holds back the report of a lost page",
         [](FakeWebView& v) {
             v.on_engine();
             v.say(Word::Notice, "notice:upgrade failed");
             v.crash();
             // Unlike a report, a notice does not take the place of "overlay:page lost", and it is
             // not shown beside it on the start page.
             v.crash();
         },
         START, {"overlay:page lost"}, ENGINE},
        {"another site's page that cannot be loaded leaves the engine's as it was",
         [](FakeWebView& v) {
             v.on_engine();
             v.unreachable = true;
             // Port 9 is not the engine's 8792. Had page_load_failed answered WebView, shown would
             // now be this address.
             v.page->web.load("http://127.0.0.1:9/secret");
             v.settle();
         },
         ENGINE, {}},
        {"a word for a page the window went to by itself goes to the start page instead",
         [](FakeWebView& v) {
             v.on_engine();
             v.page->web.load("data:text/html,elsewhere");
             v.settle();
             // The handle reports START here, not ENGINE as after a crash.
             v.say(Word::Overlay, "overlay:ended again + tail");
         },
         START, {"overlay:ended again + tail"}},
        {"a report over the engine's page comes with the start page when the page goes elsewhere",
         [](FakeWebView& v) {
             v.on_engine();
             v.say(Word::Overlay, "overlay:ended again + tail");
             v.say(Word::Notice, "notice:upgrade failed");
             v.page->web.load("about:blank");
             v.settle();
         },
         START, {"overlay:ended again + tail"}},
        {"a page elsewhere is never handed the engine's navigation script",
         [](FakeWebView& v) {
             v.on_engine();
             v.page->web.load("about:blank");
             v.settle();
             // With stays set, a "nav:" script would do nothing, so arriving at NEW_ENGINE shows
             // that the web view loaded it.
             v.stays = true;
             v.go(NEW_ENGINE);
         },
         NEW_ENGINE, {}},
        {"the start page shown afresh carries no word",
         [](FakeWebView& v) {
             v.on_engine();
             v.say(Word::Overlay, "overlay:restarting");
             v.say(Word::Notice, "notice:upgrade failed");
             page_show_start(*v.page);
             v.settle();
             // Notices otherwise follow to the engine page, so an empty on_page there shows that
             // page_show_start forgot the notice as well as the overlay.
             v.go(ENGINE);
         },
         ENGINE, {}},
    };
    for (const Case& c : cases) {
        FakeWebView view;
        c.act(view);
        EXPECT_EQ(view.shown, c.shown) << c.name;
        EXPECT_EQ(view.on_page, c.on_page) << c.name;
        EXPECT_EQ(page_shown_address(*view.page), c.address.value_or(c.shown)) << c.name;
    }
}

// A page is ended only when it did not answer: a slow push that answers, a
// push whose document was replaced meanwhile, and a closed window never end it.
TEST(PageState, OnlyAPageThatDoesNotAnswerIsEnded) {
    FakeWebView answered;
    answered.on_engine();
    answered.say(Word::Overlay, "overlay:x");
    answered.time_passes();
    EXPECT_EQ(answered.ended, 0);

    FakeWebView replaced;
    replaced.on_engine();
    replaced.stuck = true;
    replaced.say(Word::Overlay, "overlay:x");
    // The first push stays unanswered for good; what spares the page is the commit of a new
    // document before the limit passes.
    replaced.stuck = false;
    replaced.page->web.load(ENGINE);  // the page moved on by itself
    replaced.settle();
    replaced.time_passes();
    EXPECT_EQ(replaced.ended, 0);

    FakeWebView closed;
    closed.on_engine();
    closed.stuck = true;
    closed.say(Word::Overlay, "overlay:x");
    // Closed with a push unanswered and its limit still to come, so the timer fires on a window
    // that is no longer open.
    closed.page->open = false;
    closed.time_passes();
    EXPECT_EQ(closed.ended, 0);

    FakeWebView hung;
    hung.on_engine();
    hung.stuck = true;
    hung.say(Word::Overlay, "overlay:x");
    hung.say(Word::Overlay, "overlay:y");
    hung.time_passes();
    // Two pushes are pending, but ending the process fails both at once, so the second must not
    // end the fresh page; a single trouble is recorded for the same reason.
    EXPECT_EQ(hung.ended, 1) << "one end for every push the page left unanswered";
    EXPECT_EQ(hung.troubles, std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace sp::shell
