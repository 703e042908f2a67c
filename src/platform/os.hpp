// Operating-system services: processes, pipes, loopback TCP, environment,
// known folders and error text. The only OS-specific header of the core.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace sp::os {

// ---- Platform conventions -------------------------------------------------
// Every difference between the Windows and the POSIX behaviour of the
// launcher lives in one record, so the pure functions built on it can be
// tested for both platforms on any machine.
struct Conventions {
    std::string_view exe_suffix;        // ".exe" or ""
    char path_list_separator;           // ';' or ':'
    bool path_list_quotes;              // double quotes group a PATH entry
    std::string_view path_separators;   // characters that end a directory
    std::string_view tools_dir_env;     // APPDATA or XDG_DATA_HOME, holding uv/tools
    bool tools_dir_env_absolute_only;   // a relative value is ignored (XDG rule)
    std::string_view scripts_dir;       // "Scripts" or "bin"
    bool versioned_lib_dir;             // site-packages below lib/python*/
    // The one-line manual install shown to users: before + URL + after.
    std::string_view manual_install_before;
    std::string_view manual_install_after;
    // Fixed folders searched for the engine and uv after the home folder.
    std::array<std::string_view, 2> fixed_bin_dirs;
    // Below tools_dir_env, where older uv versions keep their tools and uv
    // still does while its parent folder exists; "" when there is none.
    std::string_view legacy_tools_dir;
};

inline constexpr Conventions WINDOWS{".exe", ';', true, "\\/", "APPDATA", false, "Scripts",
                                     false, "irm ", " | iex", {"/opt/homebrew/bin", "/usr/local/bin"},
                                     "uv/data/tools"};
inline constexpr Conventions POSIX{"", ':', false, "/", "XDG_DATA_HOME", true, "bin", true,
                                   "curl -fsSL ", " | sh", {"/opt/homebrew/bin", "/usr/local/bin"}, ""};

// This system's conventions.
const Conventions& native();
// Tests only, before they start any thread: replaces this system's
// conventions, so that folders of the real machine stay out of a test.
void set_native(const Conventions& conventions);

// ---- Environment ------------------------------------------------------------
// Raw environment text (any bytes) or nothing when unset.
std::optional<std::string> env_raw(const char* name);

// Sets a variable of this process's environment, which every child inherits.
// Only before the program starts threads.
bool set_env(const char* name, std::string_view value);

// Whether a text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Appends one code point in UTF-8 (a surrogate in the 3-byte form).
void append_utf8(std::string& out, char32_t c);

// The text with every invalid UTF-8 sequence (each maximal part of one)
// replaced by U+FFFD; valid text comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

// A line that a child wrote, as UTF-8 text. Valid UTF-8 is kept; on Windows
// other bytes are read in the OEM code page, which console programs write;
// whatever still does not decode becomes U+FFFD.
std::string text_from_child_output(std::string_view bytes);

// ---- Text and paths ----------------------------------------------------------
// Paths meet UTF-8 text only through these two. On Windows the standard
// library's own narrow conversions go through the ANSI code page and garble
// a user name such as 张三; on POSIX a path is its bytes.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

// ---- Errors -----------------------------------------------------------------
// "<system message> (os error N)".
std::string error_text(int code);

// ---- Files and folders ------------------------------------------------------
// The roaming per-user data folder, or nothing when it cannot be determined.
std::optional<std::filesystem::path> roaming_data_dir();

// The per-user folder for settings the user may edit: $XDG_CONFIG_HOME
// (absolute values only), else ~/.config; the roaming data folder on Windows.
std::optional<std::filesystem::path> config_dir();

// The per-user folder for state that is not worth roaming, such as logs:
// $XDG_STATE_HOME (absolute values only), else ~/.local/state; the local
// application data folder on Windows. Nothing when it cannot be determined.
std::optional<std::filesystem::path> state_data_dir();

// POSIX: the folder becomes its owner's only (0700). Windows: nothing, the
// profile's local folder is private already.
void make_private_folder(const std::filesystem::path& folder);

// The calendar time in the local time zone.
std::tm local_time(std::time_t time);

// The operating system's name and version, for the record.
std::string system_description();

// A metadata query following links; any kind of entry counts.
bool path_exists(const std::string& path);

// The whole content of a file that holds at most `limit` bytes; nothing when
// it cannot be read or is longer (a device or a huge file is never read
// through). Never blocks on a pipe.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

// At most `limit` bytes of a file from byte `offset` on (empty at its end);
// nothing when it cannot be read. Only a regular file, and the open never
// blocks. For following a file that another process appends to.
std::optional<std::string> read_file_part(const std::filesystem::path& path, std::uintmax_t offset,
                                          std::size_t limit);

// Creates or truncates the file and writes the content; false on failure.
// Only a regular file is written, and the open never blocks (POSIX: a FIFO in
// its place fails at once).
bool write_file(const std::filesystem::path& path, std::string_view content);

// A text that changes whenever the file (or folder) at `path`, links
// followed, is replaced or written: its volume and file number, size, and
// modification and change times. Nothing when it cannot be read.
std::optional<std::string> file_identity(const std::filesystem::path& path);

// ---- Processes --------------------------------------------------------------
// An owned pipe end or other descriptor (a HANDLE on Windows); closed on
// destruction.
class Fd {
public:
    using Native = std::intptr_t;
    Fd() = default;
    explicit Fd(Native fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    Native get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

private:
    Native fd_ = -1;
};

// Reads at most `size` bytes; returns the count, 0 at the end, -1 on error.
long read_some(const Fd& fd, char* buffer, std::size_t size);

// A log file opened for appending (created when missing), close-on-exec, and
// its size. Only a regular file: a link in the last component is not
// followed, and the open never blocks, so a FIFO in its place fails at once.
// POSIX: readable by its owner only, an older file's mode mended too.
// Windows: shared for reading, writing and renaming, so a user can read it
// and another instance can rotate it.
struct AppendFile {
    Fd fd;
    std::uintmax_t size = 0;
};
std::optional<AppendFile> open_for_append(const std::filesystem::path& path);

// Writes all the bytes; false on any failure.
bool write_all(const Fd& file, std::string_view bytes);

// Reads two pipes to their ends at the same time, so a child filling one
// never stalls on the other, handing each chunk to `sink` as it arrives.
// False when a read fails or the deadline passes.
enum class Stream { Out, Err };
using ChunkSink = std::function<void(Stream, std::string_view)>;
bool drain_pipes(const Fd& out, const Fd& err, std::chrono::steady_clock::time_point deadline,
                 const ChunkSink& sink);

// An exclusive lock on the file (created when missing), lasting as long as
// the Fd. `held_elsewhere`: another process or caller holds it.
struct FileLock {
    std::optional<Fd> fd;
    bool held_elsewhere = false;
};
// One try, never waiting: a lock on a network home can hang forever.
FileLock try_lock_file(const std::filesystem::path& path);
// Tries again while someone else holds it, for at most `limit`; past it the
// result says so (`held_elsewhere`), and the caller goes on without it.
FileLock lock_file(const std::filesystem::path& path, std::chrono::milliseconds limit);

// Claims byte `offset` of a shared file (created when missing) without
// waiting, for as long as the Fd lives. Each claim is its own holder, so two
// claims in one process exclude each other too.
FileLock claim_byte(const std::filesystem::path& path, std::uint64_t offset);

// File: appended to `Command::output_file`, which outlives the launcher as
// a pipe would not (a pipe's writer is ended or failed once its reader is
// gone).
enum class Stdio { Inherit, Null, Pipe, File };

struct Command {
    std::string program;  // a path, or a bare name searched on PATH
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_dir;
    std::vector<std::pair<std::string, std::string>> env_overrides;
    Stdio std_in = Stdio::Inherit;  // Inherit or Null
    Stdio std_out = Stdio::Inherit;
    Stdio std_err = Stdio::Inherit;
    // For the output streams in File mode: one regular file both append to,
    // created when missing.
    std::optional<std::filesystem::path> output_file;
    // Put the child at the head of a process group of its own so that
    // terminating it also ends whatever it started. POSIX: not while it
    // inherits a terminal whose foreground group is this process's (it
    // could not read it); its mark then finds its tree.
    bool own_group = false;
    // Whether the launcher's exit ends an own group too (Windows: a
    // kill-on-close job). An installer's is not: it goes on alone.
    bool group_ends_with_launcher = true;
};

// How a child ended. On Windows only `code` is used.
struct ExitStatus {
    bool signaled = false;
    std::uint32_t code = 0;  // exit code, or signal number when signaled
    // POSIX: the system no longer knew the child (it was collected
    // elsewhere); it has ended, how is not known.
    bool unknown = false;
};

// "exit code: N" ("0x%08x" when bit 31 is set), "signal: N", or
// "exit status unknown".
std::string exit_status_text(const ExitStatus& status);

struct Child {
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Releases the record without terminating the process; a process still
    // unreaped is collected in the background so it never lingers as a zombie.
    ~Child();

    int pid = -1;
    bool own_group = false;
    bool watched = false;  // POSIX: its group is ended should the launcher die
    // POSIX: the value of the mark in the environment of the child and all
    // it starts, by which its tree is found once parts of it have left the
    // group (a detached worker: its own session, its parent gone).
    std::string tree_mark;
    std::optional<ExitStatus> status;  // remembered once the end is seen
    // Whether the system has let go of the process. Until then its id (and
    // its group's) cannot be given to another process, so signalling is safe.
    bool reaped = false;
    Fd std_out;
    Fd std_err;
    // Windows: the process handle, and the job that holds an own-group
    // child's whole tree (closing it ends the tree).
    Fd process;
    Fd job;
};

struct SpawnResult {
    std::optional<Child> child;
    std::string error;  // OS error text when `child` is empty
};

SpawnResult spawn(const Command& command);

// Ends the process groups this process starts to end with it
// (`group_ends_with_launcher`) should it die without ending them: SIGKILL, a
// lost display, a crash. POSIX: a small watcher forked now waits for this
// process's end, then ends the groups still alive and every process marked
// as part of their trees; call it first thing, before any thread. Windows:
// the kill-on-close job already does it.
void watch_groups_after_death();

// Non-blocking look: Running (nullopt), the exit status, or an error. The
// end is observed without releasing the process.
struct StatusResult {
    std::optional<ExitStatus> exited;
    std::error_code error;
};
StatusResult try_wait(Child& child);

// Blocks until the child has ended, and releases it.
StatusResult wait(Child& child);

// Forceful termination (exit code 1 / SIGKILL), of the whole group for an
// own-group child, and (POSIX) of every process carrying its tree's mark.
// An already ended child counts as success; a released one is never
// signalled, though its marked tree still is.
std::error_code terminate(Child& child);

std::uint32_t current_pid();

// This program's own executable, for starting it again in a helper mode.
std::optional<std::filesystem::path> own_executable();

// The command-line arguments, the program's name first, as UTF-8 (Windows:
// from the wide command line, which the narrow `argv` would pass through
// the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// Windows: DLLs are loaded from the program's folder and the system's only,
// never from the working folder or PATH, where anyone may put one. Call
// first thing in main. POSIX: nothing.
void restrict_library_search();

// POSIX: a child's end is only seen with SIGCHLD at its default; a program
// started with it ignored (as some desktop launchers and hotkey daemons do)
// would find every child gone without a status, and hand that on to its
// own children. Sets it back. Call first thing in main. Windows: nothing.
void reset_child_signal();

// Opens the null device on each of the standard streams that is closed, so
// that nothing the program opens later becomes one of them (and reaches a
// child as its input or output). Call first thing in main.
void ensure_standard_streams();

// ---- Loopback TCP -------------------------------------------------------------
// The address every loopback socket here uses, and the host of the engine's
// pages.
inline constexpr std::string_view LOOPBACK_ADDRESS = "127.0.0.1";

// Whether a listening socket can be bound on 127.0.0.1:port (backlog 128).
bool can_listen_on_loopback(std::uint16_t port);

// Binds port 0 on 127.0.0.1 and returns the port the system assigned.
std::optional<std::uint16_t> system_assigned_loopback_port();

// Who listens on a loopback port: the child's own process tree (an own-group
// child: its group; POSIX: also whatever carries its mark), someone else, or
// nothing this platform can tell.
enum class PortHolder { Ours, Stranger, Unknown };
PortHolder port_holder(std::uint16_t port, const Child& child);

// One request/answer exchange: connect to 127.0.0.1:port, send `request`,
// receive once into at most `max_bytes`. Each step is bounded by `timeout`.
// Returns the bytes received, or nothing when any step failed.
std::optional<std::string> loopback_exchange(std::uint16_t port, std::string_view request,
                                             std::size_t max_bytes,
                                             std::chrono::milliseconds timeout);

}  // namespace sp::os
