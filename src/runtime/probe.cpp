/*
 * Decides whether a launched engine has come up, by asking its port over HTTP again and again on
 * the calling thread. Both entry points run the same loop: the first has a limit and a faster pace
 * for a young engine, and the second goes on with the same launch record after a time-out, without
 * a limit. Each round looks at staleness, then the child, then the port. Failures and the time-out
 * are shown in the page, while a stale launch or a taken port shows nothing there.
 */
#include "runtime/probe.hpp"

#include <functional>
#include <thread>

#include "page/page_messaging.hpp"
#include "page/texts.hpp"
#include "platform/os/loopback.hpp"
#include "platform/os/text.hpp"

namespace sp {

namespace {

// Enough for a status line such as "HTTP/1.1 200 OK", the only part of the answer that is judged.
constexpr std::size_t PROBE_RECEIVE_BYTES = 64;

std::string trimmed_tail(LogLines& log) {
    return std::string(os::trim_unicode_whitespace(log_tail(log)));
}

ProbeOutcome port_taken(App& app, std::uint16_t port) {
    log_event(app.logs.get(), "port " + std::to_string(port) + " is held by a process that is not the engine's");
    return ProbeOutcome::PortTaken;
}

// The child ended before it answered.
ProbeOutcome engine_ended(const LaunchRecord& launch, const ChildStatus& status) {
    // Comes first because a restart ends the child on purpose, and that must not be shown as a
    // failure over the newer launch.
    if (launch.stale()) return ProbeOutcome::Stale;
    App& app = launch.app;
    // It could not bind: someone else holds its port.
    if (!os::can_listen_on_loopback(launch.port)) return port_taken(app, launch.port);
    // Any other state has no exit status: the log then says "stopped" and the page text gets an
    // empty one.
    auto* exited = std::get_if<Exited>(&status);
    log_event(app.logs.get(), "engine ended before it was ready (" +
                                  (exited ? exited->status : std::string("stopped")) + ")");
    // The child's end can be seen before its last output has been read from the pipe. Waiting
    // first lets those lines, often the reason for the failure, into the tail below.
    wait_for_collectors(launch.log, DEAD_CHILD_OUTPUT_WAIT);
    show_failure(app, launch.window,
                 texts::ended_while_starting(exited ? exited->status : "", trimmed_tail(launch.log)));
    return ProbeOutcome::Failed;
}

// One probing phase: until ready, the child's end, staleness or, when there
// is one, the limit.
ProbeOutcome probe_phase(const LaunchRecord& launch, std::optional<std::chrono::milliseconds> limit,
                         const std::function<std::chrono::milliseconds()>& pause, std::string_view ready_note) {
    App& app = launch.app;
    const std::string request = probe_request(launch.port);
    for (;;) {
        if (launch.stale()) return ProbeOutcome::Stale;
        // Asked before the port, since a dead child will never answer: without this the loop would
        // run to its limit, or for ever in the phase that has none.
        ChildStatus status = child_status(app.engine);
        if (!std::holds_alternative<Running>(status)) return engine_ended(launch, status);
        auto answer = os::loopback_exchange(launch.port, request, PROBE_RECEIVE_BYTES,
                                            app.timing.probe_attempt_timeout);
        if (answer && probe_answer_ready(*answer)) {
            // Another program may have answered on this port after our engine
            // died; only an answer while our own child runs counts.
            if (!launch.stale() && std::holds_alternative<Running>(child_status(app.engine))) {
                // A running child does not prove that the answer was its own, as it may still be
                // starting while another program holds the port. Only a definite stranger is
                // refused; any other finding counts as ready.
                if (port_holder(app.engine, launch.port) == os::PortHolder::Stranger) return port_taken(app, launch.port);
                auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - launch.started);
                log_event(app.logs.get(),
                          "engine ready after " + std::to_string(waited.count()) + " ms" + std::string(ready_note));
                return ProbeOutcome::Ready;
            }
            // No pause is needed: the launch went stale or the child ended during the exchange,
            // and the next round returns the matching outcome.
            continue;
        }
        // Tested after an attempt, so even a tiny limit allows one. It can be overrun: with a
        // limit of 60 s, an attempt that fails at 59.9 s is followed by a pause and one more
        // attempt.
        if (limit && std::chrono::steady_clock::now() - launch.started >= *limit) return ProbeOutcome::TimedOut;
        // The pause is computed anew each round, so the pace can change while the phase runs.
        std::this_thread::sleep_for(pause());
    }
}

}  // namespace

std::string probe_request(std::uint16_t port) {
    return "GET /api/v1/meta HTTP/1.1\r\nHost: " + std::string(os::LOOPBACK_ADDRESS) + ":" + std::to_string(port) +
           "\r\nConnection: close\r\n\r\n";
}

// The spaces on both sides make it match a whole status code: "HTTP/1.1 200 OK" is ready,
// "HTTP/1.1 503 Service Unavailable" is not.
bool probe_answer_ready(std::string_view answer) { return answer.find(" 200 ") != std::string_view::npos; }

ProbeOutcome probe_until_ready(const LaunchRecord& launch) {
    App& app = launch.app;
    auto pace = [&app, start = launch.started] {
        const bool young = std::chrono::steady_clock::now() - start < app.timing.young_engine_age;
        return young ? app.timing.young_probe_pause : app.timing.probe_pause;
    };
    ProbeOutcome outcome = probe_phase(launch, app.timing.probe_limit, pace, "");
    if (outcome != ProbeOutcome::TimedOut) return outcome;
    // A newer launch may have begun since the last round's check, and this report must not cover
    // its page.
    if (launch.stale()) return ProbeOutcome::Stale;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(app.timing.probe_limit);
    log_event(app.logs.get(), "engine not ready after " + std::to_string(seconds.count()) + " s on port " +
                                  std::to_string(launch.port) + "; still watching it");
    // The report says the wait goes on, and the page counts it from the start.
    const auto waited = std::chrono::steady_clock::now() - launch.started;
    // The launch start is on the steady clock, which has no calendar time, so the elapsed time is
    // taken off the wall clock: 60,000 ms elapsed at 1,700,000,060,000 gives 1,700,000,000,000
    // since the epoch.
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        (std::chrono::system_clock::now() - waited).time_since_epoch());
    show_failure(app, launch.window, texts::not_ready(seconds, launch.port, trimmed_tail(launch.log)), since.count());
    return ProbeOutcome::TimedOut;
}

// With no limit the loop cannot return TimedOut, so the caller gets a final outcome. The launch's
// original start still counts, so the logged time to ready covers the whole wait.
ProbeOutcome probe_after_time_out(const LaunchRecord& launch) {
    return probe_phase(launch, std::nullopt, [&app = launch.app] { return app.timing.quiet_probe_pause; },
                       " (after the time-out)");
}

}  // namespace sp
