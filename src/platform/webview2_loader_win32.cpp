// Finding the WebView2 runtime: the vendor's loader DLL beside the program
// when it is shipped there, else the installed Evergreen runtime named in
// the registry, started through its own entry point.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/webview2.hpp"

namespace sp::webview2 {

namespace {

// GetProcAddress answers a generic function pointer.
template <class Function>
Function entry_point(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)))
                  : nullptr;
}

std::wstring own_directory() {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

std::wstring registry_text(HKEY root, const wchar_t* key, const wchar_t* name, REGSAM view) {
    wchar_t value[MAX_PATH];
    DWORD size = sizeof value;
    if (::RegGetValueW(root, key, name, RRF_RT_REG_SZ | view, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return value;
}

// The runtime's own entry point: whether to look for a running instance, the
// kind of runtime (0: installed), user data folder, options, handler.
using CreateInternal = HRESULT(STDAPICALLTYPE*)(bool, int, LPCWSTR, IUnknown*, EnvironmentCompleted*);

std::wstring environment_text(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    DWORD n = ::GetEnvironmentVariableW(name, value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
}

CreateInternal installed_runtime() {
    const wchar_t* client =
        L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    // Machine-wide first, then for this user; where the key names no
    // location, the runtime's usual folder.
    const struct {
        HKEY root;
        REGSAM view;
        std::wstring usual;
    } places[] = {
        {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY,
         environment_text(L"ProgramFiles(x86)") + L"\\Microsoft\\EdgeWebView\\Application"},
        {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6464KEY,
         environment_text(L"ProgramFiles(x86)") + L"\\Microsoft\\EdgeWebView\\Application"},
        {HKEY_CURRENT_USER, 0, environment_text(L"LOCALAPPDATA") + L"\\Microsoft\\EdgeWebView\\Application"},
    };
    for (const auto& place : places) {
        std::wstring version = registry_text(place.root, client, L"pv", place.view);
        std::wstring location = registry_text(place.root, client, L"location", place.view);
        if (location.empty()) location = place.usual;
        if (version.empty() || version == L"0.0.0.0") continue;
        std::wstring dll = location + L"\\" + version + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
        HMODULE module = ::LoadLibraryW(dll.c_str());
        if (auto entry = entry_point<CreateInternal>(module, "CreateWebViewEnvironmentWithOptionsInternal"))
            return entry;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> create_environment(const std::wstring& user_data,
                                              EnvironmentCompleted* handler) {
    HRESULT result = E_FAIL;
    std::wstring loader = own_directory() + L"WebView2Loader.dll";
    auto create = entry_point<CreateEnvironment>(::LoadLibraryW(loader.c_str()),
                                                 "CreateCoreWebView2EnvironmentWithOptions");
    if (create) {
        result = create(nullptr, user_data.c_str(), nullptr, handler);
    } else if (CreateInternal internal = installed_runtime()) {
        result = internal(true, 0, user_data.c_str(), nullptr, handler);
    } else {
        return std::string("找不到 WebView2 运行时。请安装 Microsoft Edge WebView2 运行时后再启动。");
    }
    if (FAILED(result)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
        return "无法启动 WebView2 运行时(" + std::string(code) + ")。";
    }
    return std::nullopt;
}

}  // namespace sp::webview2
