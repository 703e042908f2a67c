// The per-user installer run the way a user's silent install runs it, then
// its uninstaller.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>

#include "platform/os/environment.hpp"
#include "platform/os/process.hpp"
#include "platform/win32/com_ptr.hpp"
#include "platform/win32/text.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using namespace test;
namespace fs = std::filesystem;

const wchar_t* const UNINSTALL_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.kestrel-forge.skeinpath";

fs::path known_folder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    fs::path out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) out = path;
    ::CoTaskMemFree(path);
    return out;
}

std::optional<std::string> uninstall_value(const wchar_t* name) {
    wchar_t value[512];
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_CURRENT_USER, UNINSTALL_KEY, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return os::narrow(value);
}

// One of a shortcut's texts, as the shell reads it.
std::string shortcut_text(const fs::path& shortcut, HRESULT (STDMETHODCALLTYPE IShellLinkW::*read)(LPWSTR, int)) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    os::Com<IShellLinkW> link;
    os::Com<IPersistFile> file;
    wchar_t text[MAX_PATH] = L"";
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void**>(link.put()))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()))) &&
        SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ)))
        (link.get()->*read)(text, MAX_PATH);
    return os::narrow(text);
}

// The exit status text, or why the program could not run.
std::string run_to_end(const std::string& program, std::vector<std::string> args) {
    os::Command command;
    command.program = program;
    command.args = std::move(args);
    auto spawned = test::spawn(command);
    if (!spawned) return spawned.error().text;
    auto status = os::wait(*spawned);
    return status ? os::exit_status_text(*status) : status.error().text;
}

TEST(Installer, InstallsForTheUserWithAShortcutAndUninstallsCleanly) {
    const fs::path dir = known_folder(FOLDERID_LocalAppData) / "Programs" / "Tandor";
    const fs::path shortcut = known_folder(FOLDERID_Programs) / "Tandor.lnk";
    ASSERT_EQ(run_to_end(SP_INSTALLER, {"/S"}), "exit code: 0");

    EXPECT_TRUE(fs::exists(dir / "skeinpath-desktop.exe"));
    EXPECT_TRUE(fs::exists(dir / "skeinpath-selfcheck.exe"));
    EXPECT_TRUE(fs::exists(dir / "Uninstall.exe"));
    EXPECT_TRUE(fs::exists(shortcut));
    // Written by the program itself (a plain one has no tooltip), to start it.
    EXPECT_EQ(shortcut_text(shortcut, &IShellLinkW::GetDescription), "Tandor");
    EXPECT_TRUE(same_path(shortcut_text(shortcut, &IShellLinkW::GetWorkingDirectory), dir));
    EXPECT_EQ(uninstall_value(L"DisplayName"), "Tandor");
    EXPECT_EQ(uninstall_value(L"DisplayVersion"), SP_VERSION);
    EXPECT_EQ(uninstall_value(L"Publisher"), "kestrel-forge");
    EXPECT_TRUE(same_path(uninstall_value(L"InstallLocation").value_or(""), dir));
    // The installed program is the built one, stripped of its debugging data.
    EXPECT_LT(fs::file_size(dir / "skeinpath-desktop.exe"), fs::file_size(SP_LAUNCHER));

    // The uninstaller copies itself away and returns at once; the removal
    // follows.
    ASSERT_EQ(run_to_end(text(dir / "Uninstall.exe"), {"/S"}), "exit code: 0");
    EXPECT_TRUE(wait_until([&] { return !fs::exists(dir) && !fs::exists(shortcut) && !uninstall_value(L"DisplayName"); },
                           60s));
}

const wchar_t* const WINDOW_CLASS = L"com.kestrel-forge.skeinpath.window";

// The installed launcher on the demo engine, with the stand-in runtime as a
// fixed-version one; its window is up when this returns.
os::Child start_installed(const fs::path& dir, const fs::path& runtime) {
    fs::create_directories(runtime / "EBWebView" / "x64");
    fs::copy_file(SP_STANDIN_RUNTIME, runtime / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll",
                  fs::copy_options::overwrite_existing);
    set_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", text(runtime));
    set_env("SKEINPATH_ENGINE_REPO", SP_DEMO_CHECKOUT);
    set_env("PATH", std::string(SP_DEMO_BIN) + ";" + os::env_raw("PATH").value_or(""));
    os::Command command;
    command.program = text(dir / "skeinpath-desktop.exe");
    auto spawned = test::spawn(command);
    EXPECT_TRUE(spawned) << spawned.error().text;
    EXPECT_TRUE(wait_until([] { return ::FindWindowW(WINDOW_CLASS, nullptr) != nullptr; }, 60s));
    return spawned ? std::move(*spawned) : os::Child{};
}

// An update or removal while the launcher runs closes it first, as its user
// would (it ends with 0), instead of meeting its files in use. What the
// launcher kept for the user stays unless the removal is asked to purge it.
TEST(Installer, ClosesARunningLauncherFirstAndKeepsTheUsersDataUnlessAskedToPurge) {
    IsolatedEnv env;
    const fs::path dir = known_folder(FOLDERID_LocalAppData) / "Programs" / "Tandor";
    const fs::path kept[] = {known_folder(FOLDERID_RoamingAppData) / "com.kestrel-forge.skeinpath",
                             known_folder(FOLDERID_LocalAppData) / "com.kestrel-forge.skeinpath"};
    // The user's settings roam; the rest the launcher keeps on its own.
    fs::create_directories(kept[0]);
    write_file(kept[0] / "settings.ini", "[install]\nsource = mirror\n");
    ASSERT_EQ(run_to_end(SP_INSTALLER, {"/S"}), "exit code: 0");
    for (const char* step : {"update", "removal"}) {
        SCOPED_TRACE(step);
        os::Child launcher = start_installed(dir, env.root.path / "runtime");
        ASSERT_GT(launcher.pid, 0);
        if (std::string(step) == "update") {
            EXPECT_EQ(run_to_end(SP_INSTALLER, {"/S"}), "exit code: 0");
        } else {
            EXPECT_EQ(run_to_end(text(dir / "Uninstall.exe"), {"/S"}), "exit code: 0");
            EXPECT_TRUE(wait_until([&] { return !fs::exists(dir); }, 60s));
        }
        EXPECT_TRUE(wait_until([] { return ::FindWindowW(WINDOW_CLASS, nullptr) == nullptr; }, 60s));
        if (HWND left = ::FindWindowW(WINDOW_CLASS, nullptr)) ::PostMessageW(left, WM_CLOSE, 0, 0);
        auto status = os::wait(launcher);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 0u);
    }
    for (const fs::path& folder : kept) EXPECT_TRUE(fs::exists(folder)) << text(folder);

    ASSERT_EQ(run_to_end(SP_INSTALLER, {"/S"}), "exit code: 0");
    ASSERT_EQ(run_to_end(text(dir / "Uninstall.exe"), {"/S", "/PURGE"}), "exit code: 0");
    EXPECT_TRUE(wait_until([&] { return !fs::exists(dir) && !fs::exists(kept[0]) && !fs::exists(kept[1]); }, 60s));
}

}  // namespace
}  // namespace sp
