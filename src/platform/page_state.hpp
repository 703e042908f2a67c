// The page a window shows, the same whatever the web view: the built-in
// start page and the page it stands in for, scripts waiting for a page, the
// launcher's last word to the user, and what becomes of a page whose process
// dies or hangs or that cannot be loaded. A backend gives it its web view's
// primitives and reports the web view's events to it; everything here runs
// on the UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace sp::shell {

// A page that does not run a script handed to it within this is stuck.
inline constexpr std::chrono::milliseconds STUCK_PAGE_LIMIT{2000};

// How a script handed to the page fared.
enum class ScriptRun {
    Answered,  // the page ran it (a script that threw was still run)
    NoPage,    // there was no page to run it: its process just went
};

// What a backend's web view does when asked.
struct WebViewPrimitives {
    std::function<void(const std::string& address)> load;
    std::function<std::optional<std::string>()> address;  // what the web view shows now
    // Runs a script now; `done` is called at most once. A stuck page never calls it.
    std::function<void(const std::string& script, std::function<void(ScriptRun)> done)> run_script;
    // Ends the page's process; the load that follows starts a new one.
    std::function<void()> end_process;
    // Calls `work` on the UI thread after `delay`.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;
};

struct PageState {
    WebViewPrimitives web;
    std::string origin;      // of the built-in pages
    std::string start_page;  // the built-in page's address
    PageTroubleHook trouble;
    // False from the moment a window's handles must do nothing (it closes).
    std::atomic<bool> open{true};
    // Pushes wait while the start page loads: on the blank document they
    // would be lost.
    bool ready = false;
    struct Waiting {
        std::string script;
        std::optional<std::string> address;  // a navigation's target
    };
    std::vector<Waiting> waiting;
    // The page lost to trouble while the start page stands in for it.
    std::optional<std::string> lost_page;
    // The launcher's last word, shown again on any page that replaces the
    // one it was said on, until the launcher itself sends the page elsewhere
    // or reloads it: the start page's status, and a layer over any page.
    std::optional<std::string> status, overlay;
    // The note over the engine's pages; shown again on each of them.
    std::optional<std::string> notice;
    // A failed load is followed by the start page once the web view is done with it.
    bool start_page_due = false;
    // A navigation handed to the page that it has not run yet.
    std::optional<std::string> going_to;
    // The web view says the page's process stopped answering.
    bool unresponsive = false;
    // Counts the documents shown; what was pushed into an earlier one no
    // longer counts against the page.
    std::uint64_t document = 0;
    // The document shown now, as its load committed.
    std::optional<std::string> committed;
    // The origin of the engine the launcher last sent the page to: with the
    // built-in pages, the only pages its words go into.
    std::optional<std::string> engine_origin;
};

// What becomes of a failed load.
enum class LoadFailure {
    Launcher,  // the launcher's own word is shown over the start page
    Ignored,   // not one of our pages: the page shown stays, and nothing is said
    WebView,   // the web view's own handling (not a page of the web)
};

// ---- For the backend ---------------------------------------------------------

std::shared_ptr<PageState> make_page_state(std::string origin, std::string start_page,
                                           PageTroubleHook trouble, WebViewPrimitives web);
bool is_built_in(const PageState& page, std::string_view address);
// A built-in page, or one of the engine's origin: the pages that may hear
// what the launcher says.
bool is_ours(const PageState& page, std::string_view address);
std::optional<std::string> page_committed_address(const PageState& page);

// The web view is there (again): the page it lost comes back, else the start page loads.
void open_page(const std::shared_ptr<PageState>& page);
// The web view's events.
void page_committed(PageState& page, const std::string& address);
void page_finished(const std::shared_ptr<PageState>& page);
LoadFailure page_load_failed(PageState& page, const std::string& address, std::string detail);
void page_process_ended(const std::shared_ptr<PageState>& page, std::string detail);
void page_process_unresponsive(PageState& page);
// The whole web view went and is made anew: what it showed comes back on it.
void page_view_lost(PageState& page, std::string detail);

// ---- For the launcher, through a window handle ------------------------------------

// A script run once in the page, after the start page has loaded.
void page_run(const std::shared_ptr<PageState>& page, std::string script);
// The launcher's word, kept until it sends the page elsewhere.
void page_say(const std::shared_ptr<PageState>& page, Word kind, std::string script);
// Sends the page to `address` through `script`; a page that does not run it
// in time is ended and the address loaded by the web view.
void page_go(const std::shared_ptr<PageState>& page, std::string address, std::string script);
void page_reload(const std::shared_ptr<PageState>& page);
void page_show_start(PageState& page);
std::optional<std::string> page_shown_address(const PageState& page);

}  // namespace sp::shell
