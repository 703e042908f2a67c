/*
 * Splits an accelerator text at its plus signs, reading every token before a plus as a modifier
 * and the last one as the key.
 */
#include "platform/accelerator.hpp"

namespace sp::shell {

std::optional<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator out;
    for (;;) {
        // Searching from index 1 lets a leading plus be the key: "Ctrl++" yields "Ctrl", then "+"
        // with no further separator. "Ctrl+" leaves an empty token and gives nothing.
        auto plus = text.find('+', 1);  // "Ctrl++" names the plus key
        std::string_view token = text.substr(0, plus);
        if (plus == std::string_view::npos) {
            if (token.empty()) return std::nullopt;
            out.key = token;
            if (token.size() == 1 && token[0] >= 'a' && token[0] <= 'z') out.key[0] = token[0] - 'a' + 'A';
            return out;
        }
        if (token == "CmdOrCtrl" || token == "CommandOrControl" || token == "Ctrl" || token == "Control")
            out.control = true;
        else if (token == "Shift")
            out.shift = true;
        else if (token == "Alt")
            out.alt = true;
        else if (token == "Super" || token == "Cmd" || token == "Command")
            out.super = true;
        else
            return std::nullopt;
        text = text.substr(plus + 1);
    }
}

}  // namespace sp::shell
