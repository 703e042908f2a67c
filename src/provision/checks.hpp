// Whether an installed engine can run in desktop mode, and how old it is.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/pipes.hpp"
#include "provision/locate.hpp"

namespace sp {

inline constexpr std::string_view DESKTOP_MODE_OPTION = "--no-browser";

// Looks for an option in a child's standard output followed directly by its
// standard error, fed chunk by chunk as they arrive from either stream. It
// holds a few bytes of each, however much the child writes.
struct OptionScan {
    explicit OptionScan(std::string_view option) : option(option) {}
    std::string_view option;
    bool found_within_one_stream = false;
    std::string out_tail;  // the last bytes of standard output, for the seam
    std::string err_head;  // the first bytes of standard error, for the seam
    std::string err_tail;
};
void scan_chunk(OptionScan& scan, os::Stream stream, std::string_view chunk);
// Whether the option occurs in the joined text; call once both streams ended.
bool option_found(const OptionScan& scan);

// Runs `exe web --help`; capable when its output names "--no-browser". A
// probe still running after `limit` is terminated and answers no.
struct DesktopModeAnswer {
    bool capable = false;
    bool timed_out = false;
};
DesktopModeAnswer check_desktop_mode(const std::string& exe, std::chrono::milliseconds limit);
bool probe_desktop_mode(const std::string& exe, std::chrono::milliseconds limit);

// The version in a metadata directory name "skeinpath-<version>.dist-info".
std::optional<std::string> version_from_entry_name(std::string_view name);

// The engine package's metadata directory in the uv tool directories, and
// the version its name carries.
struct VersionEntry {
    std::filesystem::path path;
    std::string version;
};
std::optional<VersionEntry> installed_version_entry(const ToolLayout& layout, const EnvLookup& env);
std::optional<VersionEntry> installed_version_entry(const ToolLayout& layout);

// The version of the engine package in the uv tool directories.
std::optional<std::string> read_installed_version(const ToolLayout& layout, const EnvLookup& env);
std::optional<std::string> read_installed_version(const ToolLayout& layout);

std::vector<std::uint64_t> version_components(std::string_view version);
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace sp
