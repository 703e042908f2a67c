// Files and folders on POSIX.
#include "platform/os/files.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/os/environment.hpp"
#include "platform/os/text.hpp"
#include "platform/posix/descriptor.hpp"

namespace sp::os {

namespace {

// A per-user folder from an XDG variable, which counts only when absolute,
// else below HOME; nothing when neither is usable.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* below_home) {
    // A relative value is passed over, not an error: XDG_CACHE_HOME=cache with HOME=/home/u gives
    // /home/u/.cache. The emptiness test must come before the look at the first character.
    if (auto xdg = env_raw(variable); xdg && !xdg->empty() && (*xdg)[0] == '/') return path_from_utf8(*xdg);
    if (auto home = env_raw("HOME"); home && !home->empty()) return path_from_utf8(*home) / below_home;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_data_dir() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> config_dir() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

// There is no separate per-machine place here, so both names lead to the same folder.
std::optional<std::filesystem::path> machine_data_dir() { return roaming_data_dir(); }

std::optional<std::filesystem::path> state_data_dir() { return xdg_folder("XDG_STATE_HOME", ".local/state"); }

std::optional<std::filesystem::path> cache_dir() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

// O_APPEND puts each write at the current end, even with several writers. O_NOFOLLOW fails on a
// link as the last part of the path, and O_NONBLOCK makes a FIFO without a reader fail at once
// instead of waiting.
Result<AppendFile> open_for_append(const std::filesystem::path& path) {
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat info;
    if (!file || ::fstat(raw(file), &info) != 0) return last_error();
    if (!S_ISREG(info.st_mode)) return system_error(EINVAL);
    // Takes group and other bits from a file that already existed: 0644 & 077 is 044, not zero, so
    // the mode becomes 0644 & 0700 = 0600. A failed change does not stop the open.
    if ((info.st_mode & 077) != 0) ::fchmod(raw(file), info.st_mode & 0700);
    return AppendFile{std::move(file), static_cast<std::uintmax_t>(info.st_size)};
}

void make_private_folder(const std::filesystem::path& folder) { ::chmod(folder.c_str(), 0700); }

namespace {

// Creates the folder and the missing ones above it, each 0700 whatever the
// umask (which can only take bits away).
Result<void> make_missing_folders(const std::filesystem::path& folder) {
    struct stat info;
    // stat follows links, so a link to a folder counts as one. When it fails, for whatever reason,
    // mkdir below decides and supplies the error.
    if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? Result<void>{} : system_error(ENOTDIR);
    // Parents come first, as mkdir makes one level only. The recursion ends at an existing folder,
    // at a relative name without a parent, or at the root, which is its own parent.
    if (folder.has_parent_path() && folder.parent_path() != folder)
        if (auto above = make_missing_folders(folder.parent_path()); !above) return above;
    // EEXIST counts as success: another process may have been quicker, or the path ends in a
    // slash. For "a/b/" the parent is "a/b", which the recursion has just made.
    if (::mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST ? Result<void>{} : last_error();
    ::chmod(folder.c_str(), 0700);
    return {};
}

}  // namespace

Result<void> create_private_folders(const std::filesystem::path& folder) {
    // Normalising first turns "a/x/../b" into "a/b", so no stray "x" is created on the way.
    if (auto made = make_missing_folders(folder.lexically_normal()); !made) return made;
    // Only the last folder is looked at; existing ones above it keep their modes, and one owned by
    // another user is left alone.
    struct stat info;
    // An older folder of ours made under a looser umask is mended.
    if (::stat(folder.c_str(), &info) == 0 && (info.st_mode & 077) != 0 && info.st_uid == ::geteuid())
        ::chmod(folder.c_str(), 0700);
    return {};
}

// False means that stat failed, which covers a dangling link or a parent that may not be searched
// as well as a missing file.
bool path_exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    // Non-blocking, so a FIFO put in the file's place cannot hold the caller.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return std::nullopt;
    // The extra byte tells a file that just fits from one that is too long. With limit 4 the
    // buffer holds 5: a 4-byte file stops at size 4 and is returned, a 5-byte one reaches size 5
    // and gives nothing, never a cut text.
    std::string content(limit + 1, '\0');
    std::size_t size = 0;
    while (size <= limit) {
        long n = read_some(file, content.data() + size, content.size() - size);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    if (size > limit) return std::nullopt;
    content.resize(size);
    return content;
}

// Unlike read_small_file, this cuts at the limit instead of refusing, and takes regular files
// only. An offset at or past the end gives an empty string, not nothing.
std::optional<std::string> read_file_part(const std::filesystem::path& path, std::uintmax_t offset,
                                          std::size_t limit) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    struct stat info;
    if (!file || ::fstat(raw(file), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string content(limit, '\0');
    std::size_t size = 0;
    while (size < limit) {
        // Each round asks for the rest at its own position: offset 100 and limit 50 on a 120-byte
        // file read 20 bytes, then 0 at position 120, and 20 are returned.
        ssize_t n = ::pread(raw(file), content.data() + size, limit - size, static_cast<off_t>(offset + size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    content.resize(size);
    return content;
}

// The content goes to a temporary file that is then renamed over the target, so a reader sees the
// old content or the new, never half of it. The target ends up as a new file with mode at most
// 0600, whatever it had before.
Result<void> write_file(const std::filesystem::path& path, std::string_view content) {
    std::error_code error;
    // A link the user made (a settings file kept with their other files) is
    // written where it leads.
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(path, error)) {
        target = std::filesystem::weakly_canonical(path, error);
        if (error) return system_error(error.value());
    }
    // The process id keeps processes apart and the counter keeps threads apart, as in
    // "a.json.tmp-4321-1". The file must be in the target's own folder, since rename cannot cross
    // file systems.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temporary =
        target.parent_path() / (target.filename().native() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                std::to_string(++counter));
    Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) return last_error();
    auto written = write_all(file, content);
    // Synced before the rename, or a crash could leave the target's name on content that never
    // reached the disk.
    if (written && ::fsync(raw(file)) != 0) written = last_error();
    file.reset();
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = last_error();
    // The error was stored before this, so unlink changing errno does no harm to the result.
    if (!written) ::unlink(temporary.c_str());
    return written;
}

// O_EXCL makes the check and the creation one step, so of several callers only one gets true. A
// link at the path, even a dangling one, counts as taken. The mode is left to the umask.
Result<bool> create_new_file(const std::filesystem::path& path) {
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (file) return true;
    if (errno == EEXIST) return false;
    return last_error();
}

Result<bool> move_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // EINVAL comes from a file system without the flag, ENOSYS from a kernel without the call;
    // other errors are final.
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // A file system that cannot rename without replacing: a second name
    // (which fails when taken), then the first one goes.
    if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? Result<bool>(false) : Result<bool>(last_error());
    ::unlink(from.c_str());
    return true;
}

// Meant for comparing: a replaced file shows in the inode, an edited one in size or times. The
// change time also moves when the modification time is set back.
std::optional<std::string> file_identity(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    auto ns = [](const timespec& t) {
        return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
    };
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + " " +
           std::to_string(info.st_size) + " " + ns(info.st_mtim) + " " + ns(info.st_ctim);
}

// The lock lasts as long as the returned descriptor stays open. The flag beside an absent
// descriptor is true only when someone else holds the lock, not when the open or the call failed
// otherwise.
FileLock try_lock_file(const std::filesystem::path& path) {
    Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!file) return {};
    for (;;) {
        if (::flock(raw(file), LOCK_EX | LOCK_NB) == 0) return {std::move(file)};
        if (errno != EINTR) return {std::nullopt, errno == EWOULDBLOCK};
    }
}

FileLock claim_byte(const std::filesystem::path& path, std::uint64_t offset) {
    Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600));
    if (!file) return {};
    // Open-file-description locks: held by this open, not by the process.
    struct flock region {};
    // The region must start zeroed, as these locks require l_pid to be 0. A write lock also needs
    // a descriptor open for writing, hence O_RDWR.
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    // Offset 3 claims byte 3 alone, so one file carries many separate claims. The byte need not
    // exist, and nothing is written.
    region.l_start = static_cast<off_t>(offset);
    region.l_len = 1;
    if (::fcntl(raw(file), F_OFD_SETLK, &region) == 0) return {std::move(file)};
    return {std::nullopt, errno == EAGAIN || errno == EACCES};
}

}  // namespace sp::os
