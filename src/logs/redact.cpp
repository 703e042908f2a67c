/*
 * Replaces secrets in text with "***" in two passes: user names and passwords inside addresses,
 * then the values behind known keys and headers. mask_secrets runs mask_addresses itself and scans
 * the result, so a caller needs just one of them. In both, `copied` marks how much of the input is
 * already dealt with; at 0 nothing matched and the text goes back unchanged.
 */
#include "logs/redact.hpp"

#include <array>

namespace sp {

namespace {

constexpr std::string_view MASK = "***";

bool scheme_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// Where an address's authority (user, password, host, port) ends.
bool ends_authority(char c) {
    // Without the cast, a UTF-8 byte from 0x80 up is negative where char is signed, counts as <= '
    // ' and cuts the authority short.
    return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' ||
           static_cast<unsigned char>(c) <= ' ';
}

// Where a secret's value ends in a line of text.
bool ends_value(char c) {
    return c == '&' || c == ',' || c == ';' || c == '"' || c == '\'' || c == '`' || static_cast<unsigned char>(c) <= ' ';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` must be lower case already and `at` at most text.size(), or the unsigned subtraction
// wraps.
bool starts_with_lower(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != word[i]) return false;
    return true;
}

// The names whose values are secret, as the end of a `name=value` key.
constexpr std::array<std::string_view, 5> SECRET_KEYS = {"password", "passwd", "token", "api_key", "secret"};

}  // namespace

std::string mask_addresses(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
        if (at == 0 || !scheme_character(text[at - 1])) continue;
        const std::size_t start = at + 3;
        std::size_t end = start;
        while (end < text.size() && !ends_authority(text[end])) ++end;
        const std::size_t user_end = text.rfind('@', end == start ? start : end - 1);
        // rfind also searches left of the authority; an '@' there belongs to earlier text.
        if (user_end == std::string_view::npos || user_end < start) continue;
        out.append(text, copied, start - copied);
        out += MASK;
        copied = user_end;
        // The loop adds the 3 back, so the search resumes at `end`.
        at = end > 3 ? end - 3 : end;
    }
    if (copied == 0) return std::string(text);
    out.append(text, copied, std::string_view::npos);
    return out;
}

std::string mask_secrets(std::string_view text) {
    const std::string masked = mask_addresses(text);
    std::string_view line(masked);
    std::string out;
    std::size_t copied = 0;
    // Returns where the scan goes on; an empty value gets no mask.
    auto mask_from = [&](std::size_t value, bool to_line_end) {
        std::size_t end = value;
        if (to_line_end)
            while (end < line.size() && line[end] != '\n' && line[end] != '\r') ++end;
        else
            while (end < line.size() && !ends_value(line[end])) ++end;
        if (end == value) return value;
        out.append(line, copied, value - copied);
        out += MASK;
        copied = end;
        return end;
    };
    for (std::size_t at = 0; at < line.size();) {
        if (starts_with_lower(line, at, "authorization:")) {
            std::size_t value = at + 14;
            while (value < line.size() && line[value] == ' ') ++value;
            // Masked to the line's end, since a space may separate the scheme from the credential.
            at = mask_from(value, true);
            continue;
        }
        if (starts_with_lower(line, at, "bearer ")) {
            at = mask_from(at + 7, false);
            continue;
        }
        if (line[at] == '=') {
            bool secret = false;
            // The key need only end at the '=': "access_token=abc&x=1" becomes
            // "access_token=***&x=1".
            for (std::string_view key : SECRET_KEYS)
                secret = secret || (at >= key.size() && starts_with_lower(line, at - key.size(), key));
            if (secret) {
                at = mask_from(at + 1, false);
                continue;
            }
        }
        ++at;
    }
    if (copied == 0) return masked;
    out.append(line, copied, std::string_view::npos);
    return out;
}

}  // namespace sp
