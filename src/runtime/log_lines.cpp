/*
 * Turns what child processes write into a bounded list of lines that several threads share. Each
 * collector thread cuts its pipe's bytes into lines and appends them under the log's mutex, and
 * readers take the newest ones under the same mutex. A collector is counted from before its thread
 * starts until its pipe is closed, so a caller that waits for the collectors and then takes the
 * tail also gets a dead child's last lines.
 */
#include "runtime/log_lines.hpp"

#include <thread>

namespace sp {

void append_line(LogLines& log, std::string line) {
    std::lock_guard lock(log.mutex);
    // The list never exceeds 401 lines: at 401 the oldest 200 go and 201 stay, so the new line
    // makes 202.
    if (log.lines.size() > LOG_LINES_HIGH_WATER)
        log.lines.erase(log.lines.begin(), log.lines.begin() + LOG_LINES_DROP);
    log.lines.push_back(std::move(line));
}

void collect_lines(const os::Fd& pipe, LogLines& log) {
    char buffer[8192];
    std::string pending;
    // After the first line that is not UTF-8 nothing more is kept, but the
    // pipe is still drained: a child whose pipe closed under it would die of
    // a broken pipe or block, and it must be judged by its own exit code.
    bool capturing = true;
    auto emit = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!os::is_valid_utf8(line)) capturing = false;
        if (capturing) append_line(log, std::string(line));
    };
    for (;;) {
        long n = os::read_some(pipe, buffer, sizeof buffer);
        if (n <= 0) break;
        if (!capturing) continue;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; capturing && (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1)
            emit(std::string_view(pending).substr(start, end - start));
        // The unfinished rest waits for the next read: "ab\ncd" emits "ab" and keeps "cd".
        pending.erase(0, start);
    }
    if (capturing && !pending.empty()) emit(pending);
}

void start_line_collector(os::Fd pipe, std::shared_ptr<LogLines> log) {
    {
        // Counted on the caller's thread, so a wait begun right after this call cannot see zero
        // before the collector runs.
        std::lock_guard lock(log->mutex);
        ++log->active_collectors;
    }
    std::thread([pipe = std::move(pipe), log = std::move(log)]() mutable {
        collect_lines(pipe, *log);
        pipe.reset();
        std::lock_guard lock(log->mutex);
        --log->active_collectors;
        log->collectors_done.notify_all();
    }).detach();
}

// The limit matters because a pipe ends only when every process holding its write end has closed
// it. Passing the limit is not reported.
void wait_for_collectors(LogLines& log, std::chrono::milliseconds limit) {
    std::unique_lock lock(log.mutex);
    log.collectors_done.wait_for(lock, limit, [&] { return log.active_collectors == 0; });
}

std::vector<std::string> newest_lines_locked(const LogLines& log, std::size_t count) {
    std::size_t first = log.lines.size() > count ? log.lines.size() - count : 0;
    return {log.lines.begin() + static_cast<std::ptrdiff_t>(first), log.lines.end()};
}

std::string log_tail(LogLines& log) {
    std::lock_guard lock(log.mutex);
    std::string tail;
    for (const auto& line : newest_lines_locked(log, LOG_TAIL_LINES)) {
        tail += line;
        tail += '\n';
    }
    if (!tail.empty()) tail.pop_back();
    return tail;
}

}  // namespace sp
