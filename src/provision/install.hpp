// Installing uv and the engine, with live progress in the splash page.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "logs/log_lines.hpp"
#include "logs/logs.hpp"
#include "page/page_messaging.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/process.hpp"
#include "provision/install_relay.hpp"
#include "provision/install_source.hpp"
#include "provision/tool_layout.hpp"

namespace sp {

using namespace std::chrono_literals;

struct App;

inline constexpr std::string_view ENGINE_PIN = SP_VERSION;

struct ProvisionSettings {
    // uv's published install script, then its mirrors: each download must
    // have the one digest, so a mirror can give nothing but that script.
    std::vector<std::string> uv_installer_urls;
    std::string uv_installer_sha256;  // its digest, hexadecimal
    std::string manual_install_url;   // the product's own install script, shown, never run
    std::chrono::milliseconds installer_limit = 600s;
    std::chrono::milliseconds installer_poll = 300ms;
    std::chrono::milliseconds help_probe_limit = 60s;
    // The program that relays installers so that they outlive the window
    // (the launcher itself); without one they are the launcher's children.
    std::optional<std::filesystem::path> installer_relay;
    // An install starts only with this much free where the engine goes; 0: no check.
    std::uintmax_t free_space_floor = 0;
    // The mirrors used when the user chooses them and names none.
    MirrorSet mirror_defaults;
    // Given to every installer: the install source's variables.
    std::vector<std::pair<std::string, std::string>> installer_variables;
    // The engine's packages are installed anew even where uv finds them in place.
    bool reinstall = false;
    // Where uv keeps its tools; tests pass one without the machine's fixed folders.
    ToolLayout layout = native_layout();
};

// How long past an installer's limit its relay may take to end it and say so.
inline constexpr std::chrono::milliseconds RELAY_SLACK = 30s;

// The settings this build was configured with.
ProvisionSettings shipped_provision_settings();

struct Failure {
    std::string text;
    bool out_of_space = false;  // said in its own words, not as a network failure
    bool of_uv = false;         // uv's own install failed, not the engine's
    bool of_folder = false;     // the install folder cannot take it
};

// A step of the provisioning: done, or the failure to show.
using Done = os::Result<void, Failure>;

// The folder the engine is installed into (uv's tool folder, or its nearest
// existing parent) and the space free there.
struct InstallSpace {
    std::filesystem::path folder;
    std::uintmax_t available = 0;
};
std::optional<InstallSpace> install_space(const ToolLayout& layout);

// A failure when less than the settings' floor is free where the engine goes.
Done check_install_space(const ProvisionSettings& settings);

// What the splash shows while installing: a message over the newest lines of
// the installers' output.
struct InstallProgress {
    WindowHandle window;
    std::string message;
    std::shared_ptr<LogLines> lines;
    // Installers go through it when set.
    std::optional<InstallerRelay> relay;
    std::string source;  // the install source, named under the message
    ProgressStep step = {};  // the step running, with when it began
    int step_count = 1;  // 2 once uv is installed first
};

// Starts the progress's next step: its lines are the new step's alone.
void begin_step(InstallProgress& progress, int number, std::string_view name);

// Shows the progress with the newest REPORT_LINES lines.
void show_progress_report(const InstallProgress& progress);

// An installer an earlier start left running (its window was closed): its
// output followed into the progress until it ends; its failure, if it failed.
Done follow_earlier_installer(InstallProgress& progress, const InstallerRelay& relay,
                              const ProvisionSettings& settings);

// Runs one installer child with its output captured into the progress,
// through the progress's relay when it has one.
// Nothing on success, else the failure detail.
Done run_installer(os::Command command, InstallProgress& progress, const ProvisionSettings& settings,
                  Logs* logs = nullptr);

// The pinned digest in the form the installer command compares: 64 lower-case
// hexadecimal digits, from exactly 64 in either case; anything else gives an
// empty text, which the command refuses.
std::string installer_digest(std::string_view setting);

// The command that downloads uv's installer, checks its digest and only then
// runs it. Neither value is pasted into script text where it could act as code.
os::Command uv_installer_command(const os::Conventions& conv, const ProvisionSettings& settings);

// The system's one-line manual install: "irm URL | iex" or "curl -fsSL URL | sh".
std::string manual_install_command(std::string_view manual_install_url, const ToolLayout& layout);

// The uv executable, installing uv when none is found.
os::Result<std::string, Failure> ensure_uv(InstallProgress& progress, const ProvisionSettings& settings,
                                           Logs* logs = nullptr);

// The pinned engine, else the newest; a reinstall only ever the pinned one.
Done install_engine(const std::string& uv_exe, InstallProgress& progress, const ProvisionSettings& settings,
                    Logs* logs = nullptr);

// The failure with the installers' last lines, a retry of what failed, and
// a link to retry through the other source where it has something for what failed.
void show_install_failure(App& app, const WindowHandle& window, const Failure& failure, LogLines& lines,
                          const ProvisionSettings& settings, const InstallSource& source);

}  // namespace sp
