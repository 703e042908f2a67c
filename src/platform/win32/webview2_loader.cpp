// Finding the WebView2 runtime where the vendor's loader finds it, and
// starting it through the entry point of what was found.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/win32/webview2.hpp"
#include "platform/win32/text.hpp"

namespace sp::webview2 {

namespace {

// The runtime's DLLs sit in a folder named after the program's architecture.
#if defined(__aarch64__) || defined(_M_ARM64)
constexpr wchar_t ARCH[] = L"arm64";
#elif defined(__x86_64__) || defined(_M_X64)
constexpr wchar_t ARCH[] = L"x64";
#else
constexpr wchar_t ARCH[] = L"x86";
#endif

// The Evergreen runtime, then the browser's preview channels, which carry
// the runtime too.
constexpr std::array<std::pair<const wchar_t*, const char*>, 4> CHANNELS = {{
    {L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", "Stable"},
    {L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", "Beta"},
    {L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", "Dev"},
    {L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", "Canary"},
}};

// The first runtime the SDK's interfaces were published for.
constexpr std::array<unsigned long, 4> LEAST_VERSION = {86, 0, 616, 0};

// The runtime's own entry point: whether to look for a running instance, the
// kind of runtime, user data folder, options, handler.
using CreateInternal = HRESULT(STDAPICALLTYPE*)(bool, int, LPCWSTR, IUnknown*, EnvironmentCompleted*);

// GetProcAddress answers a generic function pointer.
template <class Function>
Function entry_point(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)))
                  : nullptr;
}

std::wstring own_directory() {
    std::wstring path(MAX_PATH, L'\0');
    DWORD n;
    while ((n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size())
        path.resize(path.size() * 2);
    path.resize(n);
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring registry_text(HKEY root, const std::wstring& key, const wchar_t* name, DWORD view) {
    DWORD size = 0;
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | view, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return {};
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | view, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return {};
    value.resize(std::wcslen(value.c_str()));
    return value;
}

std::wstring environment_text(const wchar_t* name) {
    DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), n));
    return value;
}

// Only a whole path names a runtime: a relative one would be looked up
// beside whatever the working folder is.
bool absolute(const std::wstring& path) {
    return path.size() > 2 && ((path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
                               (path[0] == L'\\' && path[1] == L'\\'));
}

std::wstring trimmed(std::wstring path) {
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

// Loads `file` with its own folder, the program's and the system's searched
// for what it needs in turn, never the working folder or PATH; only a DLL
// with `entry` counts.
std::optional<Runtime> load(const std::wstring& file, const char* entry, Runtime found) {
    HMODULE module =
        ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) return std::nullopt;
    if (!::GetProcAddress(module, entry)) {
        ::FreeLibrary(module);
        return std::nullopt;
    }
    found.module = module;
    found.file = file;
    return found;
}

std::optional<Runtime> runtime_in(const std::wstring& folder, std::string place, int kind) {
    if (!absolute(folder)) return std::nullopt;
    std::wstring file = trimmed(folder) + L"\\EBWebView\\" + ARCH + L"\\EmbeddedBrowserWebView.dll";
    return load(file, "CreateWebViewEnvironmentWithOptionsInternal", Runtime{nullptr, {}, std::move(place), false, kind});
}

// ClientState names the runtime's version folder; its last part is the version.
std::optional<Runtime> client_state(HKEY root, DWORD view, const wchar_t* id, const std::string& place) {
    std::wstring folder = trimmed(registry_text(root, std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + id,
                                                L"EBWebView", view));
    std::wstring version = folder.substr(folder.find_last_of(L"\\/") + 1);
    if (folder.empty() || !usable_version(version)) return std::nullopt;
    return runtime_in(folder, place + " " + os::narrow(version), 0);
}

// The older layout: the version under Clients, the folder beside it or usual.
std::optional<Runtime> clients(HKEY root, DWORD view, const std::wstring& usual, const std::string& place) {
    const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + CHANNELS[0].first;
    std::wstring version = registry_text(root, key, L"pv", view);
    std::wstring location = registry_text(root, key, L"location", view);
    if (location.empty()) location = usual;
    if (!usable_version(version)) return std::nullopt;
    return runtime_in(trimmed(location) + L"\\" + version, place + " " + os::narrow(version), 0);
}

}  // namespace

bool usable_version(std::wstring_view version) {
    std::array<unsigned long, 4> parts{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t end = version.find(L'.', at);
        if ((end == std::wstring_view::npos) != (i == parts.size() - 1)) return false;
        std::wstring_view part = version.substr(at, end == std::wstring_view::npos ? version.size() - at : end - at);
        if (part.empty() || part.size() > 9) return false;
        for (wchar_t c : part) {
            if (c < L'0' || c > L'9') return false;
            parts[i] = parts[i] * 10 + static_cast<unsigned long>(c - L'0');
        }
        at = end + 1;
    }
    return parts >= LEAST_VERSION;
}

std::optional<Runtime> find_runtime() {
    if (auto found = load(own_directory() + L"WebView2Loader.dll", "CreateCoreWebView2EnvironmentWithOptions",
                          Runtime{nullptr, {}, "WebView2Loader.dll beside the program", true, 0}))
        return found;
    if (std::wstring fixed = environment_text(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); !fixed.empty())
        if (auto found = runtime_in(fixed, "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER " + os::narrow(fixed), 1))
            return found;
    // Channel by channel, the most stable first unless the user asks for the
    // least stable (as the vendor's loader lets testers do); within one, a
    // machine-wide runtime (registered in the 32-bit view) before one for
    // this user: the updater keeps the machine-wide one current, and a user
    // who cannot write there cannot shadow it.
    auto order = CHANNELS;
    if (environment_text(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE") == L"1" ||
        environment_text(L"WEBVIEW2_CHANNEL_SEARCH_KIND") == L"1")
        std::reverse(order.begin(), order.end());
    for (const auto& [id, channel] : order) {
        if (auto found = client_state(HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY, id,
                                      std::string("HKLM ClientState ") + channel))
            return found;
        if (auto found = client_state(HKEY_CURRENT_USER, 0, id, std::string("HKCU ClientState ") + channel))
            return found;
    }
    const std::wstring machine = environment_text(L"ProgramFiles(x86)") + L"\\Microsoft\\EdgeWebView\\Application";
    const std::wstring user = environment_text(L"LOCALAPPDATA") + L"\\Microsoft\\EdgeWebView\\Application";
    if (auto found = clients(HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY, machine, "HKLM Clients")) return found;
    if (auto found = clients(HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6464KEY, machine, "HKLM Clients")) return found;
    return clients(HKEY_CURRENT_USER, 0, user, "HKCU Clients");
}

std::optional<std::string> create_environment(const Runtime& runtime, const std::wstring& user_data,
                                              EnvironmentCompleted* handler) {
    HRESULT result = E_FAIL;
    if (runtime.loader) {
        if (auto create = entry_point<CreateEnvironment>(runtime.module, "CreateCoreWebView2EnvironmentWithOptions"))
            result = create(nullptr, user_data.c_str(), nullptr, handler);
    } else if (auto internal = entry_point<CreateInternal>(runtime.module, "CreateWebViewEnvironmentWithOptionsInternal")) {
        result = internal(true, runtime.kind, user_data.c_str(), nullptr, handler);
    }
    if (SUCCEEDED(result)) return std::nullopt;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
    return "无法启动 WebView2 运行时(" + std::string(code) + ")。";
}

}  // namespace sp::webview2
