// Menu accelerator texts such as "CmdOrCtrl+Shift+R", read the same way by
// every shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sp::shell {

struct Accelerator {
    bool control = false, shift = false, alt = false, super = false;
    std::string key;  // one character (upper case for letters), or a key name such as "F5"
};

// Nothing when a modifier is unknown or the key is missing; the item then
// goes without an accelerator.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace sp::shell
