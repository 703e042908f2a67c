// An installer that outlives the window. The launcher's own executable,
// started again in a helper mode, owns the installer to its end: it holds
// the folder's lock, keeps the time limit and lets the output go to a file
// that the launcher follows for the live progress while it is there.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/process.hpp"

namespace sp {

inline constexpr std::string_view INSTALL_RELAY_FLAG = "--install-relay";
// Below the data folder.
inline constexpr std::string_view INSTALL_RELAY_DIR = "installer";
// Held by a relay for as long as it runs.
inline constexpr std::string_view INSTALL_RELAY_LOCK_FILE = "running.lock";

struct InstallerRelay {
    std::filesystem::path program;  // the launcher's own executable
    std::filesystem::path folder;   // the lock, and each run's output and status
    // A file removed once the installer has succeeded, though nobody
    // watches any longer: the mark of an install not yet finished.
    std::optional<std::filesystem::path> clears_on_success;
};

// The files of one relayed run, named for this process and a counter.
struct RelayRun {
    std::filesystem::path output;  // the installer's standard output and error
    std::filesystem::path status;  // written by the relay at its end
};
RelayRun next_relay_run(const InstallerRelay& relay);

// The command that starts the relay for `installer` (its environment and
// folder included), with the installer's time limit and polling interval.
os::Command relay_command(const os::Command& installer, const InstallerRelay& relay, const RelayRun& run,
                          std::chrono::milliseconds limit, std::chrono::milliseconds poll);

// How a relayed installer ended, as the relay records it.
struct RelayOutcome {
    enum class Kind { Exited, NotStarted, WaitFailed, TimedOut } kind = Kind::Exited;
    os::ExitStatus exit;  // Exited
    std::string error;    // NotStarted, WaitFailed
};
std::string relay_outcome_text(const RelayOutcome& outcome);
std::optional<RelayOutcome> parse_relay_outcome(std::string_view text);

// Waits until no relay holds the folder's lock, for at most `limit`; true
// when none does (any longer). The runs of relays gone are then removed.
bool wait_for_relays(const std::filesystem::path& folder, std::chrono::milliseconds limit);
// Whether a relay is running now.
bool relay_running(const std::filesystem::path& folder);

// The helper mode: `arguments` as the program got them, this mode's flag
// second. Its exit code.
int run_install_relay(const std::vector<std::string>& arguments);

}  // namespace sp
