// Choosing the engine to run, installing it when needed, and launching it.
#pragma once

#include "provision/checks.hpp"
#include "provision/install.hpp"
#include "provision/locate.hpp"
#include "runtime/app.hpp"

namespace sp {

inline constexpr std::string_view ENGINE_REPO_ENV = "SKEINPATH_ENGINE_REPO";
inline constexpr std::string_view CHECKOUT_MARKER = "pyproject.toml";
inline constexpr std::string_view INSTALL_LOCK_FILE = "install.lock";
// Written before the engine's installer runs and removed once it succeeded
// (by the installer's relay, should the launcher be gone by then):
// found at a start, an install was cut short (the launcher killed, the
// machine off) and the engine's folder may lack a part, so it is installed
// again.
inline constexpr std::string_view INSTALL_UNFINISHED_FILE = "install-unfinished";

// The developer checkout named by the environment, canonical, when it holds
// the marker file.
std::optional<std::filesystem::path> checkout_from_env(const EnvLookup& env);

// What is found of an installed engine before it is chosen.
struct FoundEngine {
    std::optional<std::string> exe;
    std::optional<std::string> version;  // from its install's metadata; none: unknown
    bool cut_short = false;              // its last install did not finish
    DesktopModeAnswer answer;            // its help, when it was asked
};

// Use the engine found, or install, and why (for the log).
struct InstallDecision {
    bool use = false;
    std::string why;
};
InstallDecision decide_install(const FoundEngine& found, bool reinstall, std::chrono::milliseconds help_limit);

// Chooses the engine (installing it, anew if the intent asks) and launches
// it on this thread.
void bootstrap_engine(const WindowHandle& window, const AppHandle& app, const ProvisionSettings& settings,
                      const StartIntent& intent = {});

}  // namespace sp
