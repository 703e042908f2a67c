/*
 * Runs the launcher as a separate process and checks what it starts and leaves behind. A test
 * starts it, waits for its engine's process id, and hands both to the termination step, which
 * expects an orderly exit and no surviving engine. The other helpers prepare an installed engine
 * in the isolated folders, locate the logs, click in the window and run a second web site whose
 * process is tied to an object's lifetime. Settings for the child processes travel through
 * environment variables, so they have to be in place before a spawn.
 */
#include "launcher_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

#include "gui_support.hpp"
#include "platform/os/loopback.hpp"
#include "provision/tool_layout.hpp"

namespace sp::test {

std::optional<std::string> real_tool_in_fixed_folders() {
    // Folders are tried in layout order and uv before the engine, so with both in one folder uv is
    // the one reported.
    for (std::string_view dir : POSIX_LAYOUT.fixed_bin_dirs)
        for (const char* tool : {"uv", "tandor"})
            if (std::filesystem::exists(std::filesystem::path(std::string(dir)) / tool))
                return std::string(dir) + "/" + tool;
    return std::nullopt;
}

os::Child start_launcher(const std::string& program) {
    // An engine that ended by itself along with its parent would hide a launcher that fails to
    // stop it.
    set_env("SP_STANDIN_OUTLIVE_PARENT", "1");
    os::Command command;
    command.program = program;
    command.args = {"--ignored-argument"};
    command.std_err = os::Stdio::Null;
    auto spawned = test::spawn(command);
    if (!spawned) {
        ADD_FAILURE() << "the launcher did not start: " << spawned.error().text;
        return os::Child();
    }
    return std::move(*spawned);
}

std::vector<int> wait_for_one_engine(const os::Child& launcher, std::chrono::milliseconds limit) {
    std::vector<int> engines;
    wait_until(
        [&] {
            // Replaced on each poll. After a time-out the caller gets the last list, which may be
            // empty or hold several, so its size still needs checking.
            engines = engines_started_by(launcher.pid);
            return engines.size() == 1;
        },
        limit);
    return engines;
}

void terminate_launcher(os::Child& launcher, const std::vector<int>& engines) {
    // The check also matters because kill takes 0 as the caller's own process group and -1 as
    // every process it may signal.
    if (launcher.pid <= 0) return;  // never started: nothing to signal
    ::kill(launcher.pid, SIGTERM);
    auto status = os::wait(launcher);
    // The launcher has to handle SIGTERM and exit with 0; being killed by the signal does not
    // pass.
    EXPECT_TRUE(status && os::exit_status_text(*status) == "exit code: 0");
    for (int engine : engines) {
        EXPECT_TRUE(wait_until([&] { return !process_alive(engine); })) << "engine " << engine << " left running";
        end_process(engine);
    }
}

std::filesystem::path install_engine_tool(const IsolatedEnv& env) {
    const std::filesystem::path tool = env.data / "uv/tools/skeinpath";
    // The folder has to exist first, as copy_file creates no parents; it also throws if the engine
    // is already there, so this runs once per environment.
    std::filesystem::create_directories(tool / "bin");
    // The folder stays empty: its name alone carries the version, 1.0.5.
    std::filesystem::create_directories(site_packages(tool) / "skeinpath-1.0.5.dist-info");
    std::filesystem::copy_file(SP_STANDIN_ENGINE, tool / "bin/tandor");
    return tool;
}

std::filesystem::path launcher_logs(const IsolatedEnv& env) {
    return env.home / ".local/state/com.kestrel-forge.skeinpath/logs";
}

std::filesystem::path launcher_log(const IsolatedEnv& env) { return launcher_logs(env) / "launcher.log"; }

OtherSite::OtherSite(const IsolatedEnv& env, const std::string& name, const std::string& extra) {
    request_log = env.root.path / (name + "-requests");
    auto free = os::system_assigned_loopback_port();
    // After an early return the port stays 0 and there is no child, which the destructor allows
    // for.
    if (!free) {
        ADD_FAILURE() << "no port for " << name;
        return;
    }
    port = *free;
    os::Command command;
    command.program = SP_STANDIN_ENGINE;
    command.args = {"web", "--port", std::to_string(port)};
    // The gate and the record are overridden because a test may have set both for its own engine,
    // and this process would inherit them.
    command.env_overrides = {{"SP_STANDIN_PAGE_EXTRA", extra},
                             {"SP_STANDIN_REQUEST_LOG", text(request_log)},
                             {"SP_STANDIN_READY_GATE", ""},
                             {"SP_STANDIN_RECORD", ""}};
    command.std_out = os::Stdio::Null;
    command.std_err = os::Stdio::Null;
    auto spawned = test::spawn(command);
    if (!spawned) {
        ADD_FAILURE() << name << " did not start: " << spawned.error().text;
        return;
    }
    child = std::move(*spawned);
    // The port no longer being free to listen on is the sign that the site is up. The child is
    // stored before this wait, so the destructor ends it even after a time-out.
    EXPECT_TRUE(wait_until([&] { return !os::can_listen_on_loopback(port); })) << name << " never listened";
}

OtherSite::~OtherSite() {
    // Otherwise the child is terminated and then waited for, which also reaps it, so it does not
    // add to zombie_children.
    if (!child) return;
    (void)os::terminate(*child);
    (void)os::wait(*child);
}

std::string OtherSite::origin() const { return "http://127.0.0.1:" + std::to_string(port); }

std::string OtherSite::requests() const { return read_file(request_log); }

void click_in_window(int launcher, int x, int y) {
    std::istringstream shown(
        xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(launcher), "--name", "^Tandor$"}));
    std::string window;
    if (!(shown >> window)) return ADD_FAILURE() << "no window to click in";
    // The coordinates count from the window's top left corner, so they hold wherever the window is
    // placed.
    xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

}  // namespace sp::test
