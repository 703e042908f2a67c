// Win32 implementation of the OS services. UTF-8 inside the program, UTF-16
// at every Win32 call, through `wide` and `narrow` only.
#include "platform/os.hpp"
#include "platform/win32/text.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include "platform/win32/job_limits.hpp"

#include <algorithm>
#include <atomic>

namespace sp::os {

namespace {

// Only a cast: the Fd keeps ownership, so the result must not be closed here or used after that Fd
// is gone.
HANDLE handle_of(const Fd& fd) { return reinterpret_cast<HANDLE>(fd.get()); }
// Win32 reports failure in two ways: CreateFileW and CreateNamedPipeW return INVALID_HANDLE_VALUE,
// while CreateEventW, OpenProcess and CreateJobObjectW return null. Both become an empty Fd, so
// callers need a single test.
Fd own(HANDLE handle) {
    return handle == nullptr || handle == INVALID_HANDLE_VALUE
               ? Fd()
               : Fd(reinterpret_cast<Fd::Native>(handle));
}

// To be called right after the failing call, since a later Win32 call on this thread may overwrite
// the code.
std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

}  // namespace

// Converts in two passes, the first to measure and the second to fill. With flags 0, invalid UTF-8
// does not fail but turns into replacement characters; decode_code_page is the strict counterpart.
std::wstring wide(std::string_view text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before the
    // call.
    if (text.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// UTF-16 to UTF-8. An unpaired surrogate is kept in the 3-byte form, which
// is_valid_utf8 rejects: such a value is not valid Unicode.
std::string narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate counts as half of a pair only when a low one follows; the bounds check
        // comes first, so a high surrogate at the very end is not read past.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half carries 10 bits above 0x10000. D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low half is used up here; without the extra step it would be appended again as
            // an unpaired surrogate.
            ++i;
        }
        append_utf8(out, c);
    }
    return out;
}

// Goes through UTF-16 because a Windows path built from a narrow string would be read in the
// system's code page, not as UTF-8.
std::filesystem::path path_from_utf8(std::string_view text) { return wide(text); }

std::string utf8_from_path(const std::filesystem::path& path) { return narrow(path.native()); }

// Strict decoding: a byte sequence the code page does not define gives nullopt instead of a
// replacement character, so the caller can try something else. Empty input is valid and gives an
// empty string.
std::optional<std::string> decode_code_page(std::string_view bytes, unsigned code_page) {
    if (bytes.empty()) return std::string();
    const int size = static_cast<int>(bytes.size());
    int n = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, text.data(), n);
    return narrow(text);
}

// UTF-8 is tried first because an OEM code page accepts nearly any bytes and would garble it: in
// code page 437 the two bytes C3 A9 of one accented letter would read as two unrelated symbols.
// The lossy form is the last resort, so some text is returned for any input.
std::string text_from_child_output(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    if (auto text = decode_code_page(bytes, ::GetOEMCP())) return *text;
    return lossy_utf8(bytes);
}

// An empty value leaves the variable set but empty. Windows removes a variable only when given a
// null pointer, which c_str() does not return.
bool set_env(const char* name, std::string_view value) {
    return ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str()) != 0;
}

// Holds for the whole process and for libraries loaded later: they are looked for in the program's
// directory, System32 and directories added explicitly, not in the working directory or PATH.
void restrict_library_search() { ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS); }

// A child's end is always known from its handle.
void reset_child_signal() {}

// A GUI program has no standard handles; children get the null device in
// their place (see spawn).
void ensure_standard_streams() {}

// Keeps "not set" (nullopt) apart from "set but empty" (an empty string).
std::optional<std::string> env_raw(const char* name) {
    std::wstring key = wide(name);
    DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();  // set but empty
    }
    std::wstring value(size, L'\0');
    // The first call counted the terminating NUL, this one does not: for "abc" size is 4 and n is
    // 3, so the resize drops the terminator.
    DWORD n = ::GetEnvironmentVariableW(key.c_str(), value.data(), size);
    value.resize(n);
    return narrow(value);
}

std::string error_text(int code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer argument, hence the cast of &buffer; LocalFree must release it. IGNORE_INSERTS
    // leaves placeholders such as %1 alone, as no arguments are passed for them.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(code), 0,
                               reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = n > 0 ? narrow(std::wstring_view(buffer, n)) : "unknown error";
    if (buffer != nullptr) ::LocalFree(buffer);
    // System messages end in a line break, which would otherwise split the text from the code
    // appended below.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message + " (os error " + std::to_string(code) + ")";
}

std::optional<std::filesystem::path> roaming_data_dir() {
    // Starts as null so that CoTaskMemFree can be called whether or not the lookup succeeded;
    // freeing null does nothing.
    wchar_t* folder = nullptr;
    std::optional<std::filesystem::path> result;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)))
        result = std::wstring(folder);
    ::CoTaskMemFree(folder);
    return result;
}

std::optional<std::filesystem::path> config_dir() { return roaming_data_dir(); }

// Uses the local folder, which stays on this machine, where config_dir uses the one that can
// follow a roaming profile to others.
std::optional<std::filesystem::path> state_data_dir() {
    wchar_t* folder = nullptr;
    std::optional<std::filesystem::path> result;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)))
        result = std::wstring(folder);
    ::CoTaskMemFree(folder);
    return result;
}

std::optional<AppendFile> open_for_append(const std::filesystem::path& path) {
    // A reparse point (a link) is opened itself, and then refused.
    Fd file = own(::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // The checks below run on the opened handle, not on the path, so they describe the very file
    // that will be written even if the path is changed meanwhile.
    BY_HANDLE_FILE_INFORMATION info{};
    // FILE_TYPE_DISK turns away devices and pipes, the attributes turn away links and folders. The
    // handle asks for append access without general write access, so the system puts its writes at
    // the end of the file.
    if (!file || ::GetFileType(handle_of(file)) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(handle_of(file), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return std::nullopt;
    // The size is the one at opening. The high half is widened before the shift, since shifting a
    // 32-bit value by 32 is undefined.
    return AppendFile{std::move(file), (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

// Goes on after partial writes until nothing is left. On failure part of the bytes may already be
// in the file, and the caller is not told how many.
bool write_all(const Fd& file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so larger input goes out in pieces of at most 1 GiB.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        // A successful write of zero bytes counts as failure; otherwise the loop would never end.
        if (!::WriteFile(handle_of(file), bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

void make_private_folder(const std::filesystem::path&) {}

// Fills a struct of the caller's own instead of the shared one behind localtime, so threads do not
// disturb each other.
std::tm local_time(std::time_t time) {
    std::tm local{};
    ::localtime_s(&local, &time);
    return local;
}

std::string system_description() {
    // The version the system reports to programs without a manifest entry
    // for it is not the real one; the kernel's own record is.
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    // The system checks this field to know which version of the struct it was given, so it must be
    // set before the call.
    info.dwOSVersionInfoSize = sizeof info;
    // ntdll is loaded in every Windows process, so its handle can be looked up without loading it.
    // The cast by way of void* avoids a warning about unrelated function types.
    auto get = reinterpret_cast<RtlGetVersion>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (get == nullptr || get(&info) != 0) return "Windows";
    return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

// True for folders as well as files. A link is looked at itself, so one whose target is gone still
// exists here; a path whose attributes can't be read counts as missing.
bool path_exists(const std::string& path) {
    return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returns the whole file or nothing: a file longer than the limit gives nullopt, not a cut-off
// text, and so does a read error halfway.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    Fd file = own(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    // The one extra byte tells a file of exactly the limit from a longer one. With limit 10, a
    // 10-byte file stops at size 10 and is accepted, while an 11-byte file reaches size 11 and is
    // refused.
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

// Unlike read_small_file, returns at most limit bytes from the offset and leaves the rest unread.
// An offset at or past the end gives an empty string, not a failure. Sharing deletion lets others
// rename or delete the file during the read.
std::optional<std::string> read_file_part(const std::filesystem::path& path, std::uintmax_t offset,
                                          std::size_t limit) {
    Fd file = own(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    // Seeking makes sense only on a disk file. An offset too large for a signed 64-bit number
    // turns negative in the cast and is refused by SetFilePointerEx.
    if (!file || ::GetFileType(handle_of(file)) != FILE_TYPE_DISK ||
        !::SetFilePointerEx(handle_of(file), position, nullptr, FILE_BEGIN))
        return std::nullopt;
    std::string content(limit, '\0');
    std::size_t size = 0;
    // Must stop at size == limit: a read of zero bytes would also report n == 0.
    while (size < limit) {
        DWORD n = 0;
        if (!::ReadFile(handle_of(file), content.data() + size, static_cast<DWORD>(limit - size), &n, nullptr))
            return std::nullopt;
        // Zero bytes read means the end of the file, so the result is shorter than the limit.
        if (n == 0) break;
        size += n;
    }
    content.resize(size);
    return content;
}

// CREATE_ALWAYS empties an existing file on opening, so its old content is gone even when the
// write then fails.
bool write_file(const std::filesystem::path& path, std::string_view content) {
    Fd file = own(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    // One write has to take the whole content. A size of 4 GiB or more is cut by the cast, and the
    // comparison with the full size then reports failure.
    return ::WriteFile(handle_of(file), content.data(), static_cast<DWORD>(content.size()), &written,
                       nullptr) &&
           written == content.size();
}

// Builds a text to be compared for equality: volume and file index say which file it is, size and
// the two times whether it was touched. Replacing a file with another usually changes the index
// even if name and size stay. Links are followed, unlike in open_for_append.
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
    // Joins two 32-bit halves: high 1 and low 5 give 4294967301.
    auto number = [](DWORD high, DWORD low) {
        return std::to_string((static_cast<unsigned long long>(high) << 32) | low);
    };
    return std::to_string(info.dwVolumeSerialNumber) + ":" + number(info.nFileIndexHigh, info.nFileIndexLow) +
           " " + number(info.nFileSizeHigh, info.nFileSizeLow) + " " +
           std::to_string(basic.LastWriteTime.QuadPart) + " " + std::to_string(basic.ChangeTime.QuadPart);
}

// ---- Fd -----------------------------------------------------------------------

void Fd::reset() {
    // A negative value means empty; INVALID_HANDLE_VALUE is -1 as well. Setting -1 afterwards
    // makes a second reset harmless.
    if (fd_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
    fd_ = -1;
}

// Pipe read ends are opened for overlapped reads, so two can be waited on
// at once and a wait can end at a deadline.
namespace {

// One overlapped read. While it is pending the system writes to both this struct and the data
// buffer, so neither may move or go out of scope before the read has finished or its cancellation
// has been waited for.
struct PendingRead {
    OVERLAPPED overlapped{};
    // Manual reset: the wait in drain_pipes leaves the event set, so GetOverlappedResult can still
    // rely on it. ReadFile clears it when the next read starts.
    Fd event = own(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // True from the moment start_read leaves a read with the system until finish_read or
    // cancel_all has collected it.
    bool pending = false;
};

// Starts a read; true when it completed or is on its way.
bool start_read(const Fd& pipe, PendingRead& read, char* buffer, std::size_t size, DWORD& done,
                bool& ended) {
    // Each read needs a fresh struct, as the previous one left its result in it; the event is
    // reused.
    read.overlapped = OVERLAPPED{};
    read.overlapped.hEvent = handle_of(read.event);
    ended = false;
    // Data that is already there completes the read at once. Then done is valid and finish_read
    // must not be called.
    if (::ReadFile(handle_of(pipe), buffer, static_cast<DWORD>(size), &done, &read.overlapped)) {
        read.pending = false;
        ended = done == 0;
        return true;
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
        read.pending = true;
        return true;
    }
    read.pending = false;
    // A broken pipe is the normal end, reached when the last write handle is closed, so it returns
    // true with ended set. False is left for real errors.
    ended = error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF;
    return ended;
}

// Collects a read started with start_read, waiting for it.
bool finish_read(const Fd& pipe, PendingRead& read, DWORD& done, bool& ended) {
    // Cleared before the result is known: once the waiting call returns, the read is over either
    // way and cancel_all must leave it alone.
    read.pending = false;
    if (::GetOverlappedResult(handle_of(pipe), &read.overlapped, &done, TRUE)) {
        ended = done == 0;
        return true;
    }
    DWORD error = ::GetLastError();
    ended = error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF;
    return ended;
}

}  // namespace

// A blocking read built from the two overlapped steps, since the pipe ends from make_pipe are
// opened for overlapped use and need an OVERLAPPED on each read. Returns the byte count, 0 at the
// end and -1 on error.
long read_some(const Fd& fd, char* buffer, std::size_t size) {
    PendingRead read;
    DWORD done = 0;
    bool ended = false;
    if (!start_read(fd, read, buffer, size, done, ended)) return -1;
    if (read.pending && !finish_read(fd, read, done, ended)) return -1;
    return ended ? 0 : static_cast<long>(done);
}

bool drain_pipes(const Fd& out, const Fd& err, std::chrono::steady_clock::time_point deadline,
                 const ChunkSink& sink) {
    // Index 0 is standard output and 1 standard error in the arrays below. Both pipes are read
    // side by side, because a child blocked on one full pipe would never close the other.
    const Fd* pipes[2] = {&out, &err};
    const Stream streams[2] = {Stream::Out, Stream::Err};
    PendingRead reads[2];
    char buffers[2][8192];
    // An empty Fd counts as a pipe that has already ended, so a single pipe can be drained too.
    bool open[2] = {static_cast<bool>(out), static_cast<bool>(err)};
    bool failed = false;
    // Starts reads until one is pending or the pipe has ended.
    auto pump = [&](int i) {
        while (open[i]) {
            DWORD done = 0;
            bool ended = false;
            if (!start_read(*pipes[i], reads[i], buffers[i], sizeof buffers[i], done, ended)) {
                failed = true;
                open[i] = false;
            } else if (ended) {
                open[i] = false;
            } else if (reads[i].pending) {
                return;
            } else {
                // The view points into the buffer that the next start_read overwrites, so the sink
                // must copy what it wants to keep.
                sink(streams[i], std::string_view(buffers[i], done));
            }
        }
    };
    // Has to run before the function returns: the system would otherwise go on writing into
    // buffers and structs on a stack frame that is gone. CancelIoEx only asks for the
    // cancellation; the waiting GetOverlappedResult makes sure it has happened.
    auto cancel_all = [&] {
        for (int i = 0; i < 2; ++i) {
            if (!reads[i].pending) continue;
            ::CancelIoEx(handle_of(*pipes[i]), &reads[i].overlapped);
            DWORD done = 0;
            ::GetOverlappedResult(handle_of(*pipes[i]), &reads[i].overlapped, &done, TRUE);
            reads[i].pending = false;
        }
    };
    pump(0);
    pump(1);
    while (!failed && (reads[0].pending || reads[1].pending)) {
        HANDLE events[2];
        // Maps a place in the packed event list back to its pipe. If only standard error is
        // pending, its event is events[0] and index[0] is 1.
        int index[2];
        DWORD count = 0;
        for (int i = 0; i < 2; ++i)
            if (reads[i].pending) {
                index[count] = i;
                events[count++] = handle_of(reads[i].event);
            }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions of a millisecond, so less than one left counts as past the
        // deadline. A negative value must not reach the wait, where it would become a huge
        // timeout.
        if (left.count() <= 0) break;
        DWORD which = ::WaitForMultipleObjects(count, events, FALSE, static_cast<DWORD>(left.count()));
        if (which == WAIT_TIMEOUT) break;
        // Also catches WAIT_FAILED, the largest DWORD, before the value is used as an index.
        if (which >= WAIT_OBJECT_0 + count) {
            failed = true;
            break;
        }
        int i = index[which - WAIT_OBJECT_0];
        DWORD done = 0;
        bool ended = false;
        if (!finish_read(*pipes[i], reads[i], done, ended)) {
            failed = true;
        } else if (ended) {
            // Its read is no longer pending, so later rounds wait for the other pipe alone.
            open[i] = false;
        } else {
            sink(streams[i], std::string_view(buffers[i], done));
            pump(i);
        }
    }
    // Must be taken before cancel_all, which clears both flags. It is what tells the deadline from
    // a normal end.
    bool unfinished = reads[0].pending || reads[1].pending;
    cancel_all();
    return !failed && !unfinished;
}

namespace {

// Locks belong to the handle, so two locks in one process exclude each other.
FileLock lock_range(const std::filesystem::path& path, std::uint64_t offset, DWORD length_low, DWORD length_high) {
    // Sharing is wide open on purpose: a second opener gets its handle and is then turned away by
    // the lock, which lets the caller see that the file is held. A missing file is created.
    Fd file = own(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    // LockFileEx takes the start of the range from this struct, split into two 32-bit halves.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (::LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length_low,
                     length_high, &at))
        return {std::move(file)};
    // The flag is true only when another handle holds the range; any other failure, like the
    // failed open above, leaves it false. The error is read before the destructor of file closes
    // the handle and could change it.
    return {std::nullopt, ::GetLastError() == ERROR_LOCK_VIOLATION};
}

}  // namespace

// Nothing to watch here: with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE the system ends the group itself
// when the launcher's job handle closes, also after a crash.
void watch_groups_after_death() {}

// The length is the largest 64-bit number, so the lock also covers bytes that others take with
// claim_byte in the same file.
FileLock try_lock_file(const std::filesystem::path& path) { return lock_range(path, 0, MAXDWORD, MAXDWORD); }

// Claims at different offsets of one file do not disturb each other. The byte need not exist: a
// range past the end can be locked and the file does not grow. The claim lasts as long as the
// returned handle.
FileLock claim_byte(const std::filesystem::path& path, std::uint64_t offset) {
    return lock_range(path, offset, 1, 0);
}

// ---- Processes ------------------------------------------------------------------

namespace {

// One argument quoted so that the standard command-line parsing gives it
// back unchanged: backslashes count only before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // An empty argument has to be quoted, or it would vanish from the line. Backslashes alone need
    // no quotes, so C:\dir\x passes unchanged.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // Length of the current run of backslashes, held back until the next character shows whether
    // they must be doubled.
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A run before a quote is doubled, plus one backslash to escape the quote itself: a\"b is
        // written as a\\\"b. Before other characters the run stays as it is.
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring path_of_this_program() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // When the buffer is too small the call fills it and returns its full size, so only a
        // smaller n proves the path complete. Otherwise the buffer doubles and the call is
        // repeated.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// For C:\x.exe this gives "C:" without a separator, which resolve_bare adds. An empty path stays
// empty and is skipped there.
std::wstring directory_of_this_program() {
    std::wstring path = path_of_this_program();
    return path.substr(0, path.find_last_of(L"\\/"));
}

std::wstring system_folder(UINT (*query)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH];
    UINT n = query(buffer, MAX_PATH);
    // A buffer that is too small is reported as the size needed, which is not below MAX_PATH. That
    // case and an error (0) both give an empty string, which resolve_bare skips.
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

// A bare program name: ".exe" appended, then the launcher's own directory,
// the system directory, the Windows directory and PATH; never the working
// directory.
std::optional<std::wstring> resolve_bare(const std::string& program) {
    std::wstring file = wide(program);
    // A dot anywhere means the name is taken as complete: "uv" becomes "uv.exe", "tool.cmd" stays.
    if (file.find(L'.') == std::wstring::npos) file += L".exe";
    std::vector<std::wstring> dirs{directory_of_this_program(),
                                   system_folder(::GetSystemDirectoryW),
                                   system_folder(::GetWindowsDirectoryW)};
    if (auto path = env_raw("PATH")) {
        std::wstring entry;
        bool quoted = false;
        // The added semicolon closes the last entry. A semicolon inside quotes belongs to the
        // folder name: "C:\a;b";C:\c gives C:\a;b and C:\c, with the quotes dropped.
        for (wchar_t c : wide(*path) + L";") {
            if (c == L'"') {
                quoted = !quoted;
            } else if (c == L';' && !quoted) {
                dirs.push_back(std::move(entry));
                entry.clear();
            } else {
                entry += c;
            }
        }
    }
    for (const auto& dir : dirs) {
        // Empty entries come from a failed folder query or from ";;" in PATH; back() below needs
        // at least one character.
        if (dir.empty()) continue;
        std::wstring candidate = dir;
        if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
        candidate += file;
        // A folder that happens to bear the program's name is passed over and the search goes on.
        DWORD attributes = ::GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return candidate;
    }
    return std::nullopt;
}

// The '=' right after the name keeps PATH from matching PATHEXT=..., and the size check comes
// first so that the index is valid. Case is ignored as Windows does for variable names, so "Path="
// matches PATH.
bool same_name(std::wstring_view entry, const std::wstring& name) {
    if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
    return ::CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                                  static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// The launcher's environment with the overrides, as a UTF-16 block.
std::wstring environment_block(const Command& command) {
    std::vector<std::wstring> names;
    for (const auto& [name, value] : command.env_overrides) names.push_back(wide(name));
    std::wstring block;
    wchar_t* strings = ::GetEnvironmentStringsW();
    // The block is a row of NUL-terminated strings closed by an empty one; each step moves past
    // the text and its NUL.
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';) {
        std::wstring_view text(entry);
        bool overridden = false;
        // Entries such as "=C:=C:\dir" start with '='; none is ever overridden.
        for (const auto& name : names) overridden = overridden || same_name(text, name);
        if (!overridden) {
            block += text;
            block += L'\0';
        }
        entry += text.size() + 1;
    }
    if (strings != nullptr) ::FreeEnvironmentStringsW(strings);
    // The inherited entries of these names were left out above, so the child does not see a name
    // twice.
    for (const auto& [name, value] : command.env_overrides) {
        block += wide(name + "=" + value);
        block += L'\0';
    }
    // The empty string that ends the block; without it the system would read on past the last
    // entry.
    block += L'\0';
    return block;
}

// Together with the process id it gives each pipe its own name; atomic, so threads that spawn at
// the same time do not draw the same number.
std::atomic<unsigned> pipe_serial{0};

struct PipePair {
    Fd read_end;   // overlapped, never inherited
    Fd write_end;  // inheritable, but handed only to the child it was made for
};

// A named pipe is used because an anonymous one cannot be read overlapped. A single instance is
// allowed and its name must be new, so the one writer is the handle opened just below. That end is
// opened without the overlapped flag, as ordinary programs expect of their output.
std::optional<PipePair> make_pipe() {
    std::wstring name = L"\\\\.\\pipe\\skeinpath-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++pipe_serial);
    Fd read_end = own(::CreateNamedPipeW(name.c_str(),
                                         PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                             FILE_FLAG_FIRST_PIPE_INSTANCE,
                                         PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                         0, 65536, 0, nullptr));
    if (!read_end) return std::nullopt;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Fd write_end = own(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!write_end) return std::nullopt;
    return PipePair{std::move(read_end), std::move(write_end)};
}

// An inheritable copy of one of this process's own standard handles.
Fd inheritable_copy(HANDLE handle) {
    // The check on INVALID_HANDLE_VALUE matters: the same value is the pseudo handle of the
    // current process, so duplicating it would succeed and yield a process handle.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return Fd();
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        return Fd();
    return own(copy);
}

// Opened for reading and writing so that it fits any of the three streams: reads end at once,
// writes are discarded.
Fd null_device() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return own(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

Child::~Child() = default;  // handles close themselves; the job's closing ends its tree

// Gathers everything the child needs, creates it and hands its handles over in a Child. An early
// return leaves nothing open, because the handles are held in Fd objects. Failure shows as a text
// in error with no child set.
SpawnResult spawn(const Command& command) {
    SpawnResult result;
    auto fail = [](DWORD code) {
        SpawnResult failed;
        failed.error = error_text(static_cast<int>(code));
        return failed;
    };

    std::wstring application;
    // A name with a separator is used as given; only a bare one is searched for by resolve_bare.
    if (command.program.find_first_of("\\/") == std::string::npos) {
        auto found = resolve_bare(command.program);
        if (!found) {
            result.error = "program not found";
            return result;
        }
        application = *found;
    } else {
        application = wide(command.program);
    }

    std::optional<PipePair> out_pipe, err_pipe;
    // The launcher's copies close when spawn returns. That is needed for pipes: as long as a write
    // end stays open here, the read end never reports its end.
    Fd handles[3];  // what the child gets as 0, 1, 2
    const Stdio modes[3] = {command.std_in, command.std_out, command.std_err};
    const DWORD std_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        switch (modes[i]) {
        case Stdio::Inherit:
            // A GUI program has nothing to hand on; the child gets the null
            // device rather than no stream at all.
            handles[i] = inheritable_copy(::GetStdHandle(std_ids[i]));
            if (!handles[i]) handles[i] = null_device();
            break;
        case Stdio::Null:
            handles[i] = null_device();
            if (!handles[i]) return fail(::GetLastError());
            break;
        case Stdio::Pipe: {
            // Pipes go from child to launcher only, so one for standard input is refused.
            if (i == 0) return fail(ERROR_INVALID_PARAMETER);
            auto& pipe = i == 1 ? out_pipe : err_pipe;
            pipe = make_pipe();
            if (!pipe) return fail(::GetLastError());
            handles[i] = std::move(pipe->write_end);
            break;
        }
        case Stdio::File: {
            if (i == 0 || !command.output_file) return fail(ERROR_INVALID_PARAMETER);
            auto file = open_for_append(*command.output_file);
            // open_for_append may refuse a folder or link without a failed system call, so the
            // last error can be 0; a fixed code then stands in, as 0 would read as success.
            if (!file) return fail(::GetLastError() ? ::GetLastError() : ERROR_INVALID_PARAMETER);
            // The opened handle itself is not inheritable. The copy has the same append-only
            // access, and the original closes at the end of this case.
            handles[i] = inheritable_copy(handle_of(file->fd));
            if (!handles[i]) return fail(::GetLastError());
            break;
        }
        }
    }

    // Only these handles reach the child, whatever other threads create.
    std::vector<HANDLE> inherited;
    // Empty handles are left out and repeated ones listed once.
    for (const Fd& handle : handles)
        if (handle && std::find(inherited.begin(), inherited.end(), handle_of(handle)) == inherited.end())
            inherited.push_back(handle_of(handle));
    // The first call is expected to fail; it only reports how much storage the list needs.
    SIZE_T attribute_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<char> attribute_storage(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size))
        return fail(::GetLastError());
    // Declared after the storage, so it is destroyed before it and the list is still there to
    // delete. It is reached only once the list has been initialised.
    struct AttributeListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListGuard() { ::DeleteProcThreadAttributeList(list); }
    } guard{attributes};
    // The list keeps a pointer to the vector's data instead of copying the handles, so inherited
    // must stay unchanged until CreateProcessW has returned.
    if (!inherited.empty() &&
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr))
        return fail(::GetLastError());

    STARTUPINFOEXW startup{};
    // The size of the extended struct, which together with EXTENDED_STARTUPINFO_PRESENT makes the
    // system read the attribute list.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handle_of(handles[0]);
    startup.StartupInfo.hStdOutput = handle_of(handles[1]);
    startup.StartupInfo.hStdError = handle_of(handles[2]);
    if (!inherited.empty()) startup.lpAttributeList = attributes;

    std::wstring line;
    // The child sees the name as the caller gave it as its first argument, while the file started
    // is the resolved path in application.
    append_quoted(line, wide(command.program));
    for (const auto& arg : command.args) {
        line += L' ';
        append_quoted(line, wide(arg));
    }
    std::wstring environment = environment_block(command);
    std::wstring directory = command.working_dir ? command.working_dir->wstring() : std::wstring();

    // An own-group child starts suspended, so it is in its job before it can
    // start anything of its own.
    Fd job;
    if (command.own_group) {
        job = own(::CreateJobObjectW(nullptr, nullptr));
        if (!job) return fail(::GetLastError());
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // Decides what happens when the launcher's job handle closes: with the first set the tree
        // ends, with the second it lives on.
        limits.BasicLimitInformation.LimitFlags =
            command.group_ends_with_launcher ? OWN_GROUP_JOB_LIMITS : SURVIVING_GROUP_JOB_LIMITS;
        ::SetInformationJobObject(handle_of(job), JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits);
    }
    // CREATE_UNICODE_ENVIRONMENT is required by the UTF-16 block; without it the system would read
    // the block as 8-bit text.
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                  (command.own_group ? CREATE_SUSPENDED : 0);
    PROCESS_INFORMATION info{};
    // Inheritance must be switched on for the handle list to work; the list then narrows it to
    // those handles. CreateProcessW may write to the command line, so it gets the string's own
    // buffer. Without a working directory the child takes the launcher's.
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, !inherited.empty(), flags,
                          environment.data(), directory.empty() ? nullptr : directory.c_str(),
                          &startup.StartupInfo, &info))
        return fail(::GetLastError());
    // Needed only to resume the child; it closes when spawn returns, which does not affect the
    // running thread.
    Fd thread = own(info.hThread);
    Child child;
    child.pid = static_cast<int>(info.dwProcessId);
    child.own_group = command.own_group;
    child.process = own(info.hProcess);
    if (command.own_group) {
        // A job the system refuses (an outer job that forbids it) leaves the
        // child on its own; terminating it still works.
        if (::AssignProcessToJobObject(handle_of(job), info.hProcess)) child.job = std::move(job);
        ::ResumeThread(handle_of(thread));
    }
    if (out_pipe) child.std_out = std::move(out_pipe->read_end);
    if (err_pipe) child.std_err = std::move(err_pipe->read_end);
    result.child = std::move(child);
    return result;
}

namespace {

// Has three outcomes: a status when the child has ended, neither status nor error when time ran
// out, and an error otherwise.
StatusResult wait_for(Child& child, DWORD milliseconds) {
    // The status is remembered, so later calls answer without asking the system again.
    if (child.status) return {child.status, {}};
    if (!child.process) return {std::nullopt, std::make_error_code(std::errc::no_such_process)};
    DWORD rc = ::WaitForSingleObject(handle_of(child.process), milliseconds);
    if (rc == WAIT_TIMEOUT) return {};
    if (rc != WAIT_OBJECT_0) return {std::nullopt, last_error()};
    // Read only after the wait has shown the end: a running process reports 259, which a finished
    // one may also have returned.
    DWORD code = 0;
    if (!::GetExitCodeProcess(handle_of(child.process), &code)) return {std::nullopt, last_error()};
    child.status = ExitStatus{false, code};
    return {child.status, {}};
}

}  // namespace

StatusResult try_wait(Child& child) { return wait_for(child, 0); }

// Blocks without a limit. Unlike try_wait it also marks the child as reaped once its status is
// known.
StatusResult wait(Child& child) {
    StatusResult result = wait_for(child, INFINITE);
    if (result.exited) child.reaped = true;
    return result;
}

std::error_code terminate(Child& child) {
    // The job ends the whole tree, also after its first process has ended.
    if (child.job) {
        if (::TerminateJobObject(handle_of(child.job), 1)) return {};
        return last_error();
    }
    // Without a job only the process itself can be ended; one that never started or whose end is
    // already recorded counts as success.
    if (!child.process || child.status) return {};
    if (::TerminateProcess(handle_of(child.process), 1)) return {};
    // It may have ended on its own just now.
    if (::WaitForSingleObject(handle_of(child.process), 0) == WAIT_OBJECT_0) return {};
    return last_error();
}

std::uint32_t current_pid() { return ::GetCurrentProcessId(); }

std::optional<std::filesystem::path> own_executable() {
    std::wstring path = path_of_this_program();
    if (path.empty()) return std::nullopt;
    return std::filesystem::path{std::move(path)};
}

// Ignores the parameters: the narrow argument list is in the system's code page and can lose
// characters, so the UTF-16 command line is split again. The program name stays first, as in argv.
std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide_arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide_arguments == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide_arguments[i]));
    ::LocalFree(wide_arguments);
    return arguments;
}

// ---- Loopback TCP -----------------------------------------------------------------

namespace {

bool winsock_ready() {
    // Runs once, at the first use, also when several threads arrive together. A failure is
    // remembered and not tried again.
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

// Sole owner of a socket, apart from Fd because sockets need closesocket, not CloseHandle.
// Deleting the copies also leaves it without a move, so it can be returned only as a freshly made
// temporary.
struct Socket {
    SOCKET s = INVALID_SOCKET;
    Socket() = default;
    explicit Socket(SOCKET socket) : s(socket) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
    explicit operator bool() const { return s != INVALID_SOCKET; }
};

Socket tcp_socket() {
    if (!winsock_ready()) return Socket();
    // Not inheritable, so no child holds the launcher's sockets.
    return Socket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

enum class Ready { Read, Write };

// select rather than WSAPoll: only select reports a failed connect.
bool wait_ready(const Socket& socket, Ready what, std::chrono::milliseconds timeout) {
    fd_set wanted, failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(socket.s, &wanted);
    FD_SET(socket.s, &failed);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval limit{static_cast<long>(timeout.count() / 1000),
                  static_cast<long>((timeout.count() % 1000) * 1000)};
    int rc = ::select(0, what == Ready::Read ? &wanted : nullptr,
                      what == Ready::Write ? &wanted : nullptr, &failed, &limit);
    // A timeout (0), an error (below 0) and a socket in the failed set all give false; the caller
    // can't tell them apart.
    return rc > 0 && !FD_ISSET(socket.s, &failed);
}

}  // namespace

// Finds out by trying. The socket closes on return, so the answer holds for that moment only and
// another program may take the port afterwards.
bool can_listen_on_loopback(std::uint16_t port) {
    Socket socket = tcp_socket();
    if (!socket) return false;
    sockaddr_in address = loopback(port);
    return ::bind(socket.s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(socket.s, 128) == 0;
}

std::optional<std::uint16_t> system_assigned_loopback_port() {
    Socket socket = tcp_socket();
    if (!socket) return std::nullopt;
    // Port 0 asks the system to pick a free one; getsockname then tells which. The port is
    // released again on return, so it is not reserved for the caller.
    sockaddr_in address = loopback(0);
    if (::bind(socket.s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.s, 128) != 0)
        return std::nullopt;
    int length = sizeof address;
    if (::getsockname(socket.s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    return ntohs(address.sin_port);
}

std::optional<std::string> loopback_exchange(std::uint16_t port, std::string_view request,
                                             std::size_t max_bytes,
                                             std::chrono::milliseconds timeout) {
    // The timeout applies to each wait separately (connecting, a blocked send, the answer), so the
    // whole exchange can take longer.
    Socket socket = tcp_socket();
    if (!socket) return std::nullopt;
    // A port nobody listens on is refused at once instead of after about two
    // seconds of SYN retries. Not every system knows the option; that is fine.
    TCP_INITIAL_RTO_PARAMETERS rto{};
    rto.Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT;
    rto.MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS;
    DWORD ignored = 0;
    ::WSAIoctl(socket.s, SIO_TCP_INITIAL_RTO, &rto, sizeof rto, nullptr, 0, &ignored, nullptr, nullptr);
    // Non-blocking from here on, so that wait_ready, not the system's own limits, decides how long
    // each step may take.
    u_long non_blocking = 1;
    ::ioctlsocket(socket.s, FIONBIO, &non_blocking);
    sockaddr_in address = loopback(port);
    if (::connect(socket.s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // WSAEWOULDBLOCK means the connection is under way; writable then means it is settled.
        if (::WSAGetLastError() != WSAEWOULDBLOCK || !wait_ready(socket, Ready::Write, timeout))
            return std::nullopt;
        int error = 0;
        int length = sizeof error;
        // The outcome of a connect that finished in the background is kept in SO_ERROR; 0 means
        // connected.
        if (::getsockopt(socket.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
            error != 0)
            return std::nullopt;
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        // May take only part of the request, so sent moves on by what was accepted.
        int n = ::send(socket.s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!wait_ready(socket, Ready::Write, timeout)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!wait_ready(socket, Ready::Read, timeout)) return std::nullopt;
    std::string answer(max_bytes, '\0');
    // A single read: the answer is whatever has arrived first, at most max_bytes, not necessarily
    // the whole reply. A peer that closed without sending gives 0 and so an empty string.
    int n = ::recv(socket.s, answer.data(), static_cast<int>(max_bytes), 0);
    if (n < 0) {
        // A connection the peer already shut down reads as an empty answer.
        int error = ::WSAGetLastError();
        if (error == WSAESHUTDOWN || error == WSAECONNRESET) return std::string();
        return std::nullopt;
    }
    answer.resize(static_cast<std::size_t>(n));
    return answer;
}

PortHolder port_holder(std::uint16_t port, const Child& child) {
    // The listeners with their owners' process ids; the table can grow
    // between asking its size and reading it.
    std::vector<char> buffer;
    DWORD size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // The first round passes no buffer and learns the size; later rounds read, and repeat if the
    // table has grown in between. After four rounds the answer is Unknown.
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size);
        result = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                       TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (result != NO_ERROR) return PortHolder::Unknown;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    bool listened = false;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // The port is in network byte order in the low 16 bits. Several rows can carry the same
        // port on different addresses, so the search goes on after a row that is not ours.
        if (::ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
        listened = true;
        // Where the system does not name owners (0), it cannot tell.
        if (row.dwOwningPid == 0) return PortHolder::Unknown;
        if (row.dwOwningPid == static_cast<DWORD>(child.pid)) return PortHolder::Ours;
        // A listener may be a process the child started. It is ours if it is in the child's job;
        // one that can't be opened is not counted as ours.
        Fd process = own(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, row.dwOwningPid));
        BOOL in_job = FALSE;
        if (process && child.job && ::IsProcessInJob(handle_of(process), handle_of(child.job), &in_job) && in_job)
            return PortHolder::Ours;
    }
    // Stranger needs a listener that was seen and not recognised; with nobody on the port, nothing
    // can be said. Only IPv4 listeners are in the table.
    return listened ? PortHolder::Stranger : PortHolder::Unknown;
}

}  // namespace sp::os
