// Any address the web view may hand to the navigation and new-window hooks.
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "main/page_policy.hpp"
#include "platform/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto url = sp::shell::parse_url(text);
    if (!url) return 0;
    FUZZ_CHECK(!url->scheme.empty() && std::isalpha(static_cast<unsigned char>(url->scheme[0])));
    for (char c : url->scheme) {
        auto u = static_cast<unsigned char>(c);
        FUZZ_CHECK(std::islower(u) || std::isdigit(u) || c == '+' || c == '-' || c == '.');
    }
    FUZZ_CHECK(text.size() > url->scheme.size() && text[url->scheme.size()] == ':');
    if (url->host) {
        FUZZ_CHECK(!url->host->empty());
        FUZZ_CHECK(url->host->find_first_of("/?#@") == std::string::npos);
    }
    FUZZ_CHECK(url->path.find_first_of("?#") == std::string::npos);
    if (url->query) FUZZ_CHECK(url->query->find('#') == std::string::npos);
    // Where a new window would go: outside only for a web address with a host.
    auto action = sp::new_window_action(*url, url);
    if (action != sp::shell::NewWindow::Refuse) {
        FUZZ_CHECK(url->scheme == "http" || url->scheme == "https");
        FUZZ_CHECK(url->host.has_value());
    }
    return 0;
}
