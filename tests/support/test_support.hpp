// Shared helpers for the process and GUI tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#include "platform/shell.hpp"
#include "provision/install.hpp"
#include "provision/tool_layout.hpp"

namespace sp::test {

using namespace std::chrono_literals;

// A window that records every script handed to it, for core tests.
struct RecordingWindow {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> scripts;
    std::optional<std::string> address;  // what current_url answers
};

struct RecordedWindow {
    shell::WindowHandle handle;
    std::shared_ptr<RecordingWindow> record;
};
RecordedWindow recording_window();

// Waits until a recorded script satisfies `match`; returns it, or nothing
// after `limit`.
std::optional<std::string> wait_for_script(RecordingWindow& window,
                                           const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds limit = 20s);
bool contains(const std::string& text, const std::string& part);

// Waits until `condition` holds, polling; false after `limit`.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s);

// A fresh directory removed at the end of the test.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

// The process's whole environment, taken now and put back on destruction, so
// a test's variables never reach the next test in the same process.
struct SavedEnvironment {
    SavedEnvironment();
    ~SavedEnvironment();
    SavedEnvironment(const SavedEnvironment&) = delete;
    SavedEnvironment& operator=(const SavedEnvironment&) = delete;
    std::vector<std::pair<std::string, std::string>> variables;
};

// Points HOME and the data folder variable (XDG_DATA_HOME, APPDATA) at the
// temporary directory, puts an empty bin folder in it first on PATH and
// clears the engine checkout variable; every variable is as before once it
// ends. Call before the test starts any thread.
struct IsolatedEnv {
    IsolatedEnv();
    ~IsolatedEnv();
    IsolatedEnv(const IsolatedEnv&) = delete;
    IsolatedEnv& operator=(const IsolatedEnv&) = delete;
    SavedEnvironment saved;
    TempDir root;
    std::filesystem::path home, data, bin;
};

// What the desktop's default handler (on Windows the stand-in that
// tools/run-windows-tests registers) was asked to open in this environment,
// once there are `count` of them or the wait ends.
std::vector<std::string> opened_outside(const IsolatedEnv& env, std::size_t count);

// os::spawn for tests: under Wine process creation now and then fails with
// "Internal error" (1359) for no reason of ours; tests retry that a few times.
os::Result<os::Child> spawn(const os::Command& command);

void set_env(const char* name, const std::string& value);
void unset_env(const char* name);
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);
// The file's lines, without their ends; whether one of them is `line`.
std::vector<std::string> lines_of(const std::filesystem::path& path);
bool logged(const std::filesystem::path& path, const std::string& line);

// A path as UTF-8 text, the form the launcher's environment and commands use.
std::string text(const std::filesystem::path& path);

// A program's file name on this system: "uv" or "uv.exe".
std::string exe(std::string_view name);
// Where a uv tool directory keeps its packages on this system.
std::filesystem::path site_packages(const std::filesystem::path& tool_dir);

// This system's layout without its fixed folders: a real uv or engine there
// must never be run by a test.
const ToolLayout& test_layout();
// Provision settings with that layout and nothing else set.
ProvisionSettings test_provision_settings();
// Whether two spellings name the same path ("/" and "\\" alike on Windows).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The same for a path given as the launcher's UTF-8 text.
bool same_path(const std::string& a, const std::filesystem::path& b);

// A port on 127.0.0.1 held by a listening socket of this process for as long
// as the record lives; port 0 holds one the system assigns. `port` is 0 when
// the port could not be held.
struct HeldPort {
    explicit HeldPort(std::uint16_t wanted = 0);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    std::uint16_t port = 0;
    std::intptr_t socket = -1;
};

// Both pipes read to their ends, keeping everything: for output known to be
// short. Nothing when a read fails or the deadline passes.
struct DrainedOutput {
    std::string out;
    std::string err;
};
std::optional<DrainedOutput> drain_output(const os::Fd& out, const os::Fd& err,
                                          std::chrono::steady_clock::time_point deadline);

// Whether a process with this id exists and has not ended (not a zombie).
bool process_alive(int pid);
// Ends a process a failed test left behind.
void end_process(int pid);

}  // namespace sp::test

namespace sp::test {

// Live engines that `launcher` (by default this process) started, from the
// stand-in engine's record named by SP_STANDIN_RECORD.
std::vector<int> engines_of_this_process();
std::vector<int> engines_started_by(int launcher);
// Live engines whose launcher has ended, of those this test process's
// environments started (their stand-in records): another program's
// processes are never looked at, nor ended.
std::vector<int> orphaned_engines();
// Whether the live process `pid` is still a stand-in engine of `launcher`
// (and not a process that took the number of one that ended).
bool runs_engine_of(int pid, int launcher);

// Children of this process that have ended and were never collected.
int zombie_children();

// Open descriptors and threads of this process.
int open_descriptors();
int thread_count();

// The most memory this process has held since the last reset (where the
// system can reset it).
void reset_peak_memory();
std::size_t peak_memory_bytes();

}  // namespace sp::test
