// Application-wide state that every launcher thread reaches through its handle.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logs/logs.hpp"
#include "platform/shell.hpp"
#include "runtime/engine.hpp"
#include "runtime/run_facts.hpp"

namespace sp {

using namespace std::chrono_literals;
using shell::WindowHandle;

// The waits of launching and supervising. The defaults are the shipped
// values; tests run the same logic with shorter ones.
struct Timing {
    std::chrono::milliseconds probe_pause = 250ms;
    // While the engine is young the probe looks more often, so a start that
    // ends between two paces is not kept waiting most of one. A refused
    // connect to loopback costs next to nothing.
    std::chrono::milliseconds young_probe_pause = 20ms;
    std::chrono::milliseconds young_engine_age = 5s;
    std::chrono::milliseconds probe_limit = 30s;
    // The pace of watching an engine that missed the limit.
    std::chrono::milliseconds quiet_probe_pause = 1s;
    // One probe attempt's connect, send and receive each end after this.
    std::chrono::milliseconds probe_attempt_timeout = 2s;
    std::chrono::milliseconds supervise_interval = 1s;
    std::chrono::milliseconds auto_restart_window = 120s;
};

// How long a report on a dead engine waits for the rest of its error output.
inline constexpr std::chrono::milliseconds DEAD_CHILD_OUTPUT_WAIT = 1s;

struct App;
using AppHandle = std::shared_ptr<App>;

// What a start from scratch does beyond finding or installing the engine:
// carried by the call that acts on it, never left in shared state.
struct StartIntent {
    bool reinstall = false;  // install the pinned engine anew, even a working one
};

struct App {
    Engine engine;
    Timing timing;
    // The application's own folder under the roaming data folder; holds the
    // port file. Empty when that folder cannot be determined.
    std::optional<std::filesystem::path> data_dir;
    // The user's own settings file (the install source); none when the
    // settings folder cannot be determined.
    std::optional<std::filesystem::path> settings_file;
    // Where the window's place is kept between runs; none when the state
    // folder cannot be determined.
    std::optional<std::filesystem::path> place_file;
    // Whether installs use the mirrors, as the settings file said when last
    // read or written; what the menu marks.
    std::atomic<bool> mirror_in_use{false};
    // The web view in use, once the window has one.
    std::string web_view;
    // Under `facts_mutex`; see run_facts.hpp.
    std::mutex facts_mutex;
    RunFacts facts;
    // The launcher's logs; none in tests that do not ask for them, or when
    // the logs folder cannot be made.
    std::shared_ptr<Logs> logs;
    // Chooses and launches an engine from scratch, doing what the intent
    // asks besides; set by the entry point so that a restart can start over
    // when nothing was launched yet.
    std::function<void(const WindowHandle&, const AppHandle&, const StartIntent&)> bootstrap;
    // One bootstrap chooses at a time; a newer one replaces one still choosing.
    std::mutex bootstrap_mutex;
    std::atomic<std::uint64_t> bootstraps{0};
    // Finds the uv executable that runs a developer checkout; unset or
    // nothing found means the bare name "uv".
    std::function<std::optional<std::string>()> find_uv_exe;
    // Serialises the step from choosing a port to keeping the new child, so
    // racing launches never start two engines that both stay alive.
    std::mutex launch_section;
};

}  // namespace sp
