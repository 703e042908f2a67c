#include "test_support.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace sp::test {

RecordedWindow recording_window() {
    auto record = std::make_shared<RecordingWindow>();
    auto window = std::make_shared<shell::Window>();
    window->evaluate_script = [record](std::string script) {
        std::lock_guard lock(record->mutex);
        record->scripts.push_back(std::move(script));
        record->changed.notify_all();
        return true;
    };
    window->current_url = [record]() -> std::optional<std::string> {
        std::lock_guard lock(record->mutex);
        return record->address;
    };
    return {window, record};
}

std::optional<std::string> wait_for_script(RecordingWindow& window,
                                           const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds limit) {
    std::unique_lock lock(window.mutex);
    std::optional<std::string> found;
    window.changed.wait_for(lock, limit, [&] {
        for (const auto& script : window.scripts)
            if (match(script)) {
                found = script;
                return true;
            }
        return false;
    });
    return found;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sp-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

namespace {

// Engines of an earlier test process end on their own once they notice their
// parent is gone; until then they may still hold a port this test counts on.
void wait_for_orphaned_engines() {
    wait_until([] { return engines_started_by(-1).empty(); }, 5s);
}

}  // namespace

IsolatedEnv::IsolatedEnv() {
    wait_for_orphaned_engines();
    home = root.path / "home";
    data = root.path / "data";
    bin = root.path / "bin";
    for (const auto& dir : {home, data, bin}) std::filesystem::create_directories(dir);
    set_env("HOME", home.string());
    set_env("XDG_DATA_HOME", data.string());
    // System tools stay reachable; nothing there is called uv or tandor.
    set_env("PATH", bin.string() + ":/usr/bin:/bin");
    ::unsetenv("USERPROFILE");
    ::unsetenv("SKEINPATH_ENGINE_REPO");
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool process_alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace sp::test

namespace sp::test {

namespace {

std::vector<int> all_pids() {
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit))
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// State letter and parent id from /proc/<pid>/stat.
std::optional<std::pair<char, int>> state_and_parent(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int parent;
    rest >> state >> parent;
    return std::make_pair(state, parent);
}

}  // namespace

std::vector<int> engines_of_this_process() { return engines_started_by(::getpid()); }

std::vector<int> engines_started_by(int launcher) {
    const std::string flag = std::string("--parent-pid") + '\0';
    const std::string marker = flag + std::to_string(launcher) + '\0';
    std::vector<int> engines;
    for (int pid : all_pids()) {
        std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        if (!contains(cmdline, std::string("web") + '\0')) continue;
        if (launcher == -1) {
            // Any engine whose launcher has gone.
            auto at = cmdline.find(flag);
            if (at == std::string::npos ||
                process_alive(std::atoi(cmdline.c_str() + at + flag.size())))
                continue;
        } else if (!contains(cmdline, marker)) {
            continue;
        }
        // uv in a checkout carries the same arguments; count the engine only.
        if (contains(cmdline, std::string("run") + '\0' + "tandor")) continue;
        if (auto info = state_and_parent(pid); info && info->first != 'Z') engines.push_back(pid);
    }
    return engines;
}

int zombie_children() {
    int count = 0;
    for (int pid : all_pids())
        if (auto info = state_and_parent(pid); info && info->first == 'Z' && info->second == ::getpid())
            ++count;
    return count;
}

int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

int thread_count() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

}  // namespace sp::test
