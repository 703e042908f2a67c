// What the launcher does repeatedly: progress pushes every 300 ms while an
// installer runs, one line append per captured line, one status look a second.
// Capture through a real pipe: short lines, one endless line, "\r" progress.
// Run: build/bench/core_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "logs/log_lines.hpp"
#include "logs/logs.hpp"
#include "page/page_messaging.hpp"
#include "platform/os/process.hpp"
#include "provision/install.hpp"
#include "runtime/engine.hpp"

namespace sp {
namespace {

// A window that takes scripts and drops them, so only the launcher's side is measured.
WindowHandle null_window() {
    auto window = std::make_shared<shell::Window>();
    window->evaluate_script = [](std::string script) {
        benchmark::DoNotOptimize(script.data());
        return true;
    };
    return window;
}

// A progress push with a full line list: its cost must not grow with the
// installer's output, as only the newest eight lines are sent.
void BM_ProgressReportWithFullList(benchmark::State& state) {
    InstallProgress progress{null_window(), "首次启动:正在安装 Tandor 引擎 v1.0.5(约 1-3 分钟,需要联网)…",
                             std::make_shared<LogLines>(), std::nullopt, ""};
    for (int i = 0; i < state.range(0); ++i)
        append_line(*progress.lines, "Resolving dependencies for skeinpath, step " + std::to_string(i));
    for (auto _ : state) show_progress_report(progress);
    state.counters["lines_held"] = static_cast<double>(progress.lines->lines.size());
}
BENCHMARK(BM_ProgressReportWithFullList)->Arg(8)->Arg(400)->Arg(100000);

// Appending to the bounded list: memory stays at most 401 lines.
void BM_AppendLine(benchmark::State& state) {
    LogLines log;
    const std::string line(120, 'x');
    for (auto _ : state) append_line(log, line);
    state.counters["lines_held"] = static_cast<double>(log.lines.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendLine);

void BM_EscapeLongMessage(benchmark::State& state) {
    std::string message;
    for (int i = 0; i < 200; ++i) message += "engine log line with 'quotes' and \\ backslash\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(escape_script_string(message));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}
BENCHMARK(BM_EscapeLongMessage);

// The supervisor's once-a-second look at a running engine.
void BM_ChildStatusOfRunningChild(benchmark::State& state) {
    Engine engine;
    os::Command command;
    command.program = "sleep";
    command.args = {"600"};
    engine.child = std::move(*os::spawn(command));
    for (auto _ : state) benchmark::DoNotOptimize(child_status(engine));
    stop_child(engine, StopWait::Yes);
}
BENCHMARK(BM_ChildStatusOfRunningChild);

// Capture through a real pipe from a child writing `shell_command`'s output.
// The command is a fixed text of this file, never outside input.
std::size_t capture_from_shell(const std::string& shell_command, Logs* logs = nullptr) {
    os::Command command;
    command.program = "sh";
    command.args = {"-c", shell_command};
    command.std_out = os::Stdio::Pipe;
    auto spawned = os::spawn(command);
    if (!spawned) return 0;
    LogLines log;
    if (logs) log.also = [logs](std::string_view line) { log_line(logs->engine, line); };
    collect_lines(spawned->std_out, log);
    (void)os::wait(*spawned);
    return log.lines.size();
}

// Logs in a fresh temporary folder, written by their own thread as in the launcher.
std::shared_ptr<Logs> temporary_logs() {
    char dir[] = "/tmp/sp-bench-logs-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return nullptr;
    return open_logs(dir);
}

void remove_logs(const std::shared_ptr<Logs>& logs) {
    std::error_code ignored;
    if (logs) std::filesystem::remove_all(logs->dir, ignored);
}

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A million short lines: the goal is at least a million lines a second.
void BM_CaptureShortLines(benchmark::State& state) {
    for (auto _ : state) capture_from_shell("yes 'engine log line 12345' | head -n 1000000");
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_CaptureShortLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the engine's log written too: still a million lines a second.
void BM_CaptureShortLinesLogged(benchmark::State& state) {
    auto logs = temporary_logs();
    for (auto _ : state) capture_from_shell("yes 'engine log line 12345' | head -n 1000000", logs.get());
    state.SetItemsProcessed(state.iterations() * 1000000);
    remove_logs(logs);
}
BENCHMARK(BM_CaptureShortLinesLogged)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200 MB of engine output through the log: the folder never holds more than
// the cap times the files of one kind.
void BM_LogFloodPeakDisk(benchmark::State& state) {
    auto logs = temporary_logs();
    const std::string line(1000, 'x');
    std::uintmax_t peak = 0;
    for (auto _ : state) {
        for (int mib = 0; mib < 200; ++mib) {
            for (int i = 0; i < 1000; ++i) log_line(logs->engine, line);
            flush_logs(*logs);
            std::uintmax_t total = 0;
            for (const auto& entry : std::filesystem::directory_iterator(logs->dir)) total += entry.file_size();
            peak = std::max(peak, total);
        }
    }
    state.counters["peak_disk_mib"] = static_cast<double>(peak) / (1 << 20);
    state.counters["limit_mib"] = static_cast<double>(LOG_FILE_CAP * (LOG_FILE_GENERATIONS + 1)) / (1 << 20);
    remove_logs(logs);
}
BENCHMARK(BM_LogFloodPeakDisk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One line of N MiB without a newline: peak memory must not grow with N.
void BM_CaptureOneLongLine(benchmark::State& state) {
    const long mib = state.range(0);
    for (auto _ : state)
        capture_from_shell("head -c " + std::to_string(mib << 20) + " /dev/zero | tr '\\0' x");
    state.SetBytesProcessed(state.iterations() * (mib << 20));
    state.counters["peak_rss_mib"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_CaptureOneLongLine)->Arg(64)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureOneLongLineLogged(benchmark::State& state) {
    auto logs = temporary_logs();
    const long mib = state.range(0);
    for (auto _ : state)
        capture_from_shell("head -c " + std::to_string(mib << 20) + " /dev/zero | tr '\\0' x", logs.get());
    state.SetBytesProcessed(state.iterations() * (mib << 20));
    state.counters["peak_rss_mib"] = static_cast<double>(peak_rss_kib()) / 1024.0;
    remove_logs(logs);
}
BENCHMARK(BM_CaptureOneLongLineLogged)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Progress output of carriage returns only: time must grow linearly with N MiB.
void BM_CaptureCarriageReturns(benchmark::State& state) {
    const long mib = state.range(0);
    for (auto _ : state)
        capture_from_shell("head -c " + std::to_string(mib << 20) + " /dev/zero | tr '\\0' '\\r'");
    state.SetBytesProcessed(state.iterations() * (mib << 20));
}
BENCHMARK(BM_CaptureCarriageReturns)->Arg(12)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace sp
