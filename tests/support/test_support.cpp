#include "test_support.hpp"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/os/environment.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "provision/tool_layout.hpp"
#ifndef _WIN32
// POSIX leaves it to the program to declare environ; environment_now walks it.
extern char** environ;
#endif
#ifdef _WIN32
#include <windows.h>

#include "platform/win32/text.hpp"
#endif

namespace sp::test {

std::optional<DrainedOutput> drain_output(const os::Fd& out, const os::Fd& err,
                                          std::chrono::steady_clock::time_point deadline) {
    DrainedOutput result;
    bool whole = os::drain_pipes(out, err, deadline, [&](os::Stream stream, std::string_view chunk) {
        (stream == os::Stream::Out ? result.out : result.err).append(chunk);
    });
    // What was read before the failure is dropped, so a caller cannot take half an output for a
    // whole one.
    if (!whole) return std::nullopt;
    return result;
}

// The callbacks share ownership of the record, so code that still holds the window can go on
// writing to it after the test has let go of its own pointer.
RecordedWindow recording_window() {
    auto record = std::make_shared<RecordingWindow>();
    auto window = std::make_shared<shell::Window>();
    // Must be set before say, go_to and reload: each copies this function when it is built, so
    // replacing evaluate_script later would not change what they call.
    window->evaluate_script = [record](std::string script) {
        std::lock_guard lock(record->mutex);
        record->scripts.push_back(std::move(script));
        record->changed.notify_all();
        return true;
    };
    // Words and navigations are recorded as the scripts they are.
    window->say = [run = window->evaluate_script](shell::Word, std::string script) { return run(std::move(script)); };
    // The page follows a navigation, as a real one does; the start page has
    // no address of the engine's.
    window->go_to = [run = window->evaluate_script, record](std::string address, std::string script) {
        {
            // The inner scope frees the mutex before run locks it again; std::mutex is not
            // recursive. The address is stored first, so a test woken by the script already sees
            // the new one.
            std::lock_guard lock(record->mutex);
            record->address = std::move(address);
        }
        return run(std::move(script));
    };
    // Records no script, so a test sees the start page only by current_url turning empty, not
    // through wait_for_script.
    window->show_start_page = [record] {
        std::lock_guard lock(record->mutex);
        record->address.reset();
        return true;
    };
    window->reload = [run = window->evaluate_script] { return run("window.location.reload()"); };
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
    // The predicate runs with the mutex held, so `match` must not call back into the window. Each
    // wake scans from the oldest script: one recorded before this call counts at once, and of
    // several matches the oldest is returned.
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
    // The condition comes before the clock, so it is tried at least once, even with a limit of
    // zero. The limit is looked at only between tries, so a slow condition can overrun it.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string text(const std::filesystem::path& path) { return os::utf8_from_path(path); }

std::string exe(std::string_view name) { return std::string(name) + std::string(os::native().exe_suffix); }

std::filesystem::path site_packages(const std::filesystem::path& tool_dir) {
    return tool_dir / (native_layout().versioned_lib_dir ? "lib/python3.12/site-packages" : "Lib/site-packages");
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Compares spelling only and never reads the disk: "a/./b/../c" equals "a/c", but a symbolic
    // link does not equal its target, nor a relative path its absolute form.
    return a.lexically_normal() == b.lexically_normal();
}

bool same_path(const std::string& a, const std::filesystem::path& b) {
    return same_path(os::path_from_utf8(a), b);
}

TempDir::TempDir() {
    // The serial keeps the directories of one process apart, the process id those of processes
    // running together, and the random part those left by an earlier process with the same id.
    static std::atomic<unsigned> serial{0};
    std::random_device random;
    for (;;) {
        // Named like a user profile of a Chinese user, with a space and a
        // letter outside code page 936, so every test meets such a path.
        path = std::filesystem::temp_directory_path() /
               os::path_from_utf8("sp-test-张三 Ωmega-" + std::to_string(os::current_pid()) + "-" +
                                  std::to_string(++serial) + "-" + std::to_string(random() % 100000));
        // False means the directory already existed, and the next serial is tried. Any other
        // failure throws, so an unwritable temporary folder does not loop for ever.
        if (std::filesystem::create_directory(path)) return;
    }
}

TempDir::~TempDir() {
    // The overload with an error code keeps the destructor from throwing when something in the
    // directory cannot be removed; the directory then stays behind.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

os::Result<os::Child> spawn(const os::Command& command) {
    auto result = os::spawn(command);
#ifdef _WIN32
    // Wine's transient refusal; a real failure is never retried.
    for (int tries = 1; tries < 5 && !result && result.error().code == 1359; ++tries) {
        // At most four retries follow the first try, so a lasting refusal costs 400 ms of sleep
        // and then its error is returned.
        std::this_thread::sleep_for(100ms);
        result = os::spawn(command);
    }
#endif
    return result;
}

// Replaces a value already set. Other threads must not be reading the environment meanwhile: on
// POSIX, setenv may invalidate what getenv returned to them.
void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    // The wide call, as the launcher reads it: the narrow ones would pass the
    // value through the ANSI code page.
    ::SetEnvironmentVariableW(os::wide(name).c_str(), os::wide(value).c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

void unset_env(const char* name) {
#ifdef _WIN32
    ::SetEnvironmentVariableW(os::wide(name).c_str(), nullptr);
#else
    ::unsetenv(name);
#endif
}

namespace {

std::vector<std::pair<std::string, std::string>> environment_now() {
    std::vector<std::pair<std::string, std::string>> variables;
    auto add = [&](const std::string& entry) {
        // Windows keeps entries such as "=C:=C:\\dir"; their name starts with '='.
        auto equals = entry.find('=', 1);
        // Only the first '=' after the first character divides the entry: "A=b=c" gives "A" and
        // "b=c", and "=C:=C:\dir" gives "=C:" and "C:\dir". An entry without one is left out.
        if (equals != std::string::npos) variables.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    };
#ifdef _WIN32
    wchar_t* block = ::GetEnvironmentStringsW();
    // The entries lie end to end, each closed by a null character, and an empty entry closes the
    // block; the + 1 steps over the closing null. A null block gives no entries.
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += ::wcslen(entry) + 1)
        add(os::narrow(entry));
    ::FreeEnvironmentStringsW(block);
#else
    for (char** entry = environ; *entry != nullptr; ++entry) add(*entry);
#endif
    return variables;
}

}  // namespace

SavedEnvironment::SavedEnvironment() : variables(environment_now()) {}

SavedEnvironment::~SavedEnvironment() {
    // Two passes are needed: this one removes what was added since the snapshot, the next puts
    // back what was changed or removed. environment_now returns a copy, so unsetting variables
    // does not disturb the loop.
    for (const auto& [name, value] : environment_now()) {
        bool kept = std::any_of(variables.begin(), variables.end(), [&](const auto& v) { return v.first == name; });
        if (!kept && !name.starts_with("=")) unset_env(name.c_str());
    }
    for (const auto& [name, value] : variables)
        if (!name.starts_with("=")) set_env(name.c_str(), value);
}

namespace {

// Engines of an earlier test process end on their own once they notice their
// parent is gone; until then they may still hold a port this test counts on.
struct RecordedEngine {
    // `launcher` is the process id the engine was given with --parent-pid.
    int pid, launcher;
};

// The engines a stand-in record lists, each with the launcher it was given.
std::vector<RecordedEngine> recorded_engines(const std::filesystem::path& record) {
    std::vector<RecordedEngine> engines;
    std::istringstream lines(read_file(record));
    // Carried from a pid line to the args lines after it, so the pid line must come first in the
    // record.
    int pid = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("pid=")) pid = std::atoi(line.c_str() + 4);
        const std::string flag = " --parent-pid ";
        // The added space shifts `at` by one, which the - 1 below takes back. For "args=web
        // --parent-pid 7", `at` is 9 and the flag is 14 long, so the number is read from index 22,
        // the "7". Engines started without the flag are left out.
        if (auto at = (" " + line).find(flag); line.starts_with("args=") && at != std::string::npos)
            engines.push_back({pid, std::atoi(line.c_str() + at - 1 + flag.size())});
    }
    return engines;
}

// Those of the environments this process made and has ended already.
std::vector<RecordedEngine>& earlier_engines() {
    // Only grows, so an id in it may have passed to an unrelated process by the time it is read;
    // orphaned_engines checks for that.
    static std::vector<RecordedEngine> engines;
    return engines;
}

void wait_for_orphaned_engines() {
    // The result is ignored: if an orphan is still running after 5 s, the test starts anyway.
    wait_until([] { return orphaned_engines().empty(); }, 5s);
}

}  // namespace

const ToolLayout& test_layout() {
    static const ToolLayout layout = [] {
        ToolLayout hidden = native_layout();
        // With these in place of the real folders, a lookup that falls through PATH to the fixed
        // folders finds nothing.
        hidden.fixed_bin_dirs = {"/nonexistent-sp-test/opt/homebrew/bin", "/nonexistent-sp-test/usr/local/bin"};
        return hidden;
    }();
    return layout;
}

ProvisionSettings test_provision_settings() {
    ProvisionSettings settings;
    settings.layout = test_layout();
    return settings;
}

IsolatedEnv::~IsolatedEnv() {
    // The body runs before the members are destroyed, so the record can still be read here. After
    // it `root` deletes the files, and `saved`, declared first, restores the variables last.
    for (const RecordedEngine& engine : recorded_engines(root.path / "engines-record"))
        earlier_engines().push_back(engine);
}

IsolatedEnv::IsolatedEnv() {
    // The members are built by now, so `saved` already holds the untouched environment. The wait
    // precedes the change of SP_STANDIN_RECORD, so that a record the variable already named is
    // searched as well.
    wait_for_orphaned_engines();
    home = root.path / "home";
    data = root.path / "data";
    bin = root.path / "bin";
    for (const auto& dir : {home, data, bin}) std::filesystem::create_directories(dir);
    set_env("HOME", text(home));
    // System tools stay reachable; nothing there is called uv or tandor.
#ifdef _WIN32
    set_env("APPDATA", text(data));
    set_env("PATH", text(bin) + ";C:\\windows\\system32;C:\\windows");
#else
    set_env("XDG_DATA_HOME", text(data));
    set_env("XDG_CONFIG_HOME", text(home / ".config"));
    set_env("PATH", text(bin) + ":/usr/bin:/bin");
#endif
    unset_env("USERPROFILE");
    // The user's own install sources would change what installers are given.
    for (const char* name : {"UV_DEFAULT_INDEX", "UV_INDEX_URL", "UV_INDEX", "UV_PYTHON_INSTALL_MIRROR",
                             "UV_DOWNLOAD_URL", "INSTALLER_DOWNLOAD_URL", "UV_INSTALLER_GHE_BASE_URL",
                             "UV_INSTALLER_GITHUB_BASE_URL", "UV_TOOL_DIR", "UV_TOOL_BIN_DIR", "XDG_BIN_HOME"})
        unset_env(name);
    unset_env("SKEINPATH_ENGINE_REPO");
    // The engine queries find the record through this variable, the destructor by its path under
    // root; the two must keep naming the same file.
    set_env("SP_STANDIN_RECORD", text(root.path / "engines-record"));
    set_env("SP_OPENED_RECORD", text(root.path / "opened-record"));
}

std::vector<std::string> opened_outside(const IsolatedEnv& env, std::size_t count) {
    std::vector<std::string> opened;
    // The list is rebuilt at each poll because the record may have grown. When the wait runs out,
    // whatever is there is returned, so callers must check the size; it may also exceed `count`.
    wait_until([&] {
        opened.clear();
        std::istringstream record(read_file(env.root.path / "opened-record"));
        for (std::string line; std::getline(record, line);) opened.push_back(line);
        return opened.size() >= count;
    });
    return opened;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    // Replaces any earlier content. Binary mode keeps "\n" from becoming "\r\n" on Windows, and
    // the temporary stream closes the file at the end of the statement.
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened reads as empty text, which lets callers poll for one that does
    // not exist yet.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::istringstream in(read_file(path));
    std::vector<std::string> lines;
    // An empty line counts, and so does a last line without an end; a "\r" before the "\n" stays
    // in the line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool logged(const std::filesystem::path& path, const std::string& line) {
    const auto lines = lines_of(path);
    // The whole line must be equal; a part of one does not count.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<int> engines_started_by(int launcher) {
    std::vector<int> engines;
    auto record_path = os::env_raw("SP_STANDIN_RECORD");
    if (!record_path) return engines;
    // The spaces on both sides make the number match whole: launcher 12 must not find
    // "--parent-pid 123". The space added to the line below lets the option match at its very end
    // too.
    const std::string parent = " --parent-pid " + std::to_string(launcher) + " ";
    std::istringstream record(read_file(os::path_from_utf8(*record_path)));
    int pid = 0;
    for (std::string line; std::getline(record, line);) {
        if (line.starts_with("pid=")) pid = std::atoi(line.c_str() + 4);
        else if (line.starts_with("args=") && contains(line + " ", parent) && process_alive(pid))
            engines.push_back(pid);
    }
    return engines;
}

std::vector<int> orphaned_engines() {
    // A copy, so the engines of the current record do not join the lasting list here.
    std::vector<RecordedEngine> candidates = earlier_engines();
    if (auto record = os::env_raw("SP_STANDIN_RECORD"))
        for (const RecordedEngine& engine : recorded_engines(os::path_from_utf8(*record))) candidates.push_back(engine);
    std::vector<int> orphans;
    // An engine is an orphan only if it lives, its launcher has ended, and the id still belongs to
    // that launcher's engine. The last test keeps a reused id out of the result.
    for (const RecordedEngine& engine : candidates)
        if (process_alive(engine.pid) && !process_alive(engine.launcher) && runs_engine_of(engine.pid, engine.launcher))
            orphans.push_back(engine.pid);
    return orphans;
}

std::vector<int> engines_of_this_process() {
    return engines_started_by(static_cast<int>(os::current_pid()));
}

}  // namespace sp::test
