// Finding the WebView2 runtime where the vendor's loader finds it, and
// starting it through the entry point of what was found.
#include <windows.h>
#include <shobjidl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/webview2/loader.hpp"
#include "platform/os/environment.hpp"
#include "platform/webview2/webview2.hpp"
#include "platform/win32/com_ptr.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/program.hpp"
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
    return os::wide(os::env_raw(os::narrow(name).c_str()).value_or(""));
}

bool absolute(const std::wstring& path) {
    return path.size() > 2 && ((path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
                               (path[0] == L'\\' && path[1] == L'\\'));
}

// The loader reads a relative folder as relative to the program, never to
// whatever the working folder is.
std::wstring beside_program(const std::wstring& path) {
    return path.empty() || absolute(path) ? path : os::program_folder() + L"\\" + path;
}

// A setting of the vendor's loader and where it came from.
struct LoaderSetting {
    std::wstring value;
    std::string source;
};

// What a user (a variable) or an administrator (a policy, machine-wide
// before per user) gives every WebView2 app. A policy value is named after
// the app's AppUserModelID, else its executable's name, else "*".
LoaderSetting loader_setting(const wchar_t* variable, const wchar_t* policy) {
    if (std::wstring value = environment_text(variable); !value.empty()) return {value, os::narrow(variable)};
    std::vector<std::wstring> names;
    PWSTR id = nullptr;
    if (SUCCEEDED(::GetCurrentProcessExplicitAppUserModelID(&id)) && id && *id) names.emplace_back(id);
    ::CoTaskMemFree(id);
    std::wstring program = os::program_path();
    names.push_back(program.substr(program.find_last_of(L"\\/") + 1));
    names.emplace_back(L"*");
    const std::wstring key = std::wstring(L"Software\\Policies\\Microsoft\\Edge\\WebView2\\") + policy;
    for (auto [root, hive] : {std::pair{HKEY_LOCAL_MACHINE, "HKLM"}, std::pair{HKEY_CURRENT_USER, "HKCU"}})
        for (const std::wstring& name : names)
            if (std::wstring value = registry_text(root, key, name.c_str(), 0); !value.empty())
                return {value, std::string(hive) + " policy " + os::narrow(policy)};
    return {};
}

// ReleaseChannels: "0,2" is Stable and Dev; an entry that is no channel counts as Stable.
std::array<bool, 4> allowed_channels() {
    const std::wstring list = loader_setting(L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels").value;
    if (list.empty()) return {true, true, true, true};
    std::array<bool, 4> allowed{};
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t end = std::min(list.find(L',', at), list.size());
        std::wstring entry = list.substr(at, end - at);
        std::erase(entry, L' ');
        const bool channel = entry.size() == 1 && entry[0] >= L'0' && entry[0] <= L'3';
        allowed[channel ? entry[0] - L'0' : 0] = true;
        at = end + 1;
    }
    return allowed;
}

std::wstring trimmed(std::wstring path) {
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

// The first runtime found that would not load, kept in case none does.
struct Search {
    std::optional<std::string> load_failure;
};

// A path the system reads whatever its length: one of MAX_PATH or more goes
// whole, in the form that lifts the limit.
std::wstring long_path(const std::wstring& path) {
    if (path.size() < MAX_PATH || path.starts_with(L"\\\\?\\")) return path;
    std::wstring full(32768, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return path;
    full.resize(length);
    return full.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

// Loads `file` with its own folder, the program's and the system's searched
// for what it needs in turn, never the working folder or PATH; only a DLL
// with `entry` counts. A file that is there and does not load is noted.
std::optional<Runtime> load(Search& search, const std::wstring& file, const char* entry, Runtime found) {
    if (::GetFileAttributesW(long_path(file).c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    auto failed = [&](DWORD error) -> std::optional<Runtime> {
        if (!search.load_failure) search.load_failure = os::narrow(file) + "(" + os::error_text(static_cast<int>(error)) + ")";
        return std::nullopt;
    };
    HMODULE module = ::LoadLibraryExW(long_path(file).c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) return failed(::GetLastError());
    if (!::GetProcAddress(module, entry)) {
        const DWORD error = ::GetLastError();
        ::FreeLibrary(module);
        return failed(error);
    }
    found.module = module;
    found.file = file;
    return found;
}

std::optional<Runtime> runtime_in(Search& search, const std::wstring& folder, std::string place, int kind) {
    if (!absolute(folder)) return std::nullopt;
    std::wstring file = trimmed(folder) + L"\\EBWebView\\" + ARCH + L"\\EmbeddedBrowserWebView.dll";
    return load(search, file, "CreateWebViewEnvironmentWithOptionsInternal",
                Runtime{nullptr, {}, std::move(place), false, kind});
}

// ClientState names the runtime's version folder; its last part is the version.
std::optional<Runtime> client_state(Search& search, HKEY root, DWORD view, const wchar_t* id,
                                    const std::string& place) {
    std::wstring folder = trimmed(registry_text(root, std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + id,
                                                L"EBWebView", view));
    std::wstring version = folder.substr(folder.find_last_of(L"\\/") + 1);
    if (folder.empty() || !usable_version(version)) return std::nullopt;
    return runtime_in(search, folder, place + " " + os::narrow(version), 0);
}

// The older layout: the version under Clients, the folder beside it or usual.
std::optional<Runtime> clients(Search& search, HKEY root, DWORD view, const std::wstring& usual,
                               const std::string& place) {
    const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + CHANNELS[0].first;
    std::wstring version = registry_text(root, key, L"pv", view);
    std::wstring location = registry_text(root, key, L"location", view);
    if (location.empty()) location = usual;
    if (!usable_version(version)) return std::nullopt;
    return runtime_in(search, trimmed(location) + L"\\" + version, place + " " + os::narrow(version), 0);
}

// The options handed to the runtime: the browser arguments alone; the rest
// keep the runtime's defaults.
class Options final : public EnvironmentOptions {
public:
    explicit Options(std::wstring arguments) : arguments_(std::move(arguments)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!implements<EnvironmentOptions>(riid)) return *out = nullptr, E_NOINTERFACE;
        AddRef();
        return *out = this, S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy(arguments_, value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        return arguments_ = value ? value : L"", S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(L"", value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    // The least runtime the interfaces here were written for.
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copy(L"86.0.616.0", value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
        return *value = FALSE, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

private:
    static HRESULT copy(const std::wstring& text, LPWSTR* out) {
        *out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
        if (*out == nullptr) return E_OUTOFMEMORY;
        std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
        return S_OK;
    }
    std::wstring arguments_;
    std::atomic<ULONG> refs_{1};
};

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

namespace {

std::optional<Runtime> search_runtime(Search& search) {
    if (auto found = load(search, os::program_folder() + L"\\WebView2Loader.dll", "CreateCoreWebView2EnvironmentWithOptions",
                          Runtime{nullptr, {}, "WebView2Loader.dll beside the program", true, 0}))
        return found;
    if (auto fixed = loader_setting(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder");
        !fixed.value.empty()) {
        const std::wstring folder = beside_program(fixed.value);
        if (auto found = runtime_in(search, folder, fixed.source + " " + os::narrow(folder), 1)) return found;
    }
    // Channel by channel, the most stable first unless the user asks for the
    // least stable (as the vendor's loader lets testers do); within one, a
    // machine-wide runtime (registered in the 32-bit view) before one for
    // this user: the updater keeps the machine-wide one current, and a user
    // who cannot write there cannot shadow it.
    std::array<std::size_t, 4> order{0, 1, 2, 3};
    if (loader_setting(L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"ChannelSearchKind").value == L"1" ||
        loader_setting(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"ReleaseChannelPreference").value == L"1")
        std::reverse(order.begin(), order.end());
    const std::array<bool, 4> allowed = allowed_channels();
    for (std::size_t index : order) {
        if (!allowed[index]) continue;
        const auto& [id, channel] = CHANNELS[index];
        if (auto found = client_state(search, HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY, id,
                                      std::string("HKLM ClientState ") + channel))
            return found;
        if (auto found = client_state(search, HKEY_CURRENT_USER, 0, id, std::string("HKCU ClientState ") + channel))
            return found;
    }
    // The older layout knows only the Evergreen runtime.
    if (!allowed[0]) return std::nullopt;
    const std::wstring machine = environment_text(L"ProgramFiles(x86)") + L"\\Microsoft\\EdgeWebView\\Application";
    const std::wstring user = environment_text(L"LOCALAPPDATA") + L"\\Microsoft\\EdgeWebView\\Application";
    if (auto found = clients(search, HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY, machine, "HKLM Clients")) return found;
    if (auto found = clients(search, HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6464KEY, machine, "HKLM Clients")) return found;
    return clients(search, HKEY_CURRENT_USER, 0, user, "HKCU Clients");
}

}  // namespace

RuntimeSearch find_runtime() {
    Search search;
    std::optional<Runtime> runtime = search_runtime(search);
    if (runtime) return {std::move(runtime), std::nullopt};
    return {std::nullopt, std::move(search.load_failure)};
}

os::Result<void> create_environment(const Runtime& runtime, const std::wstring& user_data, EnvironmentCompleted* handler) {
    HRESULT result = E_FAIL;
    if (runtime.loader) {
        if (auto create = entry_point<CreateEnvironment>(runtime.module, "CreateCoreWebView2EnvironmentWithOptions"))
            result = create(nullptr, user_data.c_str(), nullptr, handler);
    } else if (auto internal = entry_point<CreateInternal>(runtime.module, "CreateWebViewEnvironmentWithOptionsInternal")) {
        // What the vendor's loader would have applied on its way.
        std::wstring folder = beside_program(loader_setting(L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder").value);
        if (folder.empty()) folder = user_data;
        std::wstring arguments =
            loader_setting(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"AdditionalBrowserArguments").value;
        auto options = arguments.empty() ? nullptr : os::Com<Options>::adopt(new Options(std::move(arguments)));
        result = internal(true, runtime.kind, folder.c_str(), options.get(), handler);
    }
    if (SUCCEEDED(result)) return {};
    return os::Error{static_cast<int>(result), "无法启动 WebView2 运行时(" + os::hresult_code(result) + ")。"};
}

}  // namespace sp::webview2
