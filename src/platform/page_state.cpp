#include "platform/page_state.hpp"

#include <utility>

namespace sp::shell {

namespace {

using PagePtr = std::shared_ptr<PageState>;

void load(PageState& page, const std::string& address) {
    if (is_built_in(page, address)) page.ready = false;  // pushes wait for it
    page.web.load(address);
}

// The page shown now, unless it is the start page.
void keep_lost_page(PageState& page) {
    if (page.lost_page) return;
    if (auto shown = page.web.address(); shown && !is_built_in(page, *shown)) page.lost_page = shown;
}

// The start page stands in for a lost page; the last word comes with it.
void show_start_page(PageState& page) { load(page, page.start_page); }

// The lost page, else the one shown, loaded anew by the web view itself.
void bring_page_back(PageState& page) {
    if (auto lost = std::exchange(page.lost_page, std::nullopt)) return load(page, *lost);
    load(page, page.web.address().value_or(page.start_page));
}

// What the hook answers for trouble becomes the word shown, unless the
// launcher's own word is kept: a report never gives way to a message that
// hides it.
bool take_trouble_answer(PageState& page, std::optional<std::string> answer) {
    if (!page.overlay) page.overlay = std::move(answer);
    return page.overlay.has_value();
}

enum class Push { Plain, Word, Navigation, Reload };

void stuck(const PagePtr& page, Push what, const std::optional<std::string>& address) {
    if (page->trouble) (void)page->trouble(PageTrouble{PageTrouble::Kind::ProcessStuck, "not responding"});
    keep_lost_page(*page);
    ++page->document;
    page->unresponsive = false;
    // Whichever push found the page stuck, a navigation it never ran is
    // carried out by the web view. Taken first: ending the process fails
    // the scripts still waiting in it.
    std::optional<std::string> target = std::exchange(page->going_to, std::nullopt);
    if (what == Push::Navigation) target = address;
    page->web.end_process();
    if (target) {
        page->lost_page.reset();
        return load(*page, *target);
    }
    if (what == Push::Reload) return bring_page_back(*page);
    show_start_page(*page);
}

// Runs a script in the page; one it does not run within the limit ends it.
void push(const PagePtr& page, const std::string& script, Push what,
          std::optional<std::string> address = std::nullopt, std::function<void(ScriptRun)> done = nullptr) {
    if (page->unresponsive) return stuck(page, what, address);
    auto settled = std::make_shared<bool>(false);
    std::weak_ptr<PageState> weak = page;
    const std::uint64_t document = page->document;
    if (what == Push::Navigation) page->going_to = address;
    page->web.run_script(script, [weak, settled, what, done = std::move(done)](ScriptRun run) {
        if (std::exchange(*settled, true)) return;
        if (auto page = weak.lock(); page && what == Push::Navigation) page->going_to.reset();
        if (done) done(run);
    });
    page->web.after(STUCK_PAGE_LIMIT, [weak, settled, document, what, address = std::move(address)] {
        auto page = weak.lock();
        if (!page || !page->open || std::exchange(*settled, true) || page->document != document) return;
        stuck(page, what, address);
    });
}

// The page shown now: the document committed, else what the web view has.
std::optional<std::string> shown_now(const PageState& page) {
    return page.committed ? page.committed : page.web.address();
}

bool shows_ours(const PageState& page) {
    const auto shown = shown_now(page);
    return shown && is_ours(page, *shown);
}

// The words that belong on the page just loaded. A page not ours (one the
// page went to by itself) hears none: a report comes with the start page.
void say_again(const PagePtr& page) {
    const auto shown = shown_now(*page);
    const bool built_in = shown && is_built_in(*page, *shown);
    if (!shows_ours(*page)) {
        if (page->overlay) show_start_page(*page);
        return;
    }
    if (page->status && built_in) push(page, *page->status, Push::Word);
    if (page->overlay) push(page, *page->overlay, Push::Word);
    if (page->notice && !built_in) push(page, *page->notice, Push::Word);
}

void forget_words(PageState& page) {
    page.status.reset();
    page.overlay.reset();
}

}  // namespace

std::shared_ptr<PageState> make_page_state(std::string origin, std::string start_page,
                                           PageTroubleHook trouble, WebViewPrimitives web) {
    auto page = std::make_shared<PageState>();
    page->origin = std::move(origin);
    page->start_page = std::move(start_page);
    page->trouble = std::move(trouble);
    page->web = std::move(web);
    return page;
}

bool is_built_in(const PageState& page, std::string_view address) { return address.starts_with(page.origin); }

bool is_ours(const PageState& page, std::string_view address) {
    if (is_built_in(page, address)) return true;
    return page.engine_origin && origin_of(address) == page.engine_origin;
}

std::optional<std::string> page_committed_address(const PageState& page) { return shown_now(page); }

void open_page(const PagePtr& page) {
    // A word to show, or nothing lost: the start page.
    if (page->lost_page && !page->overlay) return bring_page_back(*page);
    show_start_page(*page);
}

void page_committed(PageState& page, const std::string& address) {
    ++page.document;
    page.committed = address;
    page.going_to.reset();
    page.unresponsive = false;
    if (!is_built_in(page, address)) page.lost_page.reset();
}

void page_finished(const PagePtr& page) {
    if (std::exchange(page->start_page_due, false)) return show_start_page(*page);
    page->ready = true;
    say_again(page);
    for (auto& waiting : std::exchange(page->waiting, {})) {
        if (waiting.address) forget_words(*page);
        push(page, waiting.script, waiting.address ? Push::Navigation : Push::Plain, waiting.address);
    }
}

LoadFailure page_load_failed(PageState& page, const std::string& address, std::string detail) {
    std::optional<Url> url = parse_url(address);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return LoadFailure::WebView;
    // Another site's page was never to be shown; the page stays as it is.
    if (!is_ours(page, address)) return LoadFailure::Ignored;
    if (!page.trouble ||
        !take_trouble_answer(page, page.trouble(PageTrouble{PageTrouble::Kind::LoadFailed, std::move(detail)})))
        return LoadFailure::WebView;
    page.lost_page = address;
    page.start_page_due = true;
    return LoadFailure::Launcher;
}

void page_process_ended(const PagePtr& page, std::string detail) {
    keep_lost_page(*page);
    ++page->document;
    page->unresponsive = false;
    std::optional<std::string> answer;
    if (page->trouble) answer = page->trouble(PageTrouble{PageTrouble::Kind::ProcessEnded, std::move(detail)});
    // Reloaded as the hook asks; the word comes back on the page once it loads.
    if (!answer) return bring_page_back(*page);
    take_trouble_answer(*page, std::move(answer));
    show_start_page(*page);
}

void page_process_unresponsive(PageState& page) { page.unresponsive = true; }

void page_view_lost(PageState& page, std::string detail) {
    keep_lost_page(page);
    ++page.document;
    page.ready = false;
    page.unresponsive = false;
    if (page.trouble)
        take_trouble_answer(page, page.trouble(PageTrouble{PageTrouble::Kind::ProcessEnded, std::move(detail)}));
}

void page_run(const PagePtr& page, std::string script) {
    if (!page->ready) return page->waiting.push_back({std::move(script), std::nullopt});
    push(page, script, Push::Plain);
}

void page_say(const PagePtr& page, Word kind, std::string script) {
    if (kind == Word::Note) {
        if (!page->ready) return page->waiting.push_back({std::move(script), std::nullopt});
        if (shows_ours(*page)) push(page, script, Push::Plain);
        return;
    }
    if (kind == Word::Notice) {
        if (script.empty()) return page->notice.reset();
        page->notice = script;
        // Not on the start page: it waits for the engine's.
        const auto shown = shown_now(*page);
        if (page->ready && shown && !is_built_in(*page, *shown) && is_ours(*page, *shown))
            push(page, script, Push::Word);
        return;
    }
    (kind == Word::Status ? page->status : page->overlay) = script;
    if (!page->ready) return;  // said once the start page is there
    if (shows_ours(*page)) return push(page, script, Push::Word);
    // The page went elsewhere by itself: the word goes to the start page.
    page->lost_page.reset();
    show_start_page(*page);
}

void page_go(const PagePtr& page, std::string address, std::string script) {
    // The page of the engine before this one is still ours to leave.
    const bool ours = shows_ours(*page);
    page->engine_origin = origin_of(address);
    if (!page->ready) return page->waiting.push_back({std::move(script), std::move(address)});
    forget_words(*page);
    // A page not ours is not handed the launcher's script; the web view goes.
    if (!ours) {
        page->going_to.reset();
        return load(*page, address);
    }
    push(page, script, Push::Navigation, std::move(address));
}

void page_reload(const PagePtr& page) {
    forget_words(*page);
    if (page->lost_page) return bring_page_back(*page);
    std::weak_ptr<PageState> weak = page;
    push(page, "window.location.reload()", Push::Reload, std::nullopt, [weak](ScriptRun run) {
        // No page to run it (its process just went): the web view reloads.
        if (auto page = weak.lock(); page && page->open && run == ScriptRun::NoPage) bring_page_back(*page);
    });
}

void page_show_start(PageState& page) {
    forget_words(page);
    page.notice.reset();
    page.lost_page.reset();
    page.going_to.reset();
    show_start_page(page);
}

std::optional<std::string> page_shown_address(const PageState& page) {
    if (page.lost_page) return page.lost_page;
    return page.web.address();
}

}  // namespace sp::shell
