#include "platform/url.hpp"

#include <cctype>

namespace sp::shell {

std::optional<Url> parse_url(std::string_view text) {
    Url url;
    auto colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        // The cctype functions are undefined for negative char values.
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return std::nullopt;
        url.scheme.push_back(static_cast<char>(std::tolower(c)));
    }
    std::string_view rest = text.substr(colon + 1);
    // Cut before the query, since a '?' after '#' belongs to the fragment: "a:b#c?d" has no query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        auto end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        // A port follows the last colon, unless that colon is inside an IPv6 literal.
        if (auto port = authority.rfind(':');
            port != std::string_view::npos && authority.find(']', port) == std::string_view::npos) {
            // "h:" yields an empty port, not an absent one.
            url.port = std::string(authority.substr(port + 1));
            authority = authority.substr(0, port);
        }
        if (!authority.empty()) url.host = std::string(authority);
    }
    url.path = std::string(rest);
    return url;
}

std::optional<std::string> origin_of(std::string_view address) {
    std::optional<Url> url = parse_url(address);
    if (!url || !url->host || url->host->empty()) return std::nullopt;
    std::string origin = url->scheme + "://" + *url->host;
    if (url->port) origin += ":" + *url->port;
    return origin;
}

}  // namespace sp::shell
