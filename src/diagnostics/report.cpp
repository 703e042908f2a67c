/*
 * Turns collected facts into the text of the diagnostics report: a block of "name: value" lines,
 * then the newest lines of three logs. Secrets are masked in the last failure and in each log line
 * as they are added. The home folder is shortened last, over the finished text, so it's replaced
 * in whichever field it turns up.
 */
#include "diagnostics/report.hpp"

#include "logs/redact.hpp"

namespace sp {

namespace {

// Both spellings are listed because environment names are case-sensitive on POSIX systems.
constexpr const char* PROXY_VARIABLES[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Tells whether a character could continue a folder name. Slashes, spaces and quotes don't count,
// so they end a match in home_as_tilde. Bytes from 0x80 up do, as parts of UTF-8 letters; the cast
// is needed where char is signed.
bool path_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

std::string or_unknown(const std::optional<std::string>& value) { return value ? *value : "(unknown)"; }

}  // namespace

// A variable set to an empty value counts as not set.
std::vector<std::string> proxy_variables_set(const EnvLookup& env) {
    std::vector<std::string> names;
    for (const char* name : PROXY_VARIABLES)
        if (auto value = env(name); value && !value->empty()) names.emplace_back(name);
    return names;
}

// Walks back from the end, so the cost depends on the lines taken and not on the size of the log.
// For "a\nb\nc\n" and a count of 2, the final newline is dropped, "c" and then "b" are taken, and
// the reversed result is "b", "c".
std::vector<std::string> newest_lines(std::string_view text, std::size_t count) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::vector<std::string> lines;
    while (!text.empty() && lines.size() < count) {
        const auto start = text.rfind('\n');
        lines.emplace_back(text.substr(start == std::string_view::npos ? 0 : start + 1));
        text = start == std::string_view::npos ? std::string_view() : text.substr(0, start);
    }
    return {lines.rbegin(), lines.rend()};
}

std::string home_as_tilde(std::string text, std::string_view home) {
    while (home.size() > 1 && (home.ends_with('/') || home.ends_with('\\'))) home.remove_suffix(1);
    // A home of "/" or an empty one would match at every slash or position, and an empty match
    // would never move the loop forward.
    if (home.size() < 2) return text;
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto found = text.find(home, at);
        if (found == std::string::npos) {
            out.append(text, at, std::string::npos);
            break;
        }
        const std::size_t end = found + home.size();
        // Only the whole folder: "/home/al" is not the start of "/home/alice".
        const bool whole = (found == 0 || !path_character(text[found - 1])) &&
                           (end == text.size() || !path_character(text[end]));
        // Text before the match is copied as it is. With home "/home/al", "/home/al/x" becomes
        // "~/x", while "/mnt/home/al" stays, since the "t" before the match is a path character.
        out.append(text, at, found - at);
        out += whole ? std::string("~") : std::string(home);
        at = end;
    }
    return out;
}

std::string diagnostics_report(const DiagnosticsFacts& facts, std::string_view home) {
    std::string proxies, downloads;
    for (const auto& name : facts.proxy_variables) proxies += (proxies.empty() ? "" : ", ") + name;
    for (const auto& line : facts.recent_downloads) downloads += "\n  " + line;
    std::string report = "launcher: " + facts.launcher + "\nsystem: " + facts.system +
                         "\nweb view: " + facts.web_view + "\nengine: " + or_unknown(facts.engine_path) +
                         "\nengine version: " + or_unknown(facts.engine_version) +
                         "\ndesktop mode check: " + or_unknown(facts.help_answer) + "\nuv: " +
                         or_unknown(facts.uv_path) + "\nuv version: " + or_unknown(facts.uv_version) + "\nport: " +
                         (facts.port ? std::to_string(*facts.port) +
                                           (facts.port_source.empty() ? "" : " (" + facts.port_source + ")")
                                     : "(none)") +
                         "\ninstall source: " + facts.install_source +
                         "\nproxy variables set: " + (proxies.empty() ? "(none)" : proxies) +
                         "\nlast failure shown: " + mask_secrets(facts.last_failure.value_or("(none)")) +
                         "\nrecent downloads:" + (downloads.empty() ? " (none)" : downloads) + "\n";
    // Pointers keep the whole log texts from being copied into the list.
    for (const auto& [name, text] : {std::pair{"launcher.log", &facts.launcher_log},
                                     std::pair{"engine.log", &facts.engine_log},
                                     std::pair{"install.log", &facts.install_log}}) {
        report += "\n--- " + std::string(name) + ", newest " + std::to_string(REPORT_LOG_LINES) + " lines\n";
        for (const auto& line : newest_lines(*text, REPORT_LOG_LINES)) report += mask_secrets(line) + "\n";
    }
    return home_as_tilde(std::move(report), home);
}

}  // namespace sp
