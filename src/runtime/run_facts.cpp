#include "runtime/run_facts.hpp"

#include <mutex>
#include <utility>

#include "page/page_messaging.hpp"
#include "runtime/app.hpp"

namespace sp {

namespace {

template <typename Change>
void change_facts(App& app, Change change) {
    std::lock_guard lock(app.facts_mutex);
    change(app.facts);
}

}  // namespace

void remember_port_source(App& app, std::string source) {
    change_facts(app, [&](RunFacts& facts) { facts.port_source = std::move(source); });
}

void remember_desktop_mode_answer(App& app, std::string answer) {
    change_facts(app, [&](RunFacts& facts) { facts.desktop_mode_answer = std::move(answer); });
}

void remember_failure(App& app, std::string text) {
    change_facts(app, [&](RunFacts& facts) { facts.last_failure = std::move(text); });
}

void remember_download(App& app, std::string line) {
    change_facts(app, [&](RunFacts& facts) {
        facts.recent_downloads.push_back(std::move(line));
        if (facts.recent_downloads.size() > RECENT_DOWNLOADS) facts.recent_downloads.erase(facts.recent_downloads.begin());
    });
}

RunFacts facts_now(App& app) {
    std::lock_guard lock(app.facts_mutex);
    return app.facts;
}

bool show_failure(App& app, const shell::WindowHandle& window, std::string_view message,
                  std::optional<std::int64_t> waiting_since_ms) {
    remember_failure(app, std::string(message));
    return show_overlay(window, message, true, waiting_since_ms);
}

}  // namespace sp
