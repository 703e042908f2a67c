// One launched engine as its probe and its supervisor see it.
#pragma once

#include <chrono>
#include <cstdint>

#include "logs/log_lines.hpp"
#include "runtime/app.hpp"

namespace sp {

struct LaunchRecord {
    WindowHandle window;
    App& app;
    std::uint16_t port = 0;
    LogLines& log;  // the engine's error output
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point started;
    // A restart or a newer launch replaced this one.
    bool stale() const { return app.engine.generation.load() != generation; }
};

}  // namespace sp
