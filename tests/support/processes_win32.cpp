// Looking at processes through a Toolhelp snapshot.
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "platform/os/loopback_address.hpp"
#include "test_support.hpp"

namespace sp::test {

namespace {

struct ProcessEntry {
    int pid, parent;
    std::wstring name;
};

std::vector<ProcessEntry> all_processes() {
    std::vector<ProcessEntry> out;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // A failed snapshot looks like an empty list, so callers find no process rather than an error.
    if (snapshot == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W entry{};
    // The size must be filled in before the first call, which fails without it.
    entry.dwSize = sizeof entry;
    // Each step overwrites the same entry, so the ids and the name are copied out before the next
    // one.
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        out.push_back({static_cast<int>(entry.th32ProcessID), static_cast<int>(entry.th32ParentProcessID),
                       entry.szExeFile});
    ::CloseHandle(snapshot);
    return out;
}

bool named(const ProcessEntry& entry, const wchar_t* name) {
    // The comparison ignores case: "Tandor.EXE" matches "tandor.exe".
    return ::lstrcmpiW(entry.name.c_str(), name) == 0;
}

}  // namespace

bool process_alive(int pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // A process that cannot be opened counts as not alive, whatever the reason.
    if (process == nullptr) return false;
    // An ended process can still be opened while someone holds a handle to it. Its handle is then
    // signalled, so only a time-out of the zero-length wait means running.
    bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

HeldPort::HeldPort(std::uint16_t wanted) {
    // Winsock is started once per process, at the first HeldPort; later ones reuse the result,
    // including a failure.
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!ready) return;
    // The handle is not inheritable, so a child process cannot keep the port taken after this
    // object has closed it.
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return;
    sockaddr_in address = os::loopback_address(wanted);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(s);
        return;
    }
    // Stored only after bind, listen and getsockname have succeeded; the port below is the bound
    // one, also when 0 was wanted.
    socket = static_cast<std::intptr_t>(s);
    port = ntohs(address.sin_port);
}

HeldPort::~HeldPort() {
    if (socket >= 0) ::closesocket(static_cast<SOCKET>(socket));
}

void end_process(int pid) {
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    // Nothing to do for a process that is gone or cannot be opened. Termination is only requested,
    // so a caller needing the end must wait for it.
    if (process == nullptr) return;
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
}

bool runs_engine_of(int pid, int) {
    // The executable's name alone decides here and the launcher's id is not used. A process
    // missing from the snapshot gives false.
    for (const auto& entry : all_processes())
        if (entry.pid == pid) return named(entry, L"tandor.exe");
    return false;
}

int zombie_children() { return 0; }  // a Windows process leaves no zombie

int open_descriptors() {
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return static_cast<int>(count);
}

int thread_count() {
    int count = 0;
    // A thread snapshot covers the whole system whatever id is passed, hence the owner check in
    // the loop, which adds 1 for a thread of this process.
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == ::GetCurrentProcessId();
    ::CloseHandle(snapshot);
    return count;
}

// The system keeps the peak for the process's whole life.
void reset_peak_memory() {}

std::size_t peak_memory_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    // Already in bytes. As the reset does nothing here, a later reading rises only when use
    // exceeds the earlier maximum.
    return counters.PeakWorkingSetSize;
}

}  // namespace sp::test
