// Files and folders: the per-user folders, small reads and writes that never
// block on what is not a regular file, identities, and locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/error.hpp"
#include "platform/os/pipes.hpp"

namespace sp::os {

// The roaming per-user data folder, or nothing when it cannot be determined.
std::optional<std::filesystem::path> roaming_data_dir();

// The per-user folder for settings the user may edit: $XDG_CONFIG_HOME
// (absolute values only), else ~/.config; the roaming data folder on Windows.
std::optional<std::filesystem::path> config_dir();

// The per-user folder for what belongs to this machine alone (the engine's
// port, locks, an installation under way): the local application data
// folder on Windows, which a roaming profile never carries elsewhere; the
// data folder elsewhere. Nothing when it cannot be determined.
std::optional<std::filesystem::path> machine_data_dir();

// The per-user folder for state that is not worth roaming, such as logs:
// $XDG_STATE_HOME (absolute values only), else ~/.local/state; the local
// application data folder on Windows. Nothing when it cannot be determined.
std::optional<std::filesystem::path> state_data_dir();

// The per-user folder for what may be thrown away: $XDG_CACHE_HOME (absolute
// values only), else ~/.cache; the local application data folder on Windows.
std::optional<std::filesystem::path> cache_dir();

// POSIX: the folder becomes its owner's only (0700). Windows: nothing, the
// profile's local folder is private already.
void make_private_folder(const std::filesystem::path& folder);

// Creates the folder and whichever folders above it are missing, each its
// owner's only whatever the umask (POSIX), and mends the folder's own mode
// when it was there already. Folders above it that existed are left alone.
Result<void> create_private_folders(const std::filesystem::path& folder);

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

// Replaces the file's content as a whole: written to a temporary file in the
// same folder, flushed and renamed over it, so a crash, a full disk or a
// reader at the same moment never sees it half written. The new file is
// its owner's only (POSIX 0600). A link in its place is followed, so a file
// the user keeps elsewhere stays where it is; anything else that is not a
// regular file (a FIFO, a device) is replaced, never written through.
Result<void> write_file(const std::filesystem::path& path, std::string_view content);

// Makes an empty file at `path` unless something is there already: true
// when made, false when the name was taken. The user's usual rights (the
// umask), as for a file they saved themselves.
Result<bool> create_new_file(const std::filesystem::path& path);

// Moves `from` to `to` unless something is at `to` already: true when
// moved, false when `to` was taken (nothing is overwritten, ever).
Result<bool> move_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to);

// A text that changes whenever the file (or folder) at `path`, links
// followed, is replaced or written: its volume and file number, size, and
// modification and change times. Nothing when it cannot be read.
std::optional<std::string> file_identity(const std::filesystem::path& path);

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
Result<AppendFile> open_for_append(const std::filesystem::path& path);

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

}  // namespace sp::os
