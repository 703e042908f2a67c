// The diagnostics report a user pastes into an issue or a chat: what runs
// where, and the newest lines of the logs, with nothing secret in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "provision/locate.hpp"

namespace sp {

inline constexpr std::size_t REPORT_LOG_LINES = 40;

struct DiagnosticsFacts {
    std::string launcher;  // version and build
    std::string system;
    std::string web_view;  // and, on Windows, where its runtime was found
    std::optional<std::string> engine_path, engine_version, help_answer;
    std::optional<std::string> uv_path, uv_version;
    std::optional<std::uint16_t> port;
    std::string port_source;
    std::string install_source;
    std::vector<std::string> proxy_variables;  // names only
    std::optional<std::string> last_failure;
    std::vector<std::string> recent_downloads;  // the newest last
    std::string launcher_log, engine_log, install_log;  // whole texts; their newest lines are shown
};

// The proxy variables set in the environment, by name: their values may
// carry a user name and password.
std::vector<std::string> proxy_variables_set(const EnvLookup& env);

// The newest `count` lines of a text, oldest first.
std::vector<std::string> newest_lines(std::string_view text, std::size_t count);

// The text with the home folder written as "~" wherever it begins a path.
std::string home_as_tilde(std::string text, std::string_view home);

std::string diagnostics_report(const DiagnosticsFacts& facts, std::string_view home);

}  // namespace sp
