/*
 * Finds out whether an engine executable supports desktop mode by running it and searching its
 * help text, and reads an installed version from directory names without starting anything. The
 * check spawns the child, feeds both of its pipes through a streaming search, and asks for the
 * result only once the pipes are drained and the child has exited. The version lookup walks the
 * tool directories, then their package directories, and stops at the first matching entry name.
 * The search's kept bytes are the only running state, and they belong to the caller.
 */
#include "provision/checks.hpp"
#include "provision/locate.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"

#include <filesystem>
#include <thread>

namespace sp {

namespace fs = std::filesystem;

namespace {

// The last `keep` bytes of `tail` followed by `chunk`.
void keep_last(std::string& tail, std::string_view chunk, std::size_t keep) {
    // This branch is also the one taken when keep is 0, and it leaves the tail empty.
    if (chunk.size() >= keep) {
        tail.assign(chunk.substr(chunk.size() - keep));
        return;
    }
    tail.append(chunk);
    if (tail.size() > keep) tail.erase(0, tail.size() - keep);
}

}  // namespace

void scan_chunk(OptionScan& scan, os::Stream stream, std::string_view chunk) {
    // A match split between two chunks has at least one byte on each side, so one byte less than
    // the option is enough to keep: 11 for the 12 of "--no-browser". If one chunk ends in "--no-"
    // and the next starts with "browser", the seam joins them. The test for an empty option keeps
    // the unsigned subtraction from wrapping.
    const std::size_t keep = scan.option.empty() ? 0 : scan.option.size() - 1;
    std::string& tail = stream == os::Stream::Out ? scan.out_tail : scan.err_tail;
    if (!scan.found_within_one_stream) {
        // A match either lies in the chunk or starts in the bytes kept before it.
        std::string seam = tail + std::string(chunk.substr(0, keep));
        scan.found_within_one_stream = seam.find(scan.option) != std::string::npos ||
                                       chunk.find(scan.option) != std::string_view::npos;
    }
    // The head may fill up over several small chunks; once it holds `keep` bytes it no longer
    // changes, unlike the tails.
    if (stream == os::Stream::Err && scan.err_head.size() < keep)
        scan.err_head.append(chunk.substr(0, keep - scan.err_head.size()));
    // This has to follow the seam search, which needs the tail as it was before this chunk.
    keep_last(tail, chunk, keep);
}

// The second test finds an option begun at the end of standard output and completed at the start
// of standard error. It means something only when out_tail has stopped moving.
bool option_found(const OptionScan& scan) {
    return scan.found_within_one_stream ||
           (scan.out_tail + scan.err_head).find(scan.option) != std::string::npos;
}

bool probe_desktop_mode(const std::string& exe, std::chrono::milliseconds limit) {
    return check_desktop_mode(exe, limit).capable;
}

DesktopModeAnswer check_desktop_mode(const std::string& exe, std::chrono::milliseconds limit) {
    os::Command command;
    command.program = exe;
    command.args = {"web", "--help"};
    command.env_overrides = launcher_variables();
    command.env_overrides.emplace_back("PYTHONUTF8", "1");
    command.std_in = os::Stdio::Null;
    command.std_out = os::Stdio::Pipe;
    command.std_err = os::Stdio::Pipe;
    command.own_group = true;
    auto spawned = os::spawn(command);
    if (!spawned) return {};
    os::Child& child = *spawned;

    // One deadline covers both the draining and the wait for the exit, so the two together cannot
    // use up the limit twice.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The lossy UTF-8 decoding keeps every ASCII byte, so searching the raw
    // bytes gives the same answer, and a help text that never ends costs no
    // memory.
    OptionScan scan{DESKTOP_MODE_OPTION};
    bool drained = os::drain_pipes(child.std_out, child.std_err, deadline,
                                   [&](os::Stream stream, std::string_view chunk) {
                                       scan_chunk(scan, stream, chunk);
                                   });
    bool ended = false;
    // Drained pipes do not prove that the child has exited, so it is polled as well. Its status is
    // looked at before the clock: a child that has ended counts even if the limit has just passed.
    while (drained) {
        auto status = os::try_wait(child);
        if (!status) break;
        if (*status) {
            ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        (void)os::terminate(child);
        // A drain or wait that fails before the deadline also answers no, but with timed_out
        // false.
        return {false, std::chrono::steady_clock::now() >= deadline};
    }
    // The exit code plays no part; only the text decides.
    return {option_found(scan), false};
}

std::optional<std::string> version_from_entry_name(std::string_view name) {
    constexpr std::string_view prefix = "skeinpath-";
    constexpr std::string_view suffix = ".dist-info";
    // In "skeinpath-1.4.2.dist-info" 10 of the 25 characters are prefix and 10 are suffix, which
    // leaves "1.4.2". A name of exactly 20 characters gives an empty version, not nullopt.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return std::nullopt;
    return std::string(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

namespace {

// Package directories of one tool directory: Lib/site-packages on Windows,
// lib/python*/site-packages on POSIX.
std::vector<fs::path> package_dirs(const fs::path& tool_dir, const ToolLayout& layout) {
    if (!layout.versioned_lib_dir) return {tool_dir / "Lib" / "site-packages"};
    std::vector<fs::path> dirs;
    std::error_code error;
    // A missing or unreadable lib directory ends the loop through the error code, so it yields no
    // candidates instead of an exception.
    for (fs::directory_iterator it(tool_dir / "lib", error), end; !error && it != end;
         it.increment(error)) {
        if (os::utf8_from_path(it->path().filename()).starts_with("python"))
            dirs.push_back(it->path() / "site-packages");
    }
    return dirs;
}

}  // namespace

// The order of the tool directories decides which install is reported when several exist.
// Directories that cannot be listed are passed over.
std::optional<VersionEntry> installed_version_entry(const ToolLayout& layout, const EnvLookup& env) {
    for (const auto& tool_dir : engine_tool_dirs(layout, env)) {
        for (const auto& package_dir : package_dirs(os::path_from_utf8(tool_dir), layout)) {
            std::error_code error;
            for (fs::directory_iterator it(package_dir, error), end; !error && it != end;
                 it.increment(error)) {
                if (auto version = version_from_entry_name(os::utf8_from_path(it->path().filename())))
                    return VersionEntry{it->path(), std::move(*version)};
            }
        }
    }
    return std::nullopt;
}

std::optional<VersionEntry> installed_version_entry(const ToolLayout& layout) {
    return installed_version_entry(layout, process_env());
}

std::optional<std::string> read_installed_version(const ToolLayout& layout, const EnvLookup& env) {
    auto entry = installed_version_entry(layout, env);
    if (!entry) return std::nullopt;
    return entry->version;
}

std::optional<std::string> read_installed_version(const ToolLayout& layout) {
    return read_installed_version(layout, process_env());
}

// Each dot-separated part gives its leading digits as a number, and a part without any gives 0:
// "1.4rc2" becomes {1, 4} and "1." becomes {1, 0}. The result is never empty.
std::vector<std::uint64_t> version_components(std::string_view version) {
    std::vector<std::uint64_t> components;
    for (;;) {
        std::size_t dot = version.find('.');
        std::string_view part = version.substr(0, dot);
        std::uint64_t value = 0;
        bool overflow = false;
        for (char c : part) {
            if (c < '0' || c > '9') break;
            std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // Tested before the multiplication, which may wrap; the flag stays set for the rest of
            // the part, and the part then counts as 0.
            if (value > (UINT64_MAX - digit) / 10) overflow = true;
            value = value * 10 + digit;
        }
        components.push_back(overflow ? 0 : value);
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return components;
}

// Missing trailing parts count as 0, so "1.4" equals "1.4.0", while "1.10" is greater than "1.9"
// because the parts compare as numbers.
std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    auto left = version_components(a);
    auto right = version_components(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        std::uint64_t x = i < left.size() ? left[i] : 0;
        std::uint64_t y = i < right.size() ? right[i] : 0;
        if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
}

}  // namespace sp
