/*
 * Makes sure that requests to this machine's own loopback hosts bypass a configured proxy. The
 * current list is split into trimmed entries only to see what it already covers; the result is the
 * user's own text with the absent hosts joined on. Both spellings of the variable are then set for
 * this process, and their earlier values are returned.
 */
#include "runtime/loopback_proxy.hpp"

#include <vector>

#include "platform/os/environment.hpp"

namespace sp {

namespace {

std::string_view trimmed(std::string_view text) {
    const std::string_view blanks = " \t";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool same_host(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, so the result does not depend on the locale.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string no_proxy_with_loopback(std::optional<std::string_view> current) {
    std::string_view text = current.value_or("");
    std::vector<std::string_view> entries;
    // The end is included so that text after the last comma is read too: for "a,b" start goes 0,
    // 2, 4 and stops past the size of 3.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        if (auto entry = trimmed(text.substr(start, comma - start)); !entry.empty()) entries.push_back(entry);
        start = comma + 1;
    }
    // A star is taken to cover every host, so nothing is added to it.
    for (auto entry : entries)
        if (entry == "*") return std::string(text);
    // The user's text as written, without trailing separators to join onto.
    std::string list(text.substr(0, text.find_last_not_of(" \t,") + 1));
    if (entries.empty()) list.clear();
    for (auto host : LOOPBACK_HOSTS) {
        bool present = false;
        for (auto entry : entries) present = present || same_host(entry, host);
        // Hosts already listed are skipped, so a second run over its own result changes nothing.
        if (present) continue;
        if (!list.empty()) list += ',';
        list += host;
    }
    return list;
}

std::vector<std::pair<std::string, std::optional<std::string>>> exclude_loopback_from_proxies() {
    // Both are read before either is set; otherwise the returned values could be the new ones.
    // Each falls back to the other, so a list under one name reaches both.
    const auto lower = os::env_raw("no_proxy"), upper = os::env_raw("NO_PROXY");
    // Windows has one variable under both names; both then read the same.
    const std::string for_lower = no_proxy_with_loopback(lower ? lower : upper);
    const std::string for_upper = no_proxy_with_loopback(upper ? upper : lower);
    (void)os::set_env("no_proxy", for_lower);
    (void)os::set_env("NO_PROXY", for_upper);
    return {{"no_proxy", lower}, {"NO_PROXY", upper}};
}

}  // namespace sp
