#include "provision/bootstrap.hpp"

#include <mutex>

#include "page/page_messaging.hpp"
#include "page/texts.hpp"
#include "platform/os/files.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/text.hpp"
#include "provision/checks.hpp"
#include "provision/help_record.hpp"
#include "provision/install_folder.hpp"
#include "provision/locate.hpp"
#include "runtime/restart.hpp"

namespace sp {

namespace fs = std::filesystem;

std::optional<fs::path> checkout_from_env(const EnvLookup& env) {
    auto value = env(ENGINE_REPO_ENV);
    if (!value || value->empty()) return std::nullopt;
    std::error_code error;
    fs::path dir = fs::canonical(os::path_from_utf8(*value), error);
    if (error) return std::nullopt;
    // Any kind of entry counts as the marker; a broken link too.
    if (!fs::exists(fs::symlink_status(dir / CHECKOUT_MARKER, error))) return std::nullopt;
    return dir;
}

namespace {

// Keeps two installations off the same tool directory: the mutex within this
// process, the file lock between instances.
struct InstallGuard {
    std::unique_lock<std::mutex> in_process;
    std::optional<os::Fd> across_processes;
};

std::optional<InstallerRelay> installer_relay(const App& app, const ProvisionSettings& settings) {
    if (!settings.installer_relay || !app.data_dir) return std::nullopt;
    return InstallerRelay{*settings.installer_relay, *app.data_dir / os::path_from_utf8(INSTALL_RELAY_DIR),
                          std::nullopt};
}

// An installer left running by an earlier start, whose window was closed,
// finishes before anything here looks at the engine's folder; it is shown
// live meanwhile, and its failure is this start's.
Done join_earlier_installer(const WindowHandle& window, const App& app, const ProvisionSettings& settings,
                            InstallProgress& progress) {
    auto relay = installer_relay(app, settings);
    if (!relay) return {};
    if (!relay_running(relay->folder)) {
        (void)wait_for_relays(relay->folder, 0ms);
        return {};
    }
    log_event(app.logs.get(), "an installer an earlier start left is still running; waiting for it");
    progress = InstallProgress{window, std::string(texts::INSTALL_STILL_RUNNING), progress.lines, relay,
                               progress.source};
    Done followed = follow_earlier_installer(progress, *relay, settings);
    const auto limit = settings.installer_limit + RELAY_SLACK;
    if (!wait_for_relays(relay->folder, limit))
        log_event(app.logs.get(), lock_missed_text(INSTALL_RELAY_LOCK_FILE, limit, "going on without it"));
    if (!followed) log_event(app.logs.get(), "the earlier start's installer failed: " + followed.error().text);
    return followed;
}

InstallGuard take_install_guard(const App& app, const ProvisionSettings& settings) {
    static std::mutex install_mutex;
    InstallGuard guard{std::unique_lock(install_mutex), std::nullopt};
    if (app.data_dir) {
        (void)os::create_private_folders(*app.data_dir);
        // The longest another instance holds it: its two installers and the
        // desktop-mode check, each to its limit. Past that, it is stuck.
        const auto limit = 2 * settings.installer_limit + settings.help_probe_limit;
        os::FileLock lock = os::lock_file(*app.data_dir / os::path_from_utf8(INSTALL_LOCK_FILE), limit);
        if (lock.held_elsewhere)
            log_event(app.logs.get(), lock_missed_text(INSTALL_LOCK_FILE, limit, "going on without it"));
        guard.across_processes = std::move(lock.fd);
    }
    return guard;
}

// The desktop-mode check, answered from the kept record when nothing that
// could change its answer has changed; a fresh "yes" is kept.
DesktopModeAnswer desktop_mode(const std::string& exe, const std::optional<VersionEntry>& entry,
                               App& app, const ProvisionSettings& settings, bool may_use_record) {
    std::optional<fs::path> record;
    if (app.data_dir) record = *app.data_dir / os::path_from_utf8(HELP_RECORD_FILE);
    std::optional<std::string> key = record ? help_check_key(os::path_from_utf8(exe), entry) : std::nullopt;
    auto keep_answer = [&](std::string answer) { remember_desktop_mode_answer(app, std::move(answer)); };
    if (key && may_use_record && help_check_recorded(*record, *key)) {
        log_event(app.logs.get(), "desktop mode of " + exe + " known from the last check");
        keep_answer("yes (kept from an earlier check)");
        return {true, false};
    }
    const auto started = std::chrono::steady_clock::now();
    DesktopModeAnswer answer = check_desktop_mode(exe, settings.help_probe_limit);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log_event(app.logs.get(), "desktop mode of " + exe + " checked: " + (answer.capable ? "yes" : "no") + " after " +
                                  std::to_string(took.count()) + " ms");
    keep_answer(answer.capable ? "yes" : answer.timed_out ? "no answer in time" : "no");
    if (key && answer.capable) record_help_check(*record, *key);
    return answer;
}

// The settings' install folder, for this look and install and for every
// child after them; the failure when the folder cannot take the install.
Done use_install_folder(App& app, const std::string& folder) {
    if (folder.empty()) {
        set_launcher_variables({});
        return {};
    }
    if (auto refusal = install_folder_refusal(folder)) {
        log_event(app.logs.get(), "install folder refused: " + *refusal);
        return Failure{*refusal, false, false, true};
    }
    log_event(app.logs.get(), "install folder " + folder);
    set_launcher_variables(install_folder_variables(folder, system_env()));
    return {};
}

struct ChosenEngine {
    std::string exe;
    std::optional<std::string> notice;  // shown over its page
};

// After a failed install, the engine that was there before, when it still
// answers its help check: a failed upgrade never takes a working engine away.
std::optional<ChosenEngine> engine_kept(App& app, const ProvisionSettings& settings,
                                        const InstallSource& source, bool reinstall) {
    std::optional<std::string> exe = find_engine_exe(settings.layout);
    std::optional<VersionEntry> entry = exe ? installed_version_entry(settings.layout) : std::nullopt;
    if (!entry || !desktop_mode(*exe, entry, app, settings, true).capable) {
        log_event(app.logs.get(), "the engine installed before cannot be used either");
        return std::nullopt;
    }
    log_event(app.logs.get(), "keeping the installed engine " + *exe + ", version " + entry->version);
    // Its retry does again what failed.
    std::vector<std::pair<std::string, std::string>> links{
        {command_link(reinstall ? CommandId::ReinstallAgain : CommandId::Upgrade), std::string(texts::RETRY)}};
    if (!source.mirror) links.emplace_back(command_link(CommandId::RetryMirror), texts::RETRY_WITH_MIRROR);
    return ChosenEngine{*exe, notice_script(reinstall ? texts::reinstall_failed_kept(entry->version)
                                                      : texts::upgrade_failed_kept(entry->version),
                                            links, command_link(CommandId::CloseNotice))};
}

}  // namespace

InstallDecision decide_install(const FoundEngine& found, bool reinstall, std::chrono::milliseconds help_limit) {
    if (reinstall) return {false, "the user asked for the engine to be installed anew"};
    if (!found.exe) return {false, "no engine found"};
    const std::string& exe = *found.exe;
    if (found.cut_short) return {false, "the last install of " + exe + " did not finish"};
    if (found.answer.timed_out)
        return {false, "the help of " + exe + " did not end within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(help_limit).count()) + " s"};
    if (!found.answer.capable) return {false, exe + " has no desktop mode"};
    if (found.version && compare_versions(*found.version, ENGINE_PIN) < 0)
        return {false, exe + " is version " + *found.version + ", older than " + std::string(ENGINE_PIN)};
    return {true, ""};
}

namespace {

// An installer an earlier start left is waited for, and the settings' install
// folder applied; false once the failure screen shows why not.
bool ready_to_look(const WindowHandle& window, App& app, const ProvisionSettings& settings) {
    const InstallSource source = load_install_source(app.settings_file, settings.mirror_defaults);
    InstallProgress joined{window, "", std::make_shared<LogLines>(), std::nullopt, install_source_text(source)};
    if (Done followed = join_earlier_installer(window, app, settings, joined); !followed) {
        show_install_failure(app, window, followed.error(), *joined.lines, settings, source);
        return false;
    }
    if (Done applied = use_install_folder(app, source.folder); !applied) {
        LogLines no_lines;
        show_install_failure(app, window, applied.error(), no_lines, settings, source);
        return false;
    }
    return true;
}

// The engine installed, and what it says of itself.
FoundEngine look_for_engine(App& app, const ProvisionSettings& settings, bool reinstall,
                            const std::optional<fs::path>& unfinished) {
    std::error_code ignored;
    const bool cut_short = unfinished && fs::exists(fs::symlink_status(*unfinished, ignored));
    std::optional<std::string> exe = find_engine_exe(settings.layout);
    std::optional<VersionEntry> entry = exe ? installed_version_entry(settings.layout) : std::nullopt;
    FoundEngine found{exe, entry ? std::optional<std::string>(entry->version) : std::nullopt, cut_short, {}};
    if (exe && !cut_short && !reinstall) found.answer = desktop_mode(*exe, entry, app, settings, true);
    return found;
}

// The settings of this install: its source's variables, and whether it
// installs the engine anew.
ProvisionSettings install_settings(const ProvisionSettings& settings, const InstallSource& source, bool reinstall,
                                   Logs* logs) {
    ProvisionSettings sourced = settings;
    sourced.reinstall = reinstall;
    sourced.installer_variables = install_source_variables(source, process_env());
    std::string given;
    for (const auto& [name, value] : sourced.installer_variables) given += " " + name + "=" + value;
    log_event(logs, std::string("install source: ") + (source.mirror ? "mirror" : "official") + given);
    return sourced;
}

// The splash's report of the install, its lines kept in install.log. An
// engine found but unusable is an upgrade; none at all, a first install.
InstallProgress begin_install_progress(const WindowHandle& window, App& app, const ProvisionSettings& sourced,
                                       const InstallSource& source, bool upgrade) {
    InstallProgress progress{window,
                             sourced.reinstall ? texts::reinstalling_engine(ENGINE_PIN)
                                               : std::string(upgrade ? texts::UPGRADE : texts::FIRST_INSTALL),
                             std::make_shared<LogLines>(), installer_relay(app, sourced),
                             install_source_text(source)};
    if (auto shared = app.logs) {
        log_line(shared->install, "--- install run");
        progress.lines->also = [shared](std::string_view line) { log_line(shared->install, line); };
    }
    show_progress_report(progress);
    return progress;
}

// uv, then the engine, then its check; the engine installed, or the failure.
// `unfinished` marks the install while it runs.
os::Result<std::string, Failure> install_afresh(App& app, InstallProgress& progress, const ProvisionSettings& sourced,
                                                const std::optional<fs::path>& unfinished) {
    Logs* logs = app.logs.get();
    if (Done room = check_install_space(sourced); !room) return room.error();
    auto uv = ensure_uv(progress, sourced, logs);
    if (!uv) return uv.error();
    if (unfinished) (void)os::write_file(*unfinished, "");
    if (progress.relay) progress.relay->clears_on_success = unfinished;
    if (Done installed = install_engine(*uv, progress, sourced, logs); !installed) return installed.error();
    std::error_code ignored;
    if (unfinished) fs::remove(*unfinished, ignored);
    std::optional<std::string> exe = find_engine_exe(sourced.layout);
    if (!exe) return Failure{std::string(texts::ENGINE_MISSING_AFTER_INSTALL)};
    // What was just installed is always checked.
    if (!desktop_mode(*exe, installed_version_entry(sourced.layout), app, sourced, false).capable)
        return Failure{std::string(texts::NO_DESKTOP_MODE_AFTER_INSTALL)};
    return *exe;
}

// Finds a usable installed engine, or installs one. The chosen engine, or
// nothing after the failure screen was shown.
std::optional<ChosenEngine> installed_engine(const WindowHandle& window, App& app,
                                             const ProvisionSettings& settings, bool reinstall) {
    InstallGuard guard = take_install_guard(app, settings);
    if (!ready_to_look(window, app, settings)) return std::nullopt;
    std::optional<fs::path> unfinished;
    if (app.data_dir) unfinished = *app.data_dir / os::path_from_utf8(INSTALL_UNFINISHED_FILE);
    const FoundEngine found = look_for_engine(app, settings, reinstall, unfinished);
    const InstallDecision decision = decide_install(found, reinstall, settings.help_probe_limit);
    if (decision.use) {
        log_event(app.logs.get(), "installed engine " + *found.exe + ", version " + found.version.value_or("unknown"));
        return ChosenEngine{*found.exe, std::nullopt};
    }
    log_event(app.logs.get(), "install needed: " + decision.why);
    const InstallSource source = load_install_source(app.settings_file, settings.mirror_defaults);
    const ProvisionSettings sourced = install_settings(settings, source, reinstall, app.logs.get());
    InstallProgress progress = begin_install_progress(window, app, sourced, source, found.exe.has_value());
    auto installed = install_afresh(app, progress, sourced, unfinished);
    if (installed) {
        progress.message = texts::ENGINE_READY;
        show_progress_report(progress);
        return ChosenEngine{*installed, std::nullopt};
    }
    log_event(app.logs.get(), "install failed: " + installed.error().text);
    // An engine that answered before, or was not asked (its install was cut
    // short; a repair that fails), may still be the one to run.
    const bool had_engine = found.exe && (found.cut_short || reinstall || found.answer.capable);
    if (had_engine)
        if (auto kept = engine_kept(app, settings, source, reinstall)) return kept;
    show_install_failure(app, window, installed.error(), *progress.lines, sourced, source);
    return std::nullopt;
}

}  // namespace

void bootstrap_engine(const WindowHandle& window, const AppHandle& app, const ProvisionSettings& settings,
                      const StartIntent& intent) {
    // One bootstrap chooses at a time; one asked for meanwhile (a command
    // during the first start) replaces this one, which then launches nothing.
    const std::uint64_t ticket = ++app->bootstraps;
    std::unique_lock choosing(app->bootstrap_mutex);
    auto replaced = [&] {
        if (app->bootstraps.load() == ticket) return false;
        log_event(app->logs.get(), "a newer start replaces this one");
        return true;
    };
    if (replaced()) return;
    std::optional<EngineLaunch> launch;
    std::optional<std::string> notice;
    if (auto checkout = checkout_from_env(process_env())) {
        log_event(app->logs.get(), "checkout " + os::utf8_from_path(*checkout));
        launch = Checkout{*checkout};
    } else if (auto chosen = installed_engine(window, *app, settings, intent.reinstall)) {
        launch = Installed{os::path_from_utf8(chosen->exe), launcher_variables()};
        notice = chosen->notice;
    }
    if (!launch || replaced()) return;
    choosing.unlock();
    launch_engine(window, app, std::move(*launch), std::nullopt, std::move(notice));
}

}  // namespace sp
