/*
 * Keeps log lines in memory and writes them to size-limited files from a background thread, so
 * that code which logs does not wait for the disk. Logging appends to a file's buffer under its
 * mutex; a flush swaps the buffer out under that mutex and then writes with only the write mutex
 * held. Where both are needed, the write mutex is taken first. A failed write turns that one file
 * off for good, and the other files go on.
 */
#include "runtime/logs.hpp"

#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>

#include "platform/os.hpp"

namespace sp {

namespace fs = std::filesystem;

namespace {

// The number goes before the extension: "launcher.log" with 1 gives "launcher.1.log".
fs::path generation(const fs::path& path, int n) {
    return path.parent_path() / os::path_from_utf8(os::utf8_from_path(path.stem()) + "." + std::to_string(n) +
                                                   os::utf8_from_path(path.extension()));
}

// X.log becomes X.1.log, X.1 becomes X.2 and so on; the oldest goes.
void rotate(const fs::path& path) {
    std::error_code ignored;
    fs::remove(generation(path, LOG_FILE_GENERATIONS), ignored);
    // Runs from old to new, .2 to .3 and then .1 to .2, so each name is vacated before the next
    // file moves into it. Errors are ignored because a young log has no older generations yet.
    for (int n = LOG_FILE_GENERATIONS - 1; n >= 1; --n)
        fs::rename(generation(path, n), generation(path, n + 1), ignored);
    fs::rename(path, generation(path, 1), ignored);
}

void write_out(LogFile& file) {
    // Held from the swap to the end of the append, so two flushes at once cannot write their
    // batches in the wrong order.
    std::lock_guard writing(file.write_mutex);
    std::string bytes;
    {
        std::lock_guard lock(file.mutex);
        if (file.off || file.buffer.empty()) return;
        bytes.swap(file.buffer);
    }
    std::error_code error;
    std::uintmax_t size = fs::file_size(file.path, error);
    // Rotation comes before the write, so a batch is never split over two files: 4,194,000 bytes
    // and a batch of 500 would pass 4,194,304, and the batch starts a new file. A missing file
    // gives an error here and is simply created by the append.
    if (!error && size > 0 && size + bytes.size() > LOG_FILE_CAP) rotate(file.path);
    if (!os::append_to_file(file.path, bytes)) {
        // A full disk or a read-only file: this log is given up.
        std::lock_guard lock(file.mutex);
        file.off = true;
        file.buffer.clear();
    }
}

void add(LogFile& file, std::string text) {
    bool half_full;
    {
        std::lock_guard lock(file.mutex);
        // A text that does not fit is dropped whole, so no line is cut in the middle.
        if (file.off || file.buffer.size() + text.size() > LOG_BUFFER_MAX) return;
        file.buffer += text;
        half_full = file.buffer.size() > LOG_BUFFER_MAX / 2;
    }
    if (half_full && file.writer_wake) file.writer_wake->notify_one();
}

}  // namespace

std::shared_ptr<Logs> open_logs(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error || !fs::is_directory(dir, error)) return nullptr;
    auto logs = std::make_shared<Logs>();
    logs->dir = dir;
    logs->launcher.path = dir / "launcher.log";
    logs->engine.path = dir / "engine.log";
    logs->install.path = dir / "install.log";
    // Set before the thread starts and before anyone can log. The pointer leads into the same
    // record, so it lives as long as the files do.
    for (LogFile* file : {&logs->launcher, &logs->engine, &logs->install}) file->writer_wake = &logs->writer_wake;
    try {
        // Once a second, or sooner when a buffer fills; ends with the record.
        std::thread([weak = std::weak_ptr<Logs>(logs)] {
            for (;;) {
                // The strong reference lasts for one round. If the last other owner lets go during
                // the wait, this round still flushes, and the next lock finds nothing and ends the
                // thread.
                auto logs = weak.lock();
                if (!logs) return;
                {
                    std::unique_lock lock(logs->writer_mutex);
                    // Waits without a condition: a spurious wake only flushes early, and a missed
                    // one costs at most a second.
                    logs->writer_wake.wait_for(lock, std::chrono::seconds(1));
                }
                flush_logs(*logs);
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread the logs are written at exit only.
    }
    return logs;
}

std::string log_time() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[40];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // Padded to three digits, so 7 ms reads ".007" and times of equal offset sort as text.
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(millis));
    return text;
}

void log_event(Logs* logs, std::string_view text) {
    if (logs == nullptr) return;
    add(logs->launcher, log_time() + " [" + std::to_string(os::current_pid()) + "] " + std::string(text) + "\n");
}

void log_line(LogFile& file, std::string_view text) { add(file, log_time() + " " + std::string(text) + "\n"); }

void flush_logs(Logs& logs) {
    for (LogFile* file : {&logs.launcher, &logs.engine, &logs.install}) write_out(*file);
}

}  // namespace sp
