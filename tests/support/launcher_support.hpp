// Running the real executable as a user starts it (Linux GUI tests).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/process.hpp"
#include "test_support.hpp"

namespace sp::test {

// A real uv or engine in the machine's fixed folders, which the launcher,
// started as a user starts it, would run instead of the stand-ins.
std::optional<std::string> real_tool_in_fixed_folders();

#define SKIP_WITH_REAL_TOOLS()                                                   \
    if (auto real = ::sp::test::real_tool_in_fixed_folders())                  \
    GTEST_SKIP() << "a real " << *real << " would be run instead of the stand-ins"

// Starts the launcher; its engines outlive it unless it stops them.
os::Child start_launcher(const std::string& program = SP_LAUNCHER);

// The engines the launcher started, once there is exactly one.
std::vector<int> wait_for_one_engine(const os::Child& launcher, std::chrono::milliseconds limit = 20s);

// Ends the launcher as a desktop session does and checks that its engine went
// too; one left behind by a failure is ended after the check.
void terminate_launcher(os::Child& launcher, const std::vector<int>& engines);

// The stand-in engine installed as uv installs the pinned version; the tool folder.
std::filesystem::path install_engine_tool(const IsolatedEnv& env);

// The launcher's logs folder in the isolated home, and its launcher.log.
std::filesystem::path launcher_logs(const IsolatedEnv& env);
std::filesystem::path launcher_log(const IsolatedEnv& env);

// Another web site on this machine: a stand-in engine on a free port serving
// `extra` after its page, noting each request it gets; ended with the record.
struct OtherSite {
    OtherSite(const IsolatedEnv& env, const std::string& name, const std::string& extra);
    ~OtherSite();
    OtherSite(const OtherSite&) = delete;
    OtherSite& operator=(const OtherSite&) = delete;
    std::string origin() const;
    std::string requests() const;  // "<pid> <path>" a line
    std::uint16_t port = 0;
    std::filesystem::path request_log;
    std::optional<os::Child> child;
};

// The user moves the pointer to a point of the launcher's window (in the
// page, below the menu bar) and clicks there.
void click_in_window(int launcher, int x, int y);

}  // namespace sp::test
