#include "logs/logs.hpp"

#include <chrono>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include "logs/redact.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"

namespace sp {

namespace fs = std::filesystem;

namespace {

fs::path generation(const fs::path& path, int n) {
    return path.parent_path() / os::path_from_utf8(os::utf8_from_path(path.stem()) + "." + std::to_string(n) +
                                                   os::utf8_from_path(path.extension()));
}

// X.log becomes X.1.log, X.1 becomes X.2 and so on; the oldest goes.
void rotate(const fs::path& path) {
    std::error_code ignored;
    fs::remove(generation(path, LOG_FILE_GENERATIONS), ignored);
    for (int n = LOG_FILE_GENERATIONS - 1; n >= 1; --n)
        fs::rename(generation(path, n), generation(path, n + 1), ignored);
    fs::rename(path, generation(path, 1), ignored);
}

// One batch to the file, rotating first when it would pass the cap. Under
// the lock shared by every instance, so the size seen is the size written to.
// `lock_missed`: another holder kept the lock past `limit`, and the batch
// went on without it.
bool append(const fs::path& path, std::string_view bytes, std::chrono::milliseconds limit, bool& lock_missed) {
    os::FileLock lock = os::lock_file(path.parent_path() / os::path_from_utf8(LOG_LOCK_FILE), limit);
    lock_missed = lock.held_elsewhere;
    auto file = os::open_for_append(path);
    if (file && file->size > 0 && file->size + bytes.size() > LOG_FILE_CAP) {
        file->fd.reset();  // Windows renames no open file
        rotate(path);
        file = os::open_for_append(path);
    }
    return file && os::write_all(file->fd, bytes);
}

void add(LogFile& file, std::string text) {
    // The logs are UTF-8 throughout; a path in another encoding is shown
    // with its bad bytes replaced.
    if (!os::is_valid_utf8(text)) text = os::lossy_utf8(text);
    bool first, half_full;
    {
        std::lock_guard lock(file.mutex);
        if (file.off || file.buffer.size() + text.size() > LOG_BUFFER_MAX) return;
        first = file.buffer.empty();
        file.buffer += text;
        half_full = file.buffer.size() > LOG_BUFFER_MAX / 2;
    }
    if ((first || half_full) && file.writer) {
        std::lock_guard lock(file.writer->mutex);
        file.writer->work = true;
        file.writer->urgent = file.writer->urgent || half_full;
        file.writer->wake.notify_all();
    }
}

void add_event(Logs& logs, std::string_view text) {
    add(logs.launcher, log_time() + " [" + std::to_string(os::current_pid()) + "] " + mask_addresses(text) + "\n");
}

// A failed write drops only its own lines; a file that fails again and
// again is given up, and launcher.log says so when it can.
void write_out(Logs& logs, LogFile& file) {
    std::string bytes;
    {
        std::lock_guard lock(file.mutex);
        if (file.off || file.buffer.empty()) return;
        bytes.swap(file.buffer);
    }
    bool lock_missed = false;
    // A lock kept past its limit once is taken for stuck: later batches try
    // it once, so a stuck lock never slows every write.
    const auto limit = logs.lock_miss_said ? std::chrono::milliseconds(0) : LOG_LOCK_LIMIT;
    const bool written = append(file.path, bytes, limit, lock_missed);
    if (lock_missed && !logs.lock_miss_said) {
        logs.lock_miss_said = true;
        add_event(logs, lock_missed_text(LOG_LOCK_FILE, LOG_LOCK_LIMIT, "written without it"));
    }
    if (written) {
        file.failures = 0;
        return;
    }
    if (++file.failures < LOG_WRITE_FAILURES_TOLERATED) return;
    {
        std::lock_guard lock(file.mutex);
        file.off = true;
        file.buffer.clear();
    }
    if (&file != &logs.launcher)
        add_event(logs, os::utf8_from_path(file.path.filename()) + " cannot be written: given up for this run");
}

void write_all_files(Logs& logs) {
    for (LogFile* file : {&logs.engine, &logs.install, &logs.launcher}) write_out(logs, *file);
}

}  // namespace

Logs::Logs() : writer(std::make_shared<LogWriter>()) {
    for (LogFile* file : {&launcher, &engine, &install}) file->writer = writer.get();
}

Logs::~Logs() {
    std::lock_guard lock(writer->mutex);
    writer->stop = true;
    writer->wake.notify_all();
}

std::optional<fs::path> logs_folder(std::string_view identifier) {
    auto state = os::state_data_dir();
    if (!state) return std::nullopt;
    return *state / os::path_from_utf8(identifier) / "logs";
}

std::shared_ptr<Logs> open_logs(const fs::path& dir) {
    if (!os::create_private_folders(dir)) return nullptr;
    auto logs = std::make_shared<Logs>();
    logs->dir = dir;
    logs->launcher.path = dir / "launcher.log";
    logs->engine.path = dir / "engine.log";
    logs->install.path = dir / "install.log";
    logs->writer->running = true;
    try {
        std::thread([weak = std::weak_ptr<Logs>(logs), writer = logs->writer] {
            for (;;) {
                std::uint64_t asked;
                {
                    std::unique_lock lock(writer->mutex);
                    // Asleep while nothing waits; then lines gather for up to
                    // a second, unless a buffer fills or a flush is asked for.
                    writer->wake.wait(lock, [&] { return writer->work || writer->stop; });
                    writer->wake.wait_for(lock, std::chrono::seconds(1),
                                          [&] { return writer->urgent || writer->stop; });
                    if (writer->stop) return;
                    writer->work = writer->urgent = false;
                    asked = writer->asked;
                }
                if (auto logs = weak.lock()) write_all_files(*logs);
                std::lock_guard lock(writer->mutex);
                writer->done = asked;
                writer->wake.notify_all();
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread the lines are written when a flush asks for them.
        logs->writer->running = false;
    }
    return logs;
}

std::string log_time() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local = os::local_time(seconds);
    char text[40];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(millis));
    return text;
}

void log_event(Logs* logs, std::string_view text) {
    if (logs != nullptr) add_event(*logs, text);
}

std::string lock_missed_text(std::string_view lock, std::chrono::milliseconds waited, std::string_view outcome) {
    return std::string(lock) + " held elsewhere for " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) + " s: " +
           std::string(outcome);
}

void log_line(LogFile& file, std::string_view text) { add(file, log_time() + " " + mask_addresses(text) + "\n"); }

void flush_logs(Logs& logs, std::chrono::milliseconds limit) {
    LogWriter& writer = *logs.writer;
    std::unique_lock lock(writer.mutex);
    if (!writer.running) {
        lock.unlock();
        write_all_files(logs);
        return;
    }
    const std::uint64_t mine = ++writer.asked;
    writer.work = writer.urgent = true;
    writer.wake.notify_all();
    writer.wake.wait_for(lock, limit, [&] { return writer.done >= mine; });
}

}  // namespace sp
