// The system's error text on Windows, and the HRESULT form of it.
#include "platform/os/error.hpp"
#include "platform/win32/error.hpp"

#include <cstdio>

#include "platform/win32/text.hpp"

namespace sp::os {

namespace {

// The system's message for a code, without its trailing line breaks; empty
// when it has none.
std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = n > 0 ? narrow(std::wstring_view(buffer, n)) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

}  // namespace

std::string error_text(int code) {
    std::string message = system_message(static_cast<DWORD>(code));
    return (message.empty() ? "unknown error" : message) + " (os error " + std::to_string(code) + ")";
}

Error system_error(int code) { return {code, error_text(code)}; }

Error last_error() { return system_error(static_cast<int>(::GetLastError())); }

std::string hresult_code(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
    return code;
}

std::string hresult_text(const char* what, HRESULT result) {
    const std::string message = system_message(static_cast<DWORD>(result));
    return std::string(what) + ":" + (message.empty() ? "" : message + " ") + "(" + hresult_code(result) + ")";
}

}  // namespace sp::os
