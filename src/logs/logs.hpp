// Persistent, bounded logs a user can find and send: launcher.log (the
// launcher's own decisions), engine.log (the engine's error output) and
// install.log (the installers' output). Logging never blocks the caller and
// never fails anything: a write that fails drops its lines, and a file that
// keeps failing is given up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sp {

// A file never grows past this; it then becomes X.1.log (X.1 becomes X.2,
// X.2 becomes X.3, X.3 goes), so one kind of log stays under 16 MiB.
inline constexpr std::uintmax_t LOG_FILE_CAP = 4 * 1024 * 1024;
inline constexpr int LOG_FILE_GENERATIONS = 3;
// Lines waiting for the next write; past this a flood is dropped, not held.
inline constexpr std::size_t LOG_BUFFER_MAX = 1024 * 1024;
// Writes that fail in a row before a file is given up for the run.
inline constexpr int LOG_WRITE_FAILURES_TOLERATED = 3;
// Held by whoever rotates or appends, of any instance: two launchers never
// rotate the same file twice over.
inline constexpr std::string_view LOG_LOCK_FILE = "logs.lock";
// A holder keeps it for one write; one that keeps it longer (a stuck
// process, a network home) is not waited for past this.
inline constexpr std::chrono::milliseconds LOG_LOCK_LIMIT{2000};
// How long the UI thread waits for the writer to have written: while the
// window is up, and at the end, when nothing is left to freeze but a
// program that has not quite ended.
inline constexpr std::chrono::milliseconds LOG_FLUSH_UI_LIMIT{1000};
inline constexpr std::chrono::milliseconds LOG_FLUSH_EXIT_LIMIT{3000};

// The writer thread's wake-up, shared with it so the logs can end while it waits.
struct LogWriter {
    std::mutex mutex;
    std::condition_variable wake;
    bool work = false;    // lines wait
    bool urgent = false;  // a buffer is half full, or a flush is asked for
    bool stop = false;
    bool running = false;
    std::uint64_t asked = 0, done = 0;  // flush requests, and the last one written
};

struct LogFile {
    std::filesystem::path path;
    LogWriter* writer = nullptr;  // set on opening
    std::mutex mutex;             // guards `buffer` and `off`
    std::string buffer;
    bool off = false;
    int failures = 0;             // writes failed in a row; the writer's only
};

struct Logs {
    Logs();
    ~Logs();
    Logs(const Logs&) = delete;
    Logs& operator=(const Logs&) = delete;
    std::filesystem::path dir;
    LogFile launcher, engine, install;
    std::shared_ptr<LogWriter> writer;
    bool lock_miss_said = false;  // the writer's only
};

// The logs in `dir`, created when missing and private to the user, with a
// thread that sleeps until lines wait and then writes them within a second.
// Nothing when the folder cannot be made.
std::shared_ptr<Logs> open_logs(const std::filesystem::path& dir);

// The logs folder of the program with this identifier, in the per-user state
// folder; nothing when that cannot be determined.
std::optional<std::filesystem::path> logs_folder(std::string_view identifier);

// The local time in ISO 8601 with milliseconds.
std::string log_time();

// One event of the launcher: "<time> [<pid>] <text>". No-op without logs.
void log_event(Logs* logs, std::string_view text);

// "<lock> held elsewhere for <N> s: <outcome>", for a lock not waited for
// any longer.
std::string lock_missed_text(std::string_view lock, std::chrono::milliseconds waited, std::string_view outcome);

// One line of output: "<time> <text>".
void log_line(LogFile& file, std::string_view text);

// Has the writer write whatever waits now, and waits until it has, at most
// `limit`: the UI thread never waits on a file for long. Without a writer
// thread the lines are written on this one.
void flush_logs(Logs& logs, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace sp
