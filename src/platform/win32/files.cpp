// Files and folders on Windows.
#include "platform/os/files.hpp"

#include <windows.h>
#include <shlobj.h>

#include <atomic>

#include "platform/win32/handle.hpp"
#include "platform/win32/known_folder.hpp"
#include "platform/win32/text.hpp"

namespace sp::os {

// Finds the user's data folders, and opens, reads, replaces, moves, identifies and locks files
// through Win32 handles. Handles are held in an Fd from the moment they are opened, so early
// returns close them too. Failures come back as values: an empty optional where the reason does
// not matter to the caller, or an error built from the system's last code. write_file goes through
// a temporary file and a rename, while the two lock functions share lock_range and differ only in
// the bytes they take.
std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
    wchar_t* folder = nullptr;
    std::optional<std::filesystem::path> result;
    // The text is copied into result before the buffer is freed. The free below runs after a
    // failure too, since the call leaves the buffer to its caller either way and freeing null does
    // nothing.
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &folder))) result = std::wstring(folder);
    ::CoTaskMemFree(folder);
    return result;
}

std::optional<std::filesystem::path> roaming_data_dir() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<std::filesystem::path> config_dir() { return roaming_data_dir(); }

std::optional<std::filesystem::path> state_data_dir() { return known_folder(FOLDERID_LocalAppData); }

std::optional<std::filesystem::path> cache_dir() { return state_data_dir(); }

std::optional<std::filesystem::path> machine_data_dir() { return state_data_dir(); }

// Opens the file, creating it if missing, and returns it with its size at that moment. With append
// access but no general write access, each write lands at the current end, even when another
// handle has made the file longer.
Result<AppendFile> open_for_append(const std::filesystem::path& path) {
    // A reparse point (a link) is opened itself, and then refused.
    Fd file = own(::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !::GetFileInformationByHandle(handle_of(file), &info)) return last_error();
    // Devices, pipes, links and folders are refused here, after opening, so the check concerns the
    // very object that would be written to.
    if (::GetFileType(handle_of(file)) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return system_error(ERROR_INVALID_PARAMETER);
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
    return AppendFile{std::move(file), (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

void make_private_folder(const std::filesystem::path&) {}

Result<void> create_private_folders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // An error is dropped when the folder exists after all, for example because another process
    // made it meanwhile.
    if (error && !std::filesystem::is_directory(folder)) return system_error(error.value());
    return {};
}

// True for folders as well as files. Any failure to read the attributes counts as absent.
bool path_exists(const std::string& path) {
    return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    Fd file = own(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    // One byte more than the limit tells a file that just fits from one too large. With limit 4, a
    // 4-byte file stops at size 4 on the empty read and is returned; a 5-byte file reaches 5 and
    // is refused.
    std::string content(limit + 1, '\0');
    std::size_t size = 0;
    while (size <= limit) {
        DWORD n = 0;
        if (!::ReadFile(handle_of(file), content.data() + size, static_cast<DWORD>(content.size() - size),
                        &n, nullptr))
            return std::nullopt;
        if (n == 0) break;
        size += n;
    }
    if (size > limit) return std::nullopt;
    content.resize(size);
    return content;
}

// Returns up to limit bytes from offset: for a 100-byte file, offset 90 and limit 20 give 10
// bytes. An offset at or past the end gives an empty string, not nullopt, which is kept for
// failures.
std::optional<std::string> read_file_part(const std::filesystem::path& path, std::uintmax_t offset,
                                          std::size_t limit) {
    Fd file = own(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!file || ::GetFileType(handle_of(file)) != FILE_TYPE_DISK ||
        !::SetFilePointerEx(handle_of(file), position, nullptr, FILE_BEGIN))
        return std::nullopt;
    std::string content(limit, '\0');
    std::size_t size = 0;
    while (size < limit) {
        DWORD n = 0;
        if (!::ReadFile(handle_of(file), content.data() + size, static_cast<DWORD>(limit - size), &n, nullptr))
            return std::nullopt;
        if (n == 0) break;
        size += n;
    }
    content.resize(size);
    return content;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view content) {
    static std::atomic<unsigned> counter{0};
    // The temporary file sits in the target's own folder so that the move is a rename within one
    // volume. Process id and counter keep writers in different processes and threads apart.
    const std::filesystem::path temporary =
        path.parent_path() / (path.filename().native() + L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter));
    Fd file = own(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!file) return last_error();
    auto written = write_all(file, content);
    // Flushed before the rename, so that the final name does not come to stand for content still
    // waiting in the system's cache.
    if (written && !::FlushFileBuffers(handle_of(file))) written = last_error();
    // The handle shares nothing, so the move would fail with a sharing violation while it is open.
    file.reset();
    if (written && !::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        written = last_error();
    // Until the move succeeds the target keeps its old content; after a failure only the temporary
    // file has to go. The error is already stored in written, so this call cannot overwrite it.
    if (!written) ::DeleteFileW(temporary.c_str());
    return written;
}

// CREATE_NEW checks and creates in one step, so of several callers racing for a path just one gets
// true. The handle closes on return and leaves an empty file; false means the name was taken.
Result<bool> create_new_file(const std::filesystem::path& path) {
    Fd file = own(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return true;
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return false;
    return system_error(static_cast<int>(code));
}

Result<bool> move_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without the replace flag an existing target makes the move fail, and without the copy flag
    // so does a move to another volume.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return false;
    return system_error(static_cast<int>(code));
}

// Builds a text to compare for equality: volume, file index, size, last write and change time. A
// file replaced by a rename gets another index even if its size is the same. Links are followed,
// so the target is described.
std::optional<std::string> file_identity(const std::filesystem::path& path) {
    // Backup semantics open folders too; no access to the content is asked.
    Fd file = own(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(handle_of(file), &info) ||
        !::GetFileInformationByHandleEx(handle_of(file), FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    auto number = [](DWORD high, DWORD low) {
        return std::to_string((static_cast<unsigned long long>(high) << 32) | low);
    };
    return std::to_string(info.dwVolumeSerialNumber) + ":" + number(info.nFileIndexHigh, info.nFileIndexLow) +
           " " + number(info.nFileSizeHigh, info.nFileSizeLow) + " " +
           std::to_string(basic.LastWriteTime.QuadPart) + " " + std::to_string(basic.ChangeTime.QuadPart);
}

namespace {

// Locks belong to the handle, so two locks in one process exclude each other.
FileLock lock_range(const std::filesystem::path& path, std::uint64_t offset, DWORD length_low, DWORD length_high) {
    Fd file = own(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    OVERLAPPED at{};
    // The offset is split into 32-bit halves: 4294967301 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // Fails at once instead of waiting for the holder. On success the handle moves into the
    // result, and the lock lasts as long as that handle is open.
    if (::LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length_low,
                     length_high, &at))
        return {std::move(file)};
    // The flag tells a range held through another handle from other failures.
    return {std::nullopt, ::GetLastError() == ERROR_LOCK_VIOLATION};
}

}  // namespace

// Covers practically the whole range from byte 0, so it also conflicts with a claim_byte on the
// same path.
FileLock try_lock_file(const std::filesystem::path& path) { return lock_range(path, 0, MAXDWORD, MAXDWORD); }

// Claims at different offsets do not conflict, and the byte need not exist, as Windows allows
// locks past the end of a file.
FileLock claim_byte(const std::filesystem::path& path, std::uint64_t offset) {
    return lock_range(path, offset, 1, 0);
}

}  // namespace sp::os
