// Bounded capture of the lines that child processes write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/pipes.hpp"
#include "platform/os/text.hpp"

namespace sp {

inline constexpr std::size_t LOG_LINES_HIGH_WATER = 400;
inline constexpr std::size_t LOG_LINES_DROP = 200;
inline constexpr std::size_t LOG_TAIL_LINES = 12;
// One captured line holds at most this much; a longer one is cut on a
// character boundary, so memory stays bounded whatever a child writes.
inline constexpr std::size_t LOG_LINE_MAX_BYTES = 64 * 1024;

struct LogLines {
    std::mutex mutex;
    std::deque<std::string> lines;
    // Collectors still reading; a report on a dead child waits for them so
    // that its tail holds the child's last words.
    int active_collectors = 0;
    std::condition_variable collectors_done;
    // Where each line also goes (a log file); set before any collector starts.
    std::function<void(std::string_view line)> also;
};

// Appends one line; a list over the high-water mark first drops its oldest lines.
void append_line(LogLines& log, std::string line);

// Splits a child's byte stream into lines as it arrives, in any pieces:
// each byte is looked at once, and an unfinished line never holds more than
// LOG_LINE_MAX_BYTES, the rest of an overlong line being dropped.
struct LineSplitter {
    explicit LineSplitter(LogLines& log) : log(log) {}
    void feed(std::string_view chunk);
    // The stream has ended: a last line without a line ending still counts.
    void finish();

    LogLines& log;
    std::string pending;
    bool overlong = false;
};

// Reads the pipe to its end or a read error, appending each line as UTF-8
// text (see os::text_from_child_output), cut to LOG_LINE_MAX_BYTES. Runs on
// the calling thread.
void collect_lines(const os::Fd& pipe, LogLines& log);

// Starts a detached thread that runs `collect_lines` and then closes the pipe.
void start_line_collector(os::Fd pipe, std::shared_ptr<LogLines> log);

// Waits until every collector of the list has stopped, at most `limit`.
void wait_for_collectors(LogLines& log, std::chrono::milliseconds limit);

// The newest `count` lines, oldest first. The caller holds `log.mutex`.
std::vector<std::string> newest_lines_locked(const LogLines& log, std::size_t count);

// The newest twelve lines joined with "\n".
std::string log_tail(LogLines& log);

}  // namespace sp
