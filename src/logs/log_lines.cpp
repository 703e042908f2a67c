#include "logs/log_lines.hpp"
#include "logs/redact.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/text.hpp"

#include <system_error>
#include <thread>

namespace sp {

void append_line(LogLines& log, std::string line) {
    // What a child prints is shown and logged: an address's password never is.
    if (line.find("://") != std::string::npos) line = mask_addresses(line);
    if (log.also) log.also(line);
    std::lock_guard lock(log.mutex);
    if (log.lines.size() > LOG_LINES_HIGH_WATER)
        log.lines.erase(log.lines.begin(), log.lines.begin() + LOG_LINES_DROP);
    log.lines.push_back(std::move(line));
}

namespace {

// The longest prefix of `text` of at most `limit` bytes that does not split
// a UTF-8 sequence.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t end = limit;
    // Step back over the continuation bytes of the cut character; a character
    // has at most three.
    for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i)
        --end;
    return end;
}

// Every line is kept, whatever its bytes: console programs write in the
// console's code page, and the lines after such a one explain a failure.
// Only a "\r" right before a "\n" belongs to the line end; the last line of
// a stream keeps one it ends with.
void emit_pending(LineSplitter& lines, bool before_newline) {
    std::string_view line(lines.pending);
    if (before_newline && !lines.overlong && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string text = os::text_from_child_output(line);
    // Replacement characters can make a line longer than its bytes.
    text.resize(utf8_prefix_length(text, LOG_LINE_MAX_BYTES));
    // Decoding can take four times the bytes; what is kept holds no more than the cap.
    if (text.capacity() > LOG_LINE_MAX_BYTES) text.shrink_to_fit();
    append_line(lines.log, std::move(text));
    lines.pending.clear();
    lines.overlong = false;
}

void take_part(LineSplitter& lines, std::string_view part) {
    if (lines.overlong) return;
    std::size_t room = LOG_LINE_MAX_BYTES - lines.pending.size();
    if (part.size() <= room) {
        lines.pending.append(part);
        return;
    }
    // Keep whole characters only; a "\r" cut off here is not a line end.
    lines.pending.append(part.substr(0, room + 1));
    lines.pending.resize(utf8_prefix_length(lines.pending, LOG_LINE_MAX_BYTES));
    lines.overlong = true;
}

}  // namespace

void LineSplitter::feed(std::string_view chunk) {
    while (!chunk.empty()) {
        std::size_t newline = chunk.find('\n');
        take_part(*this, chunk.substr(0, newline));
        if (newline == std::string_view::npos) break;
        emit_pending(*this, true);
        chunk.remove_prefix(newline + 1);
    }
}

void LineSplitter::finish() {
    if (!pending.empty()) emit_pending(*this, false);
}

void collect_lines(const os::Fd& pipe, LogLines& log) {
    char buffer[8192];
    LineSplitter lines(log);
    for (;;) {
        long n = os::read_some(pipe, buffer, sizeof buffer);
        if (n <= 0) break;
        lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    lines.finish();
}

void start_line_collector(os::Fd pipe, std::shared_ptr<LogLines> log) {
    {
        std::lock_guard lock(log->mutex);
        ++log->active_collectors;
    }
    auto finished = [](LogLines& log) {
        std::lock_guard lock(log.mutex);
        --log.active_collectors;
        log.collectors_done.notify_all();
    };
    try {
        std::thread([pipe = std::move(pipe), log, finished]() mutable {
            collect_lines(pipe, *log);
            pipe.reset();
            finished(*log);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: carry on without this capture. The pipe closes
        // with the failed thread's closure.
        finished(*log);
    }
}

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
