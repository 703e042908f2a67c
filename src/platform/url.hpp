// Splitting an absolute URL into the parts the launcher compares.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sp::shell {

struct Url {
    std::string scheme;               // lower-cased
    std::optional<std::string> host;  // as written; absent without "//"
    std::optional<std::string> port;  // as written, without ":"
    std::string path;
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"
};

// Nothing when the text has no scheme.
std::optional<Url> parse_url(std::string_view text);

// "scheme://host[:port]" of an address; nothing when it has no host.
std::optional<std::string> origin_of(std::string_view address);

}  // namespace sp::shell
