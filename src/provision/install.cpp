/*
 * Installs uv when it cannot be found, then has uv install the engine, reporting progress to the
 * page throughout. Both steps build a command and pass it to one common runner, which starts it
 * either as a direct child read through pipes or through a relay whose output file is followed.
 * Either way the output ends up in one mutex-guarded list of lines, which feeds the progress
 * report, the search for disk-full messages and the failure page. Failures travel back as values
 * whose flags decide how they are worded and which links the page offers. An installer left
 * running by an earlier start can be followed through the relay's files.
 */
#include "provision/install.hpp"

#include <filesystem>
#include <thread>
#include <vector>

#include "page/texts.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/error.hpp"
#include "platform/os/files.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "provision/locate.hpp"
#include "runtime/app.hpp"
#include "runtime/launch.hpp"

namespace sp {

// Turns the values fixed at build time into settings; fields not assigned here keep their
// defaults.
ProvisionSettings shipped_provision_settings() {
    ProvisionSettings settings;
    // Addresses hold no spaces; the build gives its list space-separated.
    for (std::string_view urls = SP_UV_INSTALLER_URLS; !urls.empty();) {
        const auto end = urls.find(' ');
        // Leading or doubled spaces give an empty piece, which is skipped: "a  b" yields "a", then
        // nothing, then "b".
        if (end != 0) settings.uv_installer_urls.emplace_back(urls.substr(0, end));
        urls.remove_prefix(end == std::string_view::npos ? urls.size() : end + 1);
    }
    settings.uv_installer_sha256 = SP_UV_INSTALLER_SHA256;
    settings.manual_install_url = SP_MANUAL_INSTALL_URL;
    // Widening before the multiplication matters: 4096 MB is 4294967296 bytes, more than a 32-bit
    // int holds.
    settings.free_space_floor = std::uintmax_t{SP_INSTALL_FREE_SPACE_MB} * 1024 * 1024;
    settings.mirror_defaults = {SP_MIRROR_INDEX_URL, SP_MIRROR_PYTHON_URL, SP_MIRROR_UV_URL};
    return settings;
}

// Takes the lines' mutex itself, so it must not be called with that mutex held.
void show_progress_report(const InstallProgress& progress) {
    // The lock is held until the script is handed over, so reports leave in
    // the order of their snapshots of the list.
    std::lock_guard lock(progress.lines->mutex);
    const std::string message =
        progress.source.empty() ? progress.message : progress.message + "\n" + texts::install_source_line(progress.source);
    show_progress_report(progress.window, message, newest_lines_locked(*progress.lines, REPORT_LINES), progress.step);
}

// Emptying the list keeps the previous step's output out of this step's report and out of the
// search for disk-full messages. It therefore has to come before the step's installer starts.
void begin_step(InstallProgress& progress, int number, std::string_view name) {
    {
        std::lock_guard lock(progress.lines->mutex);
        progress.lines->lines.clear();
    }
    // The start time is sent as milliseconds since the epoch, which the system clock gives and a
    // steady clock does not.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    progress.step = {texts::install_step(number, progress.step_count, name),
                     std::chrono::duration_cast<std::chrono::milliseconds>(now).count()};
}

namespace {

// The installer as this process's child, its output read through pipes.
Done run_here(os::Command command, InstallProgress& progress, const ProvisionSettings& settings) {
    // Both streams are piped because the page and the disk-full search work from the collected
    // lines.
    command.std_out = os::Stdio::Pipe;
    command.std_err = os::Stdio::Pipe;
    auto spawned = os::spawn(command);
    if (!spawned) return Failure{texts::installer_not_started(spawned.error().text)};
    os::Child child = std::move(*spawned);
    // The collectors take over the pipe ends. Both streams need a reader while the loop below only
    // polls: a child that fills an unread pipe blocks and never exits.
    if (child.std_out) start_line_collector(std::move(child.std_out), progress.lines);
    if (child.std_err) start_line_collector(std::move(child.std_err), progress.lines);

    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        show_progress_report(progress);
        auto ended = os::try_wait(child);
        if (!ended) return Failure{texts::installer_wait_failed(ended.error().text)};
        if (const auto& status = *ended) {
            // The child's last words (a refusal's reason, say) reach the page
            // before whatever comes next replaces the report.
            wait_for_collectors(*progress.lines, DEAD_CHILD_OUTPUT_WAIT);
            show_progress_report(progress);
            // An end by signal is a failure whatever the code field holds.
            if (!status->signaled && status->code == 0) return {};
            return Failure{texts::installer_exited(os::exit_status_text(*status))};
        }
        // Checked only after the child was seen still running, so an installer that finished just
        // past the limit keeps its real result.
        if (std::chrono::steady_clock::now() - start > settings.installer_limit) {
            (void)os::terminate(child);
            return Failure{texts::installer_timed_out(settings.installer_limit)};
        }
        // The poll interval sets both how often the report is refreshed and how late an exit may
        // be noticed.
        std::this_thread::sleep_for(settings.installer_poll);
    }
}

// Hands every complete line the file has gained to the splitter.
struct OutputFollower {
    std::filesystem::path file;
    LineSplitter lines;
    // Counts the bytes already handed to the splitter, so each byte of the growing file is passed
    // on once.
    std::uintmax_t offset = 0;

    // Reads until nothing new is left. A read that fails, for instance because the file does not
    // exist yet, also ends the loop; the offset is unchanged, so the next call tries the same
    // place again.
    void read_new() {
        constexpr std::size_t CHUNK = 64 * 1024;
        while (auto part = os::read_file_part(file, offset, CHUNK)) {
            if (part->empty()) return;
            offset += part->size();
            lines.feed(*part);
        }
    }
};

// Translates the relay's record into the same failure texts that a direct child would give, so
// callers need not know which way the installer ran.
Done outcome_of(const RelayOutcome& outcome, const ProvisionSettings& settings) {
    switch (outcome.kind) {
    case RelayOutcome::Kind::Exited:
        if (!outcome.exit.signaled && outcome.exit.code == 0) return {};
        return Failure{texts::installer_exited(os::exit_status_text(outcome.exit))};
    case RelayOutcome::Kind::NotStarted:
        return Failure{texts::installer_not_started(outcome.error)};
    case RelayOutcome::Kind::WaitFailed:
        return Failure{texts::installer_wait_failed(outcome.error)};
    case RelayOutcome::Kind::TimedOut:
        // A time-out leaves the switch for the return below it, so that the function ends in a
        // return on every path.
        break;
    }
    return Failure{texts::installer_timed_out(settings.installer_limit)};
}

// The installer through the relay, its output followed in the relay's file.
// The relay keeps the limit; past it and the slack, the relay is stuck.
Done run_relayed(const os::Command& command, InstallProgress& progress, const ProvisionSettings& settings,
                 const InstallerRelay& relay) {
    // Each run gets its own output and status paths; the relay writes them and this function reads
    // them.
    const RelayRun run = next_relay_run(relay);
    auto spawned = os::spawn(relay_command(command, relay, run, settings.installer_limit, settings.installer_poll));
    if (!spawned) return Failure{texts::installer_not_started(spawned.error().text)};
    os::Child child = std::move(*spawned);
    OutputFollower output{run.output, LineSplitter(*progress.lines)};
    // Removes both files and passes the result through. It may run only after the status file has
    // been read, since the relay's verdict is nowhere else.
    auto finish = [&](Done result) {
        std::error_code ignored;
        std::filesystem::remove(run.output, ignored);
        std::filesystem::remove(run.status, ignored);
        return result;
    };

    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        output.read_new();
        show_progress_report(progress);
        auto ended = os::try_wait(child);
        // This path does not go through finish, so the run's two files stay in place.
        if (!ended) return Failure{texts::installer_wait_failed(ended.error().text)};
        if (const auto& status = *ended) {
            // The relay may have written between the last read and its exit, so the file is read
            // once more. Then finish hands over a last line that has no line break.
            output.read_new();
            output.lines.finish();
            show_progress_report(progress);
            // The relay's own exit status does not tell how the installer fared; the status file
            // does, and it is preferred whenever it can be parsed.
            auto text = os::read_small_file(run.status, 4096);
            auto outcome = text ? parse_relay_outcome(*text) : std::nullopt;
            // A relay that ended without its record (killed, or unable to
            // write it) reports its own end.
            if (!outcome) return finish(Failure{texts::installer_exited(os::exit_status_text(*status))});
            return finish(outcome_of(*outcome, settings));
        }
        // With a limit of 10 minutes the relay gets 20 minutes plus the slack, while the message
        // still names the 10 minutes that apply to the installer.
        if (std::chrono::steady_clock::now() - start > 2 * settings.installer_limit + RELAY_SLACK) {
            (void)os::terminate(child);
            return finish(Failure{texts::installer_timed_out(settings.installer_limit)});
        }
        std::this_thread::sleep_for(settings.installer_poll);
    }
}

// The output and status files of the newest run in the relay's folder.
std::optional<RelayRun> newest_run(const std::filesystem::path& folder) {
    std::optional<RelayRun> newest;
    std::filesystem::file_time_type newest_time{};
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".out") continue;
        const auto time = entry.last_write_time(error);
        // A file whose time cannot be read, perhaps because it was just removed, is skipped. Of
        // two files with the same time the one listed later wins.
        if (error || (newest && time < newest_time)) continue;
        newest_time = time;
        std::filesystem::path status = entry.path();
        // The status path is only derived, "x.out" giving "x.status"; the file itself need not
        // exist.
        status.replace_extension(".status");
        newest = RelayRun{entry.path(), status};
    }
    return newest;
}

// Whether the installer's last words say the disk is full (uv and curl
// print the system's own text: ENOSPC, or ERROR_DISK_FULL on Windows).
bool ran_out_of_space(LogLines& lines) {
    std::lock_guard lock(lines.mutex);
    // Only the newest 50 lines are searched. The third text relies on the error number alone, so
    // it also matches where Windows words the message in another language.
    for (const std::string& line : newest_lines_locked(lines, 50))
        if (line.find("No space left on device") != std::string::npos ||
            line.find("There is not enough space on the disk") != std::string::npos ||
            line.find("os error 112)") != std::string::npos)
            return true;
    return false;
}

}  // namespace

// Waits for an installer started earlier, showing its output meanwhile. A result without a failure
// means only that none was recorded, not that an engine is installed, so the caller still has to
// look for one.
Done follow_earlier_installer(InstallProgress& progress, const InstallerRelay& relay,
                              const ProvisionSettings& settings) {
    std::optional<RelayRun> run;
    std::optional<OutputFollower> output;
    // The relay was started by an earlier launcher, so there is no child handle to wait on; the
    // loop can only ask whether it still runs and give up at this deadline.
    const auto deadline = std::chrono::steady_clock::now() + settings.installer_limit + RELAY_SLACK;
    auto follow = [&] {
        // The output file may not exist at the first polls, so the search is repeated until one
        // turns up. From then on that run is kept, even if a newer file appears.
        if (!output && (run = newest_run(relay.folder))) output.emplace(OutputFollower{run->output, LineSplitter(*progress.lines)});
        if (output) output->read_new();
        show_progress_report(progress);
    };
    while (relay_running(relay.folder) && std::chrono::steady_clock::now() < deadline) {
        follow();
        std::this_thread::sleep_for(settings.installer_poll);
    }
    // Needed for what was written after the last poll, and for a relay that had already ended, in
    // which case the loop body never ran.
    follow();
    if (!output) return {};
    output->lines.finish();
    show_progress_report(progress);
    // Its window may still be open and have taken its files away: then the
    // engine's folder says how it went.
    auto text = os::read_small_file(run->status, 4096);
    auto outcome = text ? parse_relay_outcome(*text) : std::nullopt;
    // The files are not removed here, unlike after a run that this process started itself.
    if (!outcome) return {};
    return outcome_of(*outcome, settings);
}

// Reports the free space where the engine would go, together with the folder it was meant for.
// Nothing is returned when there is no tool directory or the system gives no figure.
std::optional<InstallSpace> install_space(const ToolLayout& layout) {
    std::vector<std::string> dirs = engine_tool_dirs(layout, process_env());
    if (dirs.empty()) return std::nullopt;
    std::error_code error;
    const std::filesystem::path target = os::path_from_utf8(dirs.front()).make_preferred();
    std::filesystem::path folder = target;
    // A folder not yet created has no space to ask for, so the nearest existing parent stands in:
    // with /data/uv/tools missing below /data, /data is asked. The last test stops at the root,
    // whose parent is itself.
    while (!std::filesystem::exists(folder, error) && folder.has_parent_path() && folder.parent_path() != folder)
        folder = folder.parent_path();
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    if (error) return std::nullopt;
    // The wanted folder is returned, not the parent that was measured, since messages name it. The
    // figure is the space open to ordinary users, which can be less than the free space.
    return InstallSpace{target, space.available};
}

// A floor of 0 turns the check off, and unknown space lets the install go ahead. Having exactly
// the floor available is enough.
Done check_install_space(const ProvisionSettings& settings) {
    if (settings.free_space_floor == 0) return {};
    auto space = install_space(settings.layout);
    if (!space || space->available >= settings.free_space_floor) return {};
    return Failure{texts::install_space_low(os::utf8_from_path(space->folder), space->available,
                                            settings.free_space_floor),
                   true};
}

// The common path for uv's installer and for the engine's. It sets the process rules, picks relay
// or direct child, and rewords a failure that was caused by a full disk.
Done run_installer(os::Command command, InstallProgress& progress, const ProvisionSettings& settings,
                  Logs* logs) {
    // A terminated installer takes what it started (a download, a script) along.
    command.own_group = true;
    // An installer stopped half-way at exit would leave a broken install.
    command.group_ends_with_launcher = false;
    // An installer that asks a question reads end of input instead of waiting for an answer nobody
    // can give.
    command.std_in = os::Stdio::Null;
    for (const auto& variable : settings.installer_variables) command.env_overrides.push_back(variable);
    for (const auto& variable : launcher_variables()) command.env_overrides.push_back(variable);
    log_event(logs, "installer " + command_text(command));
    Done ran = progress.relay ? run_relayed(command, progress, settings, *progress.relay)
                              : run_here(std::move(command), progress, settings);
    // Looked at only after a failure, so a disk-full line in the output of a successful run
    // changes nothing. If the space cannot be measured, the original failure stands.
    if (!ran && ran_out_of_space(*progress.lines))
        if (auto space = install_space(settings.layout))
            ran = Failure{texts::install_space_ran_out(os::utf8_from_path(space->folder), space->available), true};
    log_event(logs, "installer ended: " + (ran ? std::string("success") : ran.error().text));
    return ran;
}

namespace {

// Checks the pinned digest's form, then downloads from each address in turn
// to a temporary file and runs the first download whose digest matches. The
// digest and the addresses arrive as positional parameters, never as script
// text. Each refusal says why on stderr, where the progress report shows it.
constexpr const char* POSIX_UV_INSTALL_SCRIPT =
    "case $1 in *[!0-9a-f]*) d=;; *) d=$1;; esac; shift; "
    "if [ ${#d} -ne 64 ]; then echo 'uv installer: no valid SHA-256 digest is pinned "
    "(64 hexadecimal digits needed); nothing was run' >&2; exit 1; fi; "
    "command -v curl >/dev/null 2>&1 || { echo 'uv installer: curl is not installed' >&2; exit 1; }; "
    "f=$(mktemp) || exit 1; trap 'rm -f \"$f\"' EXIT; "
    "for u in \"$@\"; do "
    "if ! curl -fsSL -o \"$f\" -- \"$u\"; then printf 'uv installer: %s could not be downloaded\\n' \"$u\" >&2; "
    "continue; fi; "
    "a=$(sha256sum < \"$f\") || exit 1; a=${a%% *}; "
    "if [ \"$a\" = \"$d\" ]; then sh \"$f\"; exit $?; fi; "
    "printf 'uv installer: checksum mismatch (expected %s, got %s) from %s; not run\\n' \"$d\" \"$a\" \"$u\" >&2; "
    "done; "
    "echo 'uv installer: no address gave the pinned script; nothing was run' >&2; exit 1";

// Makes a single-quoted PowerShell string, in which $ and the backtick stay literal. A quote in
// the value is written twice: it's becomes 'it''s'.
std::string powershell_quote(std::string_view value) {
    std::string quoted = "'";
    for (char c : value) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

}  // namespace

// Returns the digest in lower case, or an empty string when the setting is not 64 hexadecimal
// digits, the length of a SHA-256 value. Lower case matters because both install scripts compare
// case-sensitively with a digest they compute in lower case.
std::string installer_digest(std::string_view setting) {
    if (setting.size() != 64) return {};
    std::string digest;
    for (char c : setting) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
        digest += c;
    }
    return digest;
}

std::string manual_install_command(std::string_view manual_install_url, const ToolLayout& layout) {
    return std::string(layout.manual_install_before) + std::string(manual_install_url) +
           std::string(layout.manual_install_after);
}

// Builds the download-and-check command without running it. Both variants try the addresses in the
// order of the settings, and both exit with 1 when no download matches the digest.
os::Command uv_installer_command(const os::Conventions& conv, const ProvisionSettings& settings) {
    os::Command command;
    // The script checks the form again before it downloads anything.
    const std::string digest = installer_digest(settings.uv_installer_sha256);
    if (conv.system == os::System::Windows) {  // PowerShell runs the script in-process
        std::string urls;
        // Gives a PowerShell list such as 'a','b' for the script's @( ); the comma is put before
        // each entry but the first.
        for (const auto& url : settings.uv_installer_urls) urls += (urls.empty() ? "" : ",") + powershell_quote(url);
        command.program = "powershell";
        // PowerShell gets the values as quoted text inside the script. The download stays in
        // memory: its bytes are hashed first, and the same bytes are then decoded and run, with no
        // file in between. The \A and \z anchors reject a digest followed by a line break, which $
        // would let through.
        command.args = {
            "-ExecutionPolicy", "ByPass", "-NoProfile", "-Command",
            "$ErrorActionPreference='Stop';$h=" + powershell_quote(digest) +
                ";if($h -cnotmatch '\\A[0-9a-f]{64}\\z'){[Console]::Error.WriteLine('uv installer: no "
                "valid SHA-256 digest is pinned (64 hexadecimal digits needed); nothing was run');"
                "exit 1};$s=$null;foreach($u in @(" + urls + ")){try{$b=(New-Object Net.WebClient)."
                "DownloadData($u)}catch{[Console]::Error.WriteLine('uv installer: '+$u+' could not be "
                "downloaded');continue};$d=[BitConverter]::ToString([Security.Cryptography.SHA256]::Create()."
                "ComputeHash($b)).Replace('-','').ToLower();if($d -ceq $h){$s=$b;break};"
                "[Console]::Error.WriteLine('uv installer: checksum mismatch (expected '+$h+', got '+$d+') "
                "from '+$u+'; not run')};if($null -eq $s){[Console]::Error.WriteLine('uv installer: no "
                "address gave the pinned script; nothing was run');exit 1};"
                "Invoke-Expression ([Text.Encoding]::UTF8.GetString($s))"};
    } else {
        command.program = "sh";
        // After -c the shell takes the next argument, "sh", as $0. The digest thus becomes $1, and
        // once the script has shifted it away, "$@" holds just the addresses appended below.
        command.args = {"-c", POSIX_UV_INSTALL_SCRIPT, "sh", digest};
        command.args.insert(command.args.end(), settings.uv_installer_urls.begin(), settings.uv_installer_urls.end());
    }
    return command;
}

// Returns the path of uv, installing it only if it is not found. When uv is already there,
// progress stays untouched, so the step count of 2 is set only when uv's own install really takes
// a step.
os::Result<std::string, Failure> ensure_uv(InstallProgress& progress, const ProvisionSettings& settings,
                                           Logs* logs) {
    if (auto uv = find_uv_exe(settings.layout)) return *uv;
    // A build without a pinned digest could only refuse what it downloads.
    if (installer_digest(settings.uv_installer_sha256).empty()) return Failure{std::string(texts::UV_INSTALLER_NOT_PINNED)};
    progress.message = texts::INSTALLING_UV;
    progress.step_count = 2;
    begin_step(progress, 1, texts::STEP_UV);
    show_progress_report(progress);
    if (Done ran = run_installer(uv_installer_command(os::native(), settings), progress, settings, logs); !ran) {
        Failure failure = std::move(ran.error());
        // A disk-full text already names the folder and the space left, so it is not wrapped in
        // the general message.
        if (!failure.out_of_space) failure.text = texts::uv_install_failed(failure.text);
        // The failure page uses this flag: a mirror is offered for uv's download only if one is
        // set for it.
        failure.of_uv = true;
        return failure;
    }
    // Success of the installer does not prove that uv is where it is looked for, so the search is
    // repeated.
    if (auto uv = find_uv_exe(settings.layout)) return *uv;
    return Failure{std::string(texts::UV_MISSING_AFTER_INSTALL), false, true};
}

// Tries the pinned version first and, unless this is a reinstall, falls back to whatever version
// uv chooses. Needs a working uv, as ensure_uv returns it.
Done install_engine(const std::string& uv_exe, InstallProgress& progress, const ProvisionSettings& settings,
                    Logs* logs) {
    auto install = [&](std::string requirement) {
        os::Command command;
        command.program = uv_exe;
        // With --force uv may replace executables that an earlier install left behind, for example
        // one that was cut short.
        command.args = {"tool", "install", "--force"};
        if (settings.reinstall) command.args.emplace_back("--reinstall");
        command.args.push_back(std::move(requirement));
        return run_installer(std::move(command), progress, settings, logs);
    };
    progress.message = settings.reinstall ? texts::reinstalling_engine(ENGINE_PIN) : texts::installing_engine(ENGINE_PIN);
    // The engine is the last step, so the count doubles as its number: after ensure_uv has
    // installed uv this is step 2 of 2.
    begin_step(progress, progress.step_count, settings.reinstall ? texts::STEP_REINSTALL : texts::STEP_ENGINE);
    show_progress_report(progress);
    const Done pinned = install(std::string(ENGINE_PACKAGE) + "==" + std::string(ENGINE_PIN));
    if (pinned) return {};
    // A reinstall repairs the pinned version; another one is no repair.
    if (settings.reinstall)
        return pinned.error().out_of_space ? pinned.error() : Failure{texts::reinstall_failed(pinned.error().text)};

    // The fallback belongs to the same step: only the message changes, while the step's start time
    // and the lines shown so far remain.
    progress.message = texts::PINNED_INSTALL_FAILED;
    show_progress_report(progress);
    // A disk-full failure is returned as it is, because a new Failure built from the text alone
    // would lose the flag that brings up the folder link. The error reported is the one of this
    // second attempt.
    if (const Done newest = install(std::string(ENGINE_PACKAGE)); !newest)
        return newest.error().out_of_space ? newest.error() : Failure{texts::engine_install_failed(newest.error().text)};
    return {};
}

// Records the failure, then replaces the progress report with a page holding the reason, the last
// output, the command for a manual install and the links that fit this kind of failure.
void show_install_failure(App& app, const WindowHandle& window, const Failure& failure, LogLines& lines,
                          const ProvisionSettings& settings, const InstallSource& source) {
    remember_failure(app, failure.text);
    std::vector<std::string> last;
    {
        // The lines are copied under the lock and the page is built without it, since a collector
        // may still be adding output.
        std::lock_guard lock(lines.mutex);
        last = newest_lines_locked(lines, REPORT_LINES);
    }
    // Retrying repeats what was attempted: after a failed reinstall the link asks for a reinstall
    // again, not for a plain restart.
    std::vector<std::pair<std::string, std::string>> links{
        {command_link(settings.reinstall ? CommandId::ReinstallAgain : CommandId::Restart), std::string(texts::RETRY)},
        {command_link(CommandId::CopyDiagnostics), std::string(texts::COPY_DIAGNOSTICS)}};
    if (failure.out_of_space || failure.of_folder)
        links.emplace_back(command_link(CommandId::ChooseInstallFolder), texts::CHOOSE_INSTALL_FOLDER);
    // The mirrors help a download that failed, not a full disk, and uv's own
    // download only where a mirror for it is set.
    if (source.mirror)
        links.emplace_back(command_link(CommandId::UseOfficial), texts::USE_OFFICIAL_SOURCE);
    else if (!failure.out_of_space && (!failure.of_uv || !source.mirrors.uv_base_url.empty()))
        links.emplace_back(command_link(CommandId::RetryMirror), texts::RETRY_WITH_MIRROR);
    // A disk found full while using the official source leads to three links: retry, copy
    // diagnostics and choose a folder. A failed engine download from there has the mirror link as
    // its third instead, unless the failure also concerns the folder.
    show_status_html(window, install_failure_markup(failure.text, last,
                                                    manual_install_command(settings.manual_install_url, settings.layout),
                                                    links));
}

}  // namespace sp
