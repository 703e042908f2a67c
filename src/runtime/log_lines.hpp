// Bounded capture of the lines that child processes write.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os.hpp"

namespace sp {

inline constexpr std::size_t LOG_LINES_HIGH_WATER = 400;
inline constexpr std::size_t LOG_LINES_DROP = 200;
inline constexpr std::size_t LOG_TAIL_LINES = 12;

struct LogLines {
    std::mutex mutex;
    std::deque<std::string> lines;
};

// Appends one line; a list over the high-water mark first drops its oldest lines.
void append_line(LogLines& log, std::string line);

// Reads the pipe to its end, a read error or the first line that is not
// UTF-8, appending each line. Runs on the calling thread.
void collect_lines(const os::Fd& pipe, LogLines& log);

// Starts a detached thread that runs `collect_lines` and then closes the pipe.
void start_line_collector(os::Fd pipe, std::shared_ptr<LogLines> log);

// The newest `count` lines, oldest first. The caller holds `log.mutex`.
std::vector<std::string> newest_lines_locked(const LogLines& log, std::size_t count);

// The newest twelve lines joined with "\n".
std::string log_tail(LogLines& log);

}  // namespace sp
