// Persistent, bounded logs a user can find and send: launcher.log (the
// launcher's own decisions), engine.log (the engine's error output) and
// install.log (the installers' output). Logging never blocks and never fails
// anything: a file that cannot be written is given up quietly.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace sp {

// A file never grows past this; it then becomes X.1.log (X.1 becomes X.2,
// X.2 becomes X.3, X.3 goes), so one kind of log stays under 16 MiB.
inline constexpr std::uintmax_t LOG_FILE_CAP = 4 * 1024 * 1024;
inline constexpr int LOG_FILE_GENERATIONS = 3;
// Lines waiting for the next write; past this a flood is dropped, not held.
inline constexpr std::size_t LOG_BUFFER_MAX = 1024 * 1024;

struct LogFile {
    std::filesystem::path path;
    // Wakes the writer early when a flood fills the buffer; set on opening.
    std::condition_variable* writer_wake = nullptr;
    std::mutex mutex;  // guards `buffer` and `off`
    std::string buffer;
    bool off = false;
    std::mutex write_mutex;  // one write to the file at a time
};

struct Logs {
    std::filesystem::path dir;
    LogFile launcher, engine, install;
    std::mutex writer_mutex;
    std::condition_variable writer_wake;
};

// The logs in `dir`, created when missing, with a thread that writes them at
// least once a second for as long as the record lives. Nothing when the
// folder cannot be made.
std::shared_ptr<Logs> open_logs(const std::filesystem::path& dir);

// The local time in ISO 8601 with milliseconds.
std::string log_time();

// One event of the launcher: "<time> [<pid>] <text>". No-op without logs.
void log_event(Logs* logs, std::string_view text);

// One line of output: "<time> <text>".
void log_line(LogFile& file, std::string_view text);

// Writes whatever waits, now.
void flush_logs(Logs& logs);

}  // namespace sp
