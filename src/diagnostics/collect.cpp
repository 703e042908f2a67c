/*
 * Fills one DiagnosticsFacts from the app's live state, lookups in the tool layout, one short uv
 * run and the log files. The engine path is copied under the launch mutex, which is released
 * before the slower steps start. A fact that can't be found is left empty or gets a placeholder,
 * so one missing piece doesn't stop the rest from being gathered. Masking and layout are left to
 * the report code.
 */
#include "diagnostics/collect.hpp"

#include "page/page_messaging.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "provision/checks.hpp"
#include "provision/install_source.hpp"
#include "provision/locate.hpp"

namespace sp {

namespace {

constexpr std::size_t LOG_READ_LIMIT = 8 * 1024 * 1024;

// Without open logs, or when the read yields nothing, the text is empty, so that log's section in
// the report has a heading and no lines.
std::string log_text(const App& app, std::string_view name) {
    if (!app.logs) return {};
    return os::read_small_file(app.logs->dir / os::path_from_utf8(name), LOG_READ_LIMIT).value_or("");
}

}  // namespace

std::optional<std::string> uv_version(const std::string& uv, std::chrono::milliseconds limit) {
    os::Command command;
    command.program = uv;
    command.args = {"--version"};
    command.std_in = os::Stdio::Null;
    command.std_out = os::Stdio::Pipe;
    command.std_err = os::Stdio::Null;
    command.own_group = true;
    auto spawned = os::spawn(command);
    if (!spawned) return std::nullopt;
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Draining goes on after about 4 KiB is kept, because a child blocked on a full pipe would
    // never finish. The size is checked before appending, so the last chunk may pass 4096.
    const bool drained = os::drain_pipes(spawned->std_out, os::Fd(), deadline,
                                         [&](os::Stream, std::string_view chunk) {
                                             if (out.size() < 4096) out += chunk;
                                         });
    (void)os::terminate(*spawned);
    (void)os::wait(*spawned);
    // With no newline, find gives npos and substr keeps the whole text; "uv 1.2.3\r\nmore" ends as
    // "uv 1.2.3".
    out = out.substr(0, out.find('\n'));
    if (!out.empty() && out.back() == '\r') out.pop_back();
    // Text that arrived before a missed deadline is discarded too: an unfinished drain counts as
    // no answer.
    if (!drained || out.empty()) return std::nullopt;
    return out;
}

DiagnosticsFacts collect_diagnostics(App& app, const ToolLayout& layout, std::string launcher) {
    DiagnosticsFacts facts;
    facts.launcher = std::move(launcher);
    facts.system = os::system_description();
    facts.web_view = app.web_view;
    {
        std::lock_guard lock(app.engine.launch_mutex);
        if (auto* installed = app.engine.launch ? std::get_if<Installed>(&*app.engine.launch) : nullptr)
            facts.engine_path = os::utf8_from_path(installed->exe);
        else if (auto* checkout = app.engine.launch ? std::get_if<Checkout>(&*app.engine.launch) : nullptr)
            facts.engine_path = "checkout " + os::utf8_from_path(checkout->dir);
    }
    if (!facts.engine_path) facts.engine_path = find_engine_exe(layout);
    if (auto entry = installed_version_entry(layout)) facts.engine_version = entry->version;
    facts.uv_path = find_uv_exe(layout);
    if (facts.uv_path)
        facts.uv_version = uv_version(*facts.uv_path, UV_VERSION_LIMIT).value_or("(no answer)");
    // Port 0 stands for no port yet, and the report then prints "(none)".
    if (const std::uint16_t port = app.engine.port.load(); port != 0) facts.port = port;
    // The moves below empty only this local copy, not the app's state.
    RunFacts run = facts_now(app);
    facts.port_source = std::move(run.port_source);
    if (!run.desktop_mode_answer.empty()) facts.help_answer = std::move(run.desktop_mode_answer);
    facts.recent_downloads = std::move(run.recent_downloads);
    facts.last_failure = std::move(run.last_failure);
    const InstallSource source = load_install_source(app.settings_file, {});
    facts.install_source = source.mirror ? "mirror" : "official";
    facts.proxy_variables = proxy_variables_set(process_env());
    facts.launcher_log = log_text(app, "launcher.log");
    facts.engine_log = log_text(app, "engine.log");
    facts.install_log = log_text(app, "install.log");
    return facts;
}

}  // namespace sp
