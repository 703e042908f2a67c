// Child processes on Windows: CreateProcessW with exactly the handles the
// child is given, a job for an own group's tree, and waits on the handle.
#include "platform/os/process.hpp"

#include <windows.h>

#include <cstdio>
#include <shellapi.h>

#include <algorithm>
#include <atomic>

#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/process_tree.hpp"
#include "platform/win32/program.hpp"
#include "platform/win32/text.hpp"

namespace sp::os {

namespace {

// One argument quoted so that the standard command-line parsing gives it
// back unchanged: backslashes count only before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring system_folder(UINT (*query)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH];
    UINT n = query(buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

// A bare program name: ".exe" appended, then the launcher's own directory,
// the system directory, the Windows directory and PATH; never the working
// directory.
std::optional<std::wstring> resolve_bare(const std::string& program) {
    std::wstring file = wide(program);
    if (file.find(L'.') == std::wstring::npos) file += L".exe";
    std::vector<std::wstring> dirs{program_folder(),
                                   system_folder(::GetSystemDirectoryW),
                                   system_folder(::GetWindowsDirectoryW)};
    if (auto path = env_raw("PATH")) {
        std::wstring entry;
        bool quoted = false;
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
        if (dir.empty()) continue;
        std::wstring candidate = dir;
        if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
        candidate += file;
        DWORD attributes = ::GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return candidate;
    }
    return std::nullopt;
}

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
    for (const auto& [name, value] : command.env_overrides) {
        block += wide(name + "=" + value);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

std::atomic<unsigned> pipe_serial{0};

struct PipePair {
    Fd read_end;   // overlapped, never inherited
    Fd write_end;  // inheritable, but handed only to the child it was made for
};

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
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return Fd();
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        return Fd();
    return own(copy);
}

Fd null_device() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return own(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace
Child::~Child() = default;  // handles close themselves; the job's closing ends its tree

namespace {

Error fail(DWORD code) { return system_error(static_cast<int>(code)); }

// The program to start: a bare name resolved as resolve_bare says.
Result<std::wstring> application_of(const Command& command) {
    if (command.program.find_first_of("\\/") != std::string::npos) return wide(command.program);
    auto found = resolve_bare(command.program);
    if (!found) return Error{ERROR_FILE_NOT_FOUND, PROGRAM_NOT_FOUND};
    return *found;
}

// What the child gets as 0, 1 and 2, and the read ends of its pipes.
struct ChildStreams {
    Fd handles[3];
    std::optional<PipePair> out, err;
};

// Stream `i` (0, 1, 2) as its mode says.
std::optional<Error> place_stream(const Command& command, int i, Stdio mode, ChildStreams& streams) {
    static constexpr DWORD STD_IDS[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    Fd& handle = streams.handles[i];
    switch (mode) {
    case Stdio::Inherit:
        // A GUI program has nothing to hand on; the child gets the null
        // device rather than no stream at all.
        handle = inheritable_copy(::GetStdHandle(STD_IDS[i]));
        if (!handle) handle = null_device();
        return std::nullopt;
    case Stdio::Null:
        handle = null_device();
        return handle ? std::nullopt : std::optional<Error>(fail(::GetLastError()));
    case Stdio::Pipe: {
        if (i == 0) break;
        auto& pipe = i == 1 ? streams.out : streams.err;
        pipe = make_pipe();
        if (!pipe) return fail(::GetLastError());
        handle = std::move(pipe->write_end);
        return std::nullopt;
    }
    case Stdio::File: {
        if (i == 0 || !command.output_file) break;
        auto file = open_for_append(*command.output_file);
        if (!file) return file.error();
        handle = inheritable_copy(handle_of(file->fd));
        return handle ? std::nullopt : std::optional<Error>(fail(::GetLastError()));
    }
    }
    return fail(ERROR_INVALID_PARAMETER);
}

// The attribute list that lets only the given handles reach the child,
// whatever other threads create; deleted with it.
class InheritedHandles {
public:
    explicit InheritedHandles(const Fd (&handles)[3]) {
        for (const Fd& handle : handles)
            if (handle && std::find(handles_.begin(), handles_.end(), handle_of(handle)) == handles_.end())
                handles_.push_back(handle_of(handle));
    }
    ~InheritedHandles() {
        if (list_) ::DeleteProcThreadAttributeList(list_);
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    std::optional<Error> prepare() {
        if (handles_.empty()) return std::nullopt;
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return fail(::GetLastError());
        list_ = list;
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            return fail(::GetLastError());
        return std::nullopt;
    }
    bool any() const { return !handles_.empty(); }
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

std::wstring command_line(const Command& command) {
    std::wstring line;
    append_quoted(line, wide(command.program));
    for (const auto& arg : command.args) {
        line += L' ';
        append_quoted(line, wide(arg));
    }
    return line;
}

// The started process as a Child; an own-group child, started suspended so
// that it is in its job before it can start anything of its own, resumes.
Child child_of(const Command& command, const PROCESS_INFORMATION& info, Fd job, ChildStreams& streams) {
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
    if (streams.out) child.std_out = std::move(streams.out->read_end);
    if (streams.err) child.std_err = std::move(streams.err->read_end);
    return child;
}

}  // namespace

Result<Child> spawn(const Command& command) {
    auto application = application_of(command);
    if (!application) return application.error();
    ChildStreams streams;
    const Stdio modes[3] = {command.std_in, command.std_out, command.std_err};
    for (int i = 0; i < 3; ++i)
        if (auto failure = place_stream(command, i, modes[i], streams)) return *failure;
    InheritedHandles inherited(streams.handles);
    if (auto failure = inherited.prepare()) return *failure;

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handle_of(streams.handles[0]);
    startup.StartupInfo.hStdOutput = handle_of(streams.handles[1]);
    startup.StartupInfo.hStdError = handle_of(streams.handles[2]);
    startup.lpAttributeList = inherited.list();
    std::wstring line = command_line(command);
    std::wstring environment = environment_block(command);
    std::wstring directory = command.working_dir ? command.working_dir->wstring() : std::wstring();
    Fd job;
    if (command.own_group) {
        auto made = make_tree_job(command.group_ends_with_launcher);
        if (!made) return made.error();
        job = std::move(*made);
    }
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                        (command.own_group ? CREATE_SUSPENDED : 0);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(application->c_str(), line.data(), nullptr, nullptr, inherited.any(), flags,
                          environment.data(), directory.empty() ? nullptr : directory.c_str(),
                          &startup.StartupInfo, &info))
        return fail(::GetLastError());
    return child_of(command, info, std::move(job), streams);
}

namespace {

Result<std::optional<ExitStatus>> wait_for(Child& child, DWORD milliseconds) {
    if (child.status) return child.status;
    if (!child.process) return system_error(ERROR_INVALID_HANDLE);
    DWORD rc = ::WaitForSingleObject(handle_of(child.process), milliseconds);
    if (rc == WAIT_TIMEOUT) return std::optional<ExitStatus>();
    if (rc != WAIT_OBJECT_0) return last_error();
    DWORD code = 0;
    if (!::GetExitCodeProcess(handle_of(child.process), &code)) return last_error();
    child.status = ExitStatus{false, code};
    return child.status;
}

}  // namespace

Result<std::optional<ExitStatus>> try_wait(Child& child) { return wait_for(child, 0); }

Result<ExitStatus> wait(Child& child) {
    auto ended = wait_for(child, INFINITE);
    if (!ended) return ended.error();
    child.reaped = true;
    return **ended;
}

Result<void> terminate(Child& child) {
    if (child.job) return end_tree(child);
    if (!child.process || child.status) return {};
    if (::TerminateProcess(handle_of(child.process), 1)) return {};
    // It may have ended on its own just now.
    if (::WaitForSingleObject(handle_of(child.process), 0) == WAIT_OBJECT_0) return {};
    return last_error();
}

void end_process(int code) {
    std::fflush(nullptr);
    ::ExitProcess(static_cast<UINT>(code));
}

std::uint32_t current_pid() { return ::GetCurrentProcessId(); }

std::optional<std::filesystem::path> own_executable() {
    std::wstring path = program_path();
    if (path.empty()) return std::nullopt;
    return std::filesystem::path{std::move(path)};
}

std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide_arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide_arguments == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide_arguments[i]));
    ::LocalFree(wide_arguments);
    return arguments;
}
void restrict_library_search() { ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS); }

// A child's end is always known from its handle.
void reset_child_signal() {}

// A GUI program has no standard handles; children get the null device in
// their place (see spawn).
void ensure_standard_streams() {}

}  // namespace sp::os
