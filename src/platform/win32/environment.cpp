// The environment and the system on Windows.
#include "platform/os/environment.hpp"

#include <windows.h>

#include "platform/win32/program.hpp"
#include "platform/win32/text.hpp"

namespace sp::os {

// Reads and sets environment variables and describes the system and the running program through
// Win32 calls. Text crosses between the callers' narrow strings and the system's wide ones in wide
// and narrow, and program_folder builds on program_path.
const Conventions& native() { return WINDOWS; }

std::optional<std::string> env_raw(const char* name) {
    std::wstring key = wide(name);
    DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();  // set but empty
    }
    // The first call counts the terminator, the second does not: "abc" gives 4, then 3, so the
    // resize drops the extra character.
    std::wstring value(size, L'\0');
    DWORD n = ::GetEnvironmentVariableW(key.c_str(), value.data(), size);
    value.resize(n);
    return narrow(value);
}

Result<void> set_env(const char* name, std::string_view value) {
    if (!::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str())) return last_error();
    return {};
}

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
    // RtlGetVersion needs the structure's size filled in beforehand.
    info.dwOSVersionInfoSize = sizeof info;
    auto get = reinterpret_cast<RtlGetVersion>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (get == nullptr || get(&info) != 0) return "Windows";
    return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

std::wstring program_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A result equal to the buffer's size means the path was cut off, so the buffer doubles,
        // 260 to 520, and the call repeats.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Has no trailing separator: C:\App\tool.exe gives C:\App. An empty path stays empty.
std::wstring program_folder() {
    std::wstring path = program_path();
    return path.substr(0, path.find_last_of(L"\\/"));
}

}  // namespace sp::os
