// Waiting until a launched engine answers.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/app.hpp"
#include "runtime/log_lines.hpp"

namespace sp {

// The exact request of one readiness attempt.
std::string probe_request(std::uint16_t port);

enum class ProbeOutcome { Ready, Failed, Stale };

// Probes the engine until it answers 200, dies, the limit passes or the
// launch becomes stale; reports failures in the page.
ProbeOutcome probe_until_ready(const WindowHandle& window, App& app, std::uint16_t port,
                               LogLines& log, std::uint64_t generation);

}  // namespace sp
