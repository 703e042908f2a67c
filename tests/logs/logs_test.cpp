// The launcher's logs: what they record, and that they stay bounded.
#include <gtest/gtest.h>

#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "launch_support.hpp"
#include "logs/logs.hpp"
#include "platform/os/files.hpp"
#include "platform/os/loopback.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"

namespace sp {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The position of the first line at or after `from` holding `part`, or -1.
long find_line(const std::vector<std::string>& lines, const std::string& part, long from = 0) {
    for (long i = from < 0 ? 0 : from; i < static_cast<long>(lines.size()); ++i)
        if (contains(lines[static_cast<std::size_t>(i)], part)) return i;
    return -1;
}

TEST(Logs, ACrashAndItsRestartAreInTheLaunchersAndTheEnginesLogs) {
    IsolatedEnv env;
    AppHandle app = test_app(env);
    app->logs = open_logs(env.root.path / "state" / "logs");
    ASSERT_TRUE(app->logs);
    set_env("SP_STANDIN_STDERR_LINES", "3");
    RecordedWindow window = recording_window();
    auto run = start_launch(app, window.handle, Installed{SP_STANDIN_ENGINE});
    auto first = wait_for_navigation(*window.record);
    ASSERT_TRUE(first);
    const int port = navigated_port(*first);
    os::loopback_exchange(static_cast<std::uint16_t>(port), "GET /crash?code=3 HTTP/1.1\r\n\r\n", 64, 2s);
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(window.record->mutex);
        int navigations = 0;
        for (const auto& script : window.record->scripts)
            navigations += script.starts_with(NAVIGATION_SCRIPT_HEAD);
        return navigations == 2;
    }));
    run->finish();
    flush_logs(*app->logs);

    // Each line: local time with milliseconds, the process id, the event; in order.
    auto launcher = lines_of(app->logs->dir / "launcher.log");
    long at = 0;
    for (const std::string& event : std::vector<std::string>{
             "port " + std::to_string(port) + " (", "spawn " + std::string(SP_STANDIN_ENGINE) + " web --port",
          "engine ready after ", "engine ended (exit code: 3): automatic restart", "port " + std::to_string(port),
          "spawn ", "engine ready after "}) {
        at = find_line(launcher, event, at);
        EXPECT_GE(at, 0) << event << "\n" << read_file(app->logs->dir / "launcher.log");
        if (at < 0) break;
        ++at;
    }
    for (const auto& line : launcher) {
        EXPECT_EQ(line.substr(10, 1), "T") << line;
        EXPECT_EQ(line.substr(19, 1), ".") << line;  // milliseconds
        EXPECT_TRUE(contains(line, " [" + std::to_string(os::current_pid()) + "] ")) << line;
    }

    // The engine's error output, under a header for each launch; the dead
    // engine's last words are there.
    auto engine = lines_of(app->logs->dir / "engine.log");
    long header = find_line(engine, "--- launch on port " + std::to_string(port) + ", process ");
    EXPECT_GE(header, 0) << read_file(app->logs->dir / "engine.log");
    long crash = find_line(engine, "engine: crash requested", header);
    EXPECT_GT(crash, header);
    EXPECT_GT(find_line(engine, "engine log line 3", header), header);
    EXPECT_GT(find_line(engine, "--- launch on port", crash), crash);
}

// A lock another process keeps (a stuck launcher, a home on a network share)
// delays the writer once and never stops it; the log says so once.
TEST(Logs, ALockHeldElsewhereDelaysTheWriterOnceAndNeverStopsIt) {
    TempDir dir;
    auto logs = open_logs(dir.path);
    ASSERT_TRUE(logs);
    os::FileLock held = os::try_lock_file(dir.path / LOG_LOCK_FILE);
    ASSERT_TRUE(held.fd);
    const auto log_file = dir.path / "launcher.log";
    log_event(logs.get(), "first");
    EXPECT_TRUE(wait_until([&] { return contains(read_file(log_file), "] first\n"); }));
    log_event(logs.get(), "second");
    EXPECT_TRUE(wait_until([&] { return contains(read_file(log_file), "] second\n"); }));
    const std::string log = read_file(log_file);
    const std::string said = "] logs.lock held elsewhere for 2 s: written without it\n";
    EXPECT_TRUE(contains(log, said)) << log;
    EXPECT_EQ(log.find(said), log.rfind(said)) << log;
}

// A path named under another locale reaches the log with its bad bytes
// replaced: the file stays UTF-8 for whoever reads it.
TEST(Logs, TextInAnotherEncodingIsWrittenAsUtf8) {
    TempDir dir;
    auto logs = open_logs(dir.path);
    ASSERT_TRUE(logs);
    log_event(logs.get(), "installed engine /home/\xd5\xc5/tandor");
    log_line(logs->engine, "\xd5\xc5");
    flush_logs(*logs);
    for (const char* name : {"launcher.log", "engine.log"}) {
        const std::string log = read_file(dir.path / name);
        EXPECT_TRUE(contains(log, "\xef\xbf\xbd")) << name << ": " << log;
        EXPECT_TRUE(os::is_valid_utf8(log)) << name;
    }
}

TEST(Logs, AFloodKeepsEveryFileUnderItsCap) {
    TempDir dir;
    auto logs = open_logs(dir.path);
    ASSERT_TRUE(logs);
    const std::string line(1000, 'x');
    // 200 MB through one log, written as the writer thread would.
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 1000; ++i) log_line(logs->engine, line);
        flush_logs(*logs);
        std::uintmax_t total = 0;
        for (const auto& entry : fs::directory_iterator(dir.path)) {
            EXPECT_LE(entry.file_size(), LOG_FILE_CAP) << text(entry.path());
            total += entry.file_size();
        }
        ASSERT_LE(total, LOG_FILE_CAP * (LOG_FILE_GENERATIONS + 1));
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path)) names.push_back(text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"engine.1.log", "engine.2.log", "engine.3.log", "engine.log",
                                               std::string(LOG_LOCK_FILE)}));
}

#ifndef _WIN32
// What can sit where a log belongs. None may hold the writer or be written
// through; the other logs go on.
TEST(Logs, OnlyARegularFileAtALogPathIsWritten) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& at, const fs::path& elsewhere)> make;
        bool written;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}, true},
        {"a regular file", [](const fs::path& at, const fs::path&) { write_file(at, "old\n"); }, true},
        {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false},
        {"a link to another file",
         [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); }, false},
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path elsewhere = dir.path / "elsewhere.txt";
        write_file(elsewhere, "untouched");
        c.make(dir.path / "launcher.log", elsewhere);
        auto logs = open_logs(dir.path);
        ASSERT_TRUE(logs);
        log_event(logs.get(), "an event");
        flush_logs(*logs);
        // Read only where it is a file: reading a FIFO would hold the test.
        if (c.written) {
            EXPECT_TRUE(contains(read_file(dir.path / "launcher.log"), "] an event\n")) << c.what;
        }
        EXPECT_EQ(read_file(elsewhere), "untouched") << c.what;
        // The writer was held by none of them.
        log_line(logs->engine, "still writing");
        flush_logs(*logs);
        EXPECT_TRUE(contains(read_file(dir.path / "engine.log"), " still writing\n")) << c.what;
    }
}

TEST(Logs, TheFilesAndTheirFolderAreTheUsersOnly) {
    TempDir dir;
    const fs::path folder = dir.path / "logs";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
    write_file(folder / "engine.log", "from an older version\n");
    fs::permissions(folder / "engine.log", fs::perms(0644));
    auto logs = open_logs(folder);
    ASSERT_TRUE(logs);
    log_event(logs.get(), "an event");
    log_line(logs->engine, "a line");
    flush_logs(*logs);
    const struct {
        fs::path path;
        fs::perms mode;
    } expected[] = {{folder, fs::perms(0700)}, {folder / "launcher.log", fs::perms(0600)},
                    {folder / "engine.log", fs::perms(0600)}};
    for (const auto& e : expected)
        EXPECT_EQ(fs::status(e.path).permissions() & fs::perms::mask, e.mode) << text(e.path);
}
#endif

TEST(Logs, AFailedWriteDropsItsLinesOnlyAndAFileFailingAgainAndAgainIsGivenUp) {
    TempDir dir;
    auto logs = open_logs(dir.path);
    ASSERT_TRUE(logs);
    const fs::path engine = dir.path / "engine.log";
    // Briefly unwritable: a folder in its place.
    fs::create_directory(engine);
    log_line(logs->engine, "lost");
    flush_logs(*logs);
    fs::remove(engine);
    log_line(logs->engine, "kept");
    flush_logs(*logs);
    EXPECT_FALSE(contains(read_file(engine), "lost"));
    EXPECT_TRUE(contains(read_file(engine), " kept\n"));
    // For good: given up after a few tries, and launcher.log says so once.
    fs::remove(engine);
    fs::create_directory(engine);
    for (int i = 0; i < LOG_WRITE_FAILURES_TOLERATED + 2; ++i) {
        log_line(logs->engine, "line " + std::to_string(i));
        flush_logs(*logs);
    }
    const std::string launcher = read_file(dir.path / "launcher.log");
    const std::string note = "] engine.log cannot be written: given up for this run\n";
    EXPECT_TRUE(contains(launcher, note)) << launcher;
    EXPECT_EQ(launcher.find(note), launcher.rfind(note)) << launcher;
}

// Two launchers logging into one folder take turns rotating: every
// generation is full and no line is pushed out early.
TEST(Logs, TwoWritersRotatingOneFileKeepEveryGenerationFull) {
    TempDir dir;
    const std::string padding(1000, 'x');
    constexpr int LINES = 7000;  // each; together about 3.4 files' worth
    auto write = [&](int writer) {
        auto logs = open_logs(dir.path);
        ASSERT_TRUE(logs);
        for (int i = 0; i < LINES; ++i) {
            log_line(logs->engine, std::to_string(writer) + " " + std::to_string(i) + " " + padding);
            flush_logs(*logs);
        }
        flush_logs(*logs);
    };
    std::thread first(write, 1), second(write, 2);
    first.join();
    second.join();
    std::size_t lines = 0;
    for (const char* name : {"engine.log", "engine.1.log", "engine.2.log", "engine.3.log"}) {
        const std::string content = read_file(dir.path / name);
        lines += static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
        if (std::string(name) != "engine.log" && std::string(name) != "engine.3.log") {
            EXPECT_GT(content.size(), LOG_FILE_CAP - 256 * 1024) << name;
        }
    }
    EXPECT_EQ(lines, 2u * LINES);
}

TEST(Logs, AFolderThatCannotBeMadeTurnsLoggingOffAndNothingElse) {
    IsolatedEnv env;
    write_file(env.root.path / "state", "a file where the folder belongs");
    EXPECT_FALSE(open_logs(env.root.path / "state" / "logs"));
    // Without logs the launch goes on as before.
    AppHandle app = test_app(env);
    RecordedWindow window = recording_window();
    auto run = start_launch(app, window.handle, Installed{SP_STANDIN_ENGINE});
    EXPECT_TRUE(wait_for_navigation(*window.record));
}

}  // namespace
}  // namespace sp
