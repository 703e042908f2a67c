// What the launcher does repeatedly: progress pushes every 300 ms while an
// installer runs, one line append per captured line, one status look a second.
// Run: build/bench/core_bench
#include <benchmark/benchmark.h>

#include "page/page_messaging.hpp"
#include "runtime/engine.hpp"
#include "runtime/log_lines.hpp"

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
                             std::make_shared<LogLines>()};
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
    engine.child = std::move(os::spawn(command).child);
    for (auto _ : state) benchmark::DoNotOptimize(child_status(engine));
    stop_child(engine, StopWait::Yes);
}
BENCHMARK(BM_ChildStatusOfRunningChild);

}  // namespace
}  // namespace sp
