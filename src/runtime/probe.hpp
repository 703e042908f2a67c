// Waiting until a launched engine answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "runtime/launch_record.hpp"

namespace sp {

// The exact request of one readiness attempt.
std::string probe_request(std::uint16_t port);

// Whether the first bytes of an answer say ready: " 200 " in them. The lossy
// UTF-8 decoding keeps every ASCII byte, so the raw bytes give the same answer.
bool probe_answer_ready(std::string_view answer);

// PortTaken: the port answers, or is held, by a process that is not the
// engine's; nothing was shown, and the launch moves to another port.
enum class ProbeOutcome { Ready, Failed, TimedOut, Stale, PortTaken };

// Probes the engine until it answers 200, dies, the limit since `start`
// passes or the launch becomes stale; the limit counts from its start; reports failures and the time-out in
// the page.
ProbeOutcome probe_until_ready(const LaunchRecord& launch);

// After the time-out report, a slow engine is still watched: probed at a
// slower pace, with no limit, until it answers (Ready), its child ends (the
// early-exit report replaces the time-out's; Failed) or a newer launch
// replaces it (Stale).
ProbeOutcome probe_after_time_out(const LaunchRecord& launch);

}  // namespace sp
