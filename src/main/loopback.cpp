/*
 * Decides whether a host means this machine, and builds the proxy exception lists that name it. A
 * host is normalised once, then tried as a name, as dotted IPv4 and as bracketed IPv6; a parser
 * answers nothing for text it does not take, and the next form is tried. The proxy part reads both
 * variables, builds both lists and only then writes the environment, which the whole process
 * shares.
 */
#include "main/loopback.hpp"

#include <array>
#include <cctype>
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
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The first byte of a dotted IPv4 address, or nothing when it is not one.
std::optional<int> ipv4_first_byte(std::string_view host) {
    if (host.empty() || host.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
    auto dot = host.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 3) return std::nullopt;
    return std::stoi(std::string(host.substr(0, dot)));
}

// The eight groups of a bracketed IPv6 address, or nothing.
std::optional<std::array<unsigned, 8>> ipv6_groups(std::string_view host) {
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return std::nullopt;
    std::string_view text = host.substr(1, host.size() - 2);
    // Groups before the "::" gather in head, those after it in tail; how many zeros it stands for
    // is known only once both are counted.
    std::vector<unsigned> head, tail;
    bool gap = false;
    auto* groups = &head;
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at).starts_with("::")) {
            // A second "::" would leave open how many zeros each one stands for.
            if (gap) return std::nullopt;
            gap = true;
            groups = &tail;
            at += 2;
            continue;
        }
        std::size_t end = text.find(':', at);
        std::string_view part = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
        if (part.find('.') != std::string_view::npos) {  // an IPv4 tail: two groups
            unsigned bytes[4];
            int n = 0;
            for (std::size_t p = 0; p <= part.size() && n < 4; ++n) {
                std::size_t q = part.find('.', p);
                std::string_view digits = part.substr(p, q == std::string_view::npos ? part.npos : q - p);
                if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != digits.npos)
                    return std::nullopt;
                bytes[n] = static_cast<unsigned>(std::stoi(std::string(digits)));
                if (bytes[n] > 255) return std::nullopt;
                p = q == std::string_view::npos ? part.size() + 1 : q + 1;
            }
            if (n != 4) return std::nullopt;
            groups->push_back(bytes[0] << 8 | bytes[1]);
            groups->push_back(bytes[2] << 8 | bytes[3]);
        } else {
            if (part.empty() || part.size() > 4 || part.find_first_not_of("0123456789abcdef") != part.npos)
                return std::nullopt;
            groups->push_back(static_cast<unsigned>(std::stoul(std::string(part), nullptr, 16)));
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
        // In 1::2 the part "1" ends at the first colon; stepping back onto it lets the next round
        // see the whole "::".
        if (at < text.size() && text[at] == ':') --at;  // the "::" that follows
    }
    if (head.size() + tail.size() > 8 || (!gap && head.size() != 8)) return std::nullopt;
    std::array<unsigned, 8> all{};
    std::copy(head.begin(), head.end(), all.begin());
    // The tail is set against the end and the middle stays zero: [::1] has one tail group, 1,
    // which lands in all[7].
    std::copy(tail.begin(), tail.end(), all.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return all;
}

}  // namespace

bool is_loopback_host(std::string host) {
    // The IPv6 parser takes lower-case hex digits only, and the names below are compared in lower
    // case.
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host.ends_with('.')) host.pop_back();
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    if (auto first = ipv4_first_byte(host)) return *first == 127 || *first == 0;
    auto groups = ipv6_groups(host);
    if (!groups) return false;
    const auto& g = *groups;
    bool zero_head = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
    if (zero_head && g[5] == 0 && g[6] == 0 && g[7] <= 1) return true;  // [::] and [::1]
    return zero_head && g[5] == 0xffff && ((g[6] >> 8) == 127 || (g[6] >> 8) == 0);
}

std::string no_proxy_with_loopback(std::optional<std::string_view> current) {
    std::string_view text = current.value_or("");
    std::vector<std::string_view> entries;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        if (auto entry = trimmed(text.substr(start, comma - start)); !entry.empty()) entries.push_back(entry);
        start = comma + 1;
    }
    for (auto entry : entries)
        if (entry == "*") return std::string(text);
    // The user's text as written, without trailing separators to join onto.
    std::string list(text.substr(0, text.find_last_not_of(" \t,") + 1));
    if (entries.empty()) list.clear();
    for (auto host : LOOPBACK_HOSTS) {
        bool present = false;
        for (auto entry : entries) present = present || same_host(entry, host);
        if (present) continue;
        if (!list.empty()) list += ',';
        list += host;
    }
    return list;
}

std::vector<std::pair<std::string, std::optional<std::string>>> exclude_loopback_from_proxies() {
    // Both are read before either is written: where the two names are one variable, a later read
    // would return the launcher's list as if it were the user's.
    const auto lower = os::env_raw("no_proxy"), upper = os::env_raw("NO_PROXY");
    // Windows has one variable under both names; both then read the same.
    const std::string for_lower = no_proxy_with_loopback(lower ? lower : upper);
    const std::string for_upper = no_proxy_with_loopback(upper ? upper : lower);
    (void)os::set_env("no_proxy", for_lower);
    (void)os::set_env("NO_PROXY", for_upper);
    return {{"no_proxy", lower}, {"NO_PROXY", upper}};
}

}  // namespace sp
