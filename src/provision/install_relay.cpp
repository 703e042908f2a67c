#include "provision/install_relay.hpp"
#include "platform/os/error.hpp"
#include "platform/os/files.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"

#include <atomic>
#include <charconv>
#include <thread>

namespace sp {

namespace fs = std::filesystem;

namespace {

fs::path lock_path(const fs::path& folder) { return folder / os::path_from_utf8(INSTALL_RELAY_LOCK_FILE); }

// The whole text must be a number: "" and "12x" give nothing. A minus sign is accepted, so callers
// check the range themselves.
std::optional<long long> number(std::string_view text) {
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Every file but the lock; called while no relay runs.
void remove_old_runs(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename() == os::path_from_utf8(INSTALL_RELAY_LOCK_FILE)) continue;
        // A file that cannot be removed is passed over and the rest are still tried.
        std::error_code ignored;
        fs::remove(entry.path(), ignored);
    }
}

}  // namespace

RelayRun next_relay_run(const InstallerRelay& relay) {
    static std::atomic<unsigned> counter{0};
    // Process 4312 gets 4312-1.out and 4312-1.status, then 4312-2.out: the counter separates runs
    // within a process, the process id separates launchers sharing the folder.
    const std::string stem = std::to_string(os::current_pid()) + "-" + std::to_string(++counter);
    return {relay.folder / os::path_from_utf8(stem + ".out"), relay.folder / os::path_from_utf8(stem + ".status")};
}

os::Command relay_command(const os::Command& installer, const InstallerRelay& relay, const RelayRun& run,
                          std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
    os::Command command;
    command.program = os::utf8_from_path(relay.program);
    // With the program name at 0, the relay finds the flag at 1, the folder at 2, output and
    // status at 3 and 4, limit and poll in milliseconds at 5 and 6, the file to clear at 7 and the
    // installer from 8 on. The file to clear is an empty text when unset, so that what follows
    // keeps its place.
    command.args = {std::string(INSTALL_RELAY_FLAG),
                    os::utf8_from_path(relay.folder),
                    os::utf8_from_path(run.output),
                    os::utf8_from_path(run.status),
                    std::to_string(limit.count()),
                    std::to_string(poll.count()),
                    relay.clears_on_success ? os::utf8_from_path(*relay.clears_on_success) : std::string(),
                    installer.program};
    command.args.insert(command.args.end(), installer.args.begin(), installer.args.end());
    // Folder and variables are set on the relay itself; run_install_relay gives the installer none
    // of its own.
    command.working_dir = installer.working_dir;
    command.env_overrides = installer.env_overrides;
    command.std_in = os::Stdio::Null;
    command.std_out = os::Stdio::Null;
    command.std_err = os::Stdio::Null;
    // Its own group, outside the launcher's: nothing that ends the launcher
    // ends the relay.
    command.own_group = true;
    command.group_ends_with_launcher = false;
    return command;
}

std::string relay_outcome_text(const RelayOutcome& outcome) {
    switch (outcome.kind) {
    case RelayOutcome::Kind::Exited:
        // An ordinary exit with code 1 is written as "exited 0 1 0": signaled, code, unknown.
        return "exited " + std::to_string(outcome.exit.signaled) + " " + std::to_string(outcome.exit.code) + " " +
               std::to_string(outcome.exit.unknown);
    case RelayOutcome::Kind::NotStarted:
        return "not-started " + outcome.error;
    case RelayOutcome::Kind::WaitFailed:
        return "wait-failed " + outcome.error;
    case RelayOutcome::Kind::TimedOut:
        return "timed-out";
    }
    return {};
}

std::optional<RelayOutcome> parse_relay_outcome(std::string_view text) {
    auto after = [&](std::string_view word) -> std::optional<std::string> {
        if (!text.starts_with(word)) return std::nullopt;
        return std::string(text.substr(word.size()));
    };
    if (text == "timed-out") return RelayOutcome{RelayOutcome::Kind::TimedOut, {}, {}};
    if (auto error = after("not-started ")) return RelayOutcome{RelayOutcome::Kind::NotStarted, {}, *error};
    if (auto error = after("wait-failed ")) return RelayOutcome{RelayOutcome::Kind::WaitFailed, {}, *error};
    auto fields = after("exited ");
    if (!fields) return std::nullopt;
    std::string_view rest = *fields;
    long long values[3];
    for (int i = 0; i < 3; ++i) {
        std::size_t end = rest.find(' ');
        // The first two fields must be followed by a space and the third must not: "0 1" fails at
        // the second field, "0 1 0 5" at the third.
        if ((end == std::string_view::npos) != (i == 2)) return std::nullopt;
        auto parsed = number(rest.substr(0, end));
        // Keeps the code within 32 bits, so the cast below loses nothing.
        if (!parsed || *parsed < 0 || *parsed > 0xFFFFFFFFLL) return std::nullopt;
        values[i] = *parsed;
        if (i < 2) rest.remove_prefix(end + 1);
    }
    // The outer fields are flags, so anything but 0 or 1 means the record is not ours.
    if (values[0] > 1 || values[2] > 1) return std::nullopt;
    RelayOutcome outcome;
    outcome.exit = os::ExitStatus{values[0] == 1, static_cast<std::uint32_t>(values[1]), values[2] == 1};
    return outcome;
}

// Tries the lock without waiting, so it can be asked at any time.
bool relay_running(const fs::path& folder) { return os::try_lock_file(lock_path(folder)).held_elsewhere; }

bool wait_for_relays(const fs::path& folder, std::chrono::milliseconds limit) {
    (void)os::create_private_folders(folder);
    os::FileLock lock = os::lock_file(lock_path(folder), limit);
    if (lock.held_elsewhere) return false;
    if (lock.fd) remove_old_runs(folder);
    return true;
}

int run_install_relay(const std::vector<std::string>& arguments) {
    if (arguments.size() < 9) return 2;
    const fs::path folder = os::path_from_utf8(arguments[2]);
    const fs::path output = os::path_from_utf8(arguments[3]);
    const fs::path status = os::path_from_utf8(arguments[4]);
    const auto limit = number(arguments[5]);
    const auto poll = number(arguments[6]);
    if (!limit || !poll || *limit < 0 || *poll <= 0) return 2;
    const std::chrono::milliseconds limit_ms(*limit), poll_ms(*poll);

    // Another relay left by an earlier start goes first; past its limit it
    // is stuck, and this one goes on.
    os::FileLock lock = os::lock_file(lock_path(folder), limit_ms);
    auto finish = [&](const RelayOutcome& outcome) {
        return os::write_file(status, relay_outcome_text(outcome)) ? 0 : 1;
    };

    os::Command installer;
    installer.program = arguments[8];
    installer.args.assign(arguments.begin() + 9, arguments.end());
    installer.std_in = os::Stdio::Null;
    installer.std_out = os::Stdio::File;
    installer.std_err = os::Stdio::File;
    installer.output_file = output;
    // Terminating it ends whatever it started (a download, a script), and so
    // does the relay's own end on Windows.
    installer.own_group = true;
    auto spawned = os::spawn(installer);
    if (!spawned) return finish({RelayOutcome::Kind::NotStarted, {}, spawned.error().text});
    os::Child child = std::move(*spawned);

    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto ended = os::try_wait(child);
        if (!ended) return finish({RelayOutcome::Kind::WaitFailed, {}, ended.error().text});
        if (*ended) {
            const os::ExitStatus exit = **ended;
            // Released here: no thread is left collecting it while the relay ends.
            (void)os::wait(child);
            if (!exit.signaled && !exit.unknown && exit.code == 0 && !arguments[7].empty()) {
                std::error_code ignored;
                fs::remove(os::path_from_utf8(arguments[7]), ignored);
            }
            return finish({RelayOutcome::Kind::Exited, exit, {}});
        }
        if (std::chrono::steady_clock::now() - start > limit_ms) {
            (void)os::terminate(child);
            (void)os::wait(child);
            return finish({RelayOutcome::Kind::TimedOut, {}, {}});
        }
        std::this_thread::sleep_for(poll_ms);
    }
}

}  // namespace sp
