// The built skeinpath-desktop.exe as Windows sees it: its file properties,
// icon, manifest and subsystem, and what a user without the web view runtime
// gets when starting it.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <thread>

#include "platform/os/files.hpp"
#include "platform/os/process.hpp"
#include "platform/webview2/shell_state.hpp"
#include "platform/webview2/testing/shell_testing.hpp"
#include "platform/win32/text.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using namespace test;

// The wide form serves the W-suffixed resource calls, while the stream and the spawned command
// below take SP_LAUNCHER as it is.
const std::wstring LAUNCHER = os::wide(SP_LAUNCHER);

// A view into a loaded module, not a copy: the pointer is good only until that module is freed.
// Null with size 0 means the resource was not found.
struct Resource {
    const std::uint8_t* data = nullptr;
    DWORD size = 0;
};

Resource find_resource(HMODULE module, LPCWSTR name, LPCWSTR type) {
    HRSRC found = ::FindResourceW(module, name, type);
    if (found == nullptr) return {};
    return {static_cast<const std::uint8_t*>(::LockResource(::LoadResource(module, found))),
            ::SizeofResource(module, found)};
}

TEST(Executable, FilePropertiesShowTheProductAndTheOneVersion) {
    DWORD ignored = 0;
    // A size of 0 means the version block could not be read, so the test stops before it allocates
    // the buffer.
    DWORD size = ::GetFileVersionInfoSizeW(LAUNCHER.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(LAUNCHER.c_str(), 0, size, info.data()));

    // VerQueryValueW hands out pointers into info, so nothing read through fixed, translation or
    // text may outlive that vector.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The high word is the major part and the low word the minor. The four numbers are written out
    // here while the strings below compare with SP_VERSION, so a version change has to touch both.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00050000u);  // 5.0
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00050000u);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                                 reinterpret_cast<void**>(&translation), &length));
    // Four bytes are two WORDs, which is exactly one language and code page pair.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    // 0x04b0 is 1200, the Unicode code page. With language 0 the pair spells 000004b0, the table
    // name in the string paths below; if the pair changes, that path must follow.
    EXPECT_EQ(translation[1], 0x04b0);

    const std::pair<const wchar_t*, std::string> strings[] = {
        {L"CompanyName", "kestrel-forge"}, {L"FileDescription", "Tandor"}, {L"FileVersion", SP_VERSION},
        {L"ProductName", "Tandor"},        {L"ProductVersion", SP_VERSION},
    };
    for (const auto& [name, value] : strings) {
        wchar_t* text = nullptr;
        std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
        ASSERT_TRUE(::VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&text), &length))
            << os::narrow(name);
        EXPECT_EQ(os::narrow(text), value) << os::narrow(name);
    }
}

TEST(Executable, CarriesItsIconGroupManifestAndRunsWithoutAConsole) {
    // Loaded as data, the launcher is mapped for its resources without any of its code running.
    HMODULE module = ::LoadLibraryExW(LAUNCHER.c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    // Six PNG images of 32-bit pixels: 32, 16, 24, 48, 64 and 256 (stored as 0).
    Resource group = find_resource(module, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));
    ASSERT_GE(group.size, 6u);
    // The count is the third little-endian WORD of a 6-byte header: bytes 06 00 give 6 | 0 << 8 =
    // 6.
    const int count = group.data[4] | group.data[5] << 8;
    ASSERT_EQ(count, 6);
    const int sizes[] = {32, 16, 24, 48, 64, 0};
    for (int i = 0; i < count; ++i) {
        // Group entries are 14 bytes each and follow the header, so entry 2 starts at 6 + 28 = 34.
        // Byte 0 is the width, bytes 6 and 7 the bits per pixel, and bytes 12 and 13 the id of the
        // image's own resource.
        const std::uint8_t* entry = group.data + 6 + 14 * i;
        EXPECT_EQ(entry[0], sizes[i]) << i;
        EXPECT_EQ(entry[6] | entry[7] << 8, 32) << i;
        const int id = entry[12] | entry[13] << 8;
        Resource image = find_resource(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
        ASSERT_GE(image.size, 8u) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data), 4), "\x89PNG") << i;
    }
    // The text is copied out by size, since a resource need not end in a null, and before the
    // module is freed.
    Resource manifest = find_resource(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    std::string text(reinterpret_cast<const char*>(manifest.data), manifest.size);
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
        << text;
    // This substring would match dpiAwareness as well, so neither setting may appear in the
    // manifest.
    EXPECT_EQ(text.find("dpiAware"), std::string::npos);
    EXPECT_NE(text.find(">true</longPathAware>"), std::string::npos) << text;
    ::FreeLibrary(module);

    std::ifstream file(SP_LAUNCHER, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 0x200u);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    // e_lfanew is the file offset of the NT headers. They are read from the file's bytes because a
    // module loaded as data has no handle that can serve as a plain image address.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// Doubles as the state passed through EnumWindows: pid goes in, the handles come out. pid stays
// first so that Found{pid} leaves both handles null.
struct Found {
    DWORD pid;
    HWND box = nullptr, main = nullptr;
};

std::string window_class(HWND hwnd) {
    wchar_t name[64] = {};
    ::GetClassNameW(hwnd, name, 64);
    return os::narrow(name);
}

// The visible message box of process `pid`, and its other top window.
Found find_message_box(DWORD pid) {
    Found found{pid};
    wait_until(
        [&] {
            ::EnumWindows(
                [](HWND hwnd, LPARAM data) -> BOOL {
                    // The callback must be a plain function pointer, so the lambda captures
                    // nothing and gets its state through the LPARAM.
                    auto* f = reinterpret_cast<Found*>(data);
                    DWORD owner = 0;
                    ::GetWindowThreadProcessId(hwnd, &owner);
                    if (owner != f->pid || !::IsWindowVisible(hwnd)) return TRUE;
                    // #32770 is the system's window class for dialogs, message boxes included.
                    // Should several other windows be visible, the last one enumerated stays in
                    // main.
                    if (window_class(hwnd) == "#32770") f->box = hwnd;
                    else f->main = hwnd;
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&found));
            // Only the box ends the wait. On a timeout it stays null, and main may be null even
            // when the box was found, so callers check what they use.
            return found.box != nullptr;
        },
        60s);
    return found;
}

// Every static text of a message box, in order, and its title.
std::string message_box_text(HWND box) {
    std::string text;
    ::EnumChildWindows(
        box,
        [](HWND hwnd, LPARAM data) -> BOOL {
            if (window_class(hwnd) != "Static") return TRUE;
            // WM_GETTEXT is sent because GetWindowTextW cannot read a control in another process.
            // The buffer holds 511 characters and the null.
            wchar_t part[512] = {};
            ::SendMessageW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(part));
            *reinterpret_cast<std::string*>(data) += os::narrow(part);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    wchar_t title[64] = {};
    ::GetWindowTextW(box, title, 64);
    return os::narrow(title) + ": " + text;
}

// Nothing in the prefix names a runtime, and no loader sits beside the
// launcher: the user is told, asked whether to get it, and the program ends.
TEST(Executable, WithoutTheWebViewRuntimeItAsksToOpenTheDownloadPageAndExitsWithOne) {
    IsolatedEnv env;
    os::Command command;
    command.program = SP_LAUNCHER;
    auto spawned = test::spawn(command);
    ASSERT_TRUE(spawned) << spawned.error().text;
    os::Child& child = *spawned;

    Found found = find_message_box(static_cast<DWORD>(child.pid));
    ASSERT_NE(found.box, nullptr);
    // Wine's box joins the lines of the text; the words are ours.
    std::string text = message_box_text(found.box);
    EXPECT_NE(text.find("Tandor: 找不到 WebView2 运行时。"), std::string::npos) << text;
    EXPECT_NE(text.find("是否现在打开 WebView2 运行时的下载页面？"), std::string::npos) << text;
    // The buttons are looked up by id, which holds whatever language their captions are in.
    EXPECT_NE(::GetDlgItem(found.box, IDYES), nullptr);
    EXPECT_NE(::GetDlgItem(found.box, IDNO), nullptr);

    // The window behind it is the launcher's, at its start size.
    ASSERT_NE(found.main, nullptr);
    wchar_t title[64] = {};
    ::GetWindowTextW(found.main, title, 64);
    EXPECT_EQ(os::narrow(title), "Tandor");
    RECT client{};
    ::GetClientRect(found.main, &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    EXPECT_EQ(client.right, 1200);
    EXPECT_EQ(client.bottom, 800);

    ::PostMessageW(found.box, WM_COMMAND, IDNO, 0);
    // The answer was only posted, so this wait is what lets the launcher handle it and finish its
    // log before the log is read.
    auto status = os::wait(child);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1u);
    // The run a user would send us says why it ended.
    const auto log = *os::state_data_dir() / "com.kestrel-forge.skeinpath" / "logs" / "launcher.log";
    const std::string lines = read_file(log);
    EXPECT_NE(lines.find("] fatal: no WebView2 runtime\n"), std::string::npos) << lines;
    std::filesystem::remove(log);
}

// Yes opens the runtime's download page with the desktop; No opens nothing.
TEST(Executable, TheRuntimeQuestionOpensTheDownloadPageOnYesOnly) {
    IsolatedEnv env;
    // Both answers share one environment, so what is opened adds up over the two rounds.
    for (int answer : {IDYES, IDNO}) {
        std::string text;
        // The question blocks the calling thread until it is answered, so a second thread plays
        // the user. The box belongs to this process, hence its own pid, and its message loop
        // answers the text requests.
        std::thread user([&] {
            Found found = find_message_box(::GetCurrentProcessId());
            if (found.box == nullptr) return;
            text = message_box_text(found.box);
            ::PostMessageW(found.box, WM_COMMAND, answer, 0);
        });
        bool yes = shell::win32::offer_runtime_download();
        // The join comes before text is read, as the other thread writes it.
        user.join();
        EXPECT_EQ(yes, answer == IDYES);
        EXPECT_NE(text.find("是否现在打开 WebView2 运行时的下载页面？"), std::string::npos) << text;
    }
    // Exactly one address after both rounds: a No that opened the page would add a second.
    EXPECT_EQ(opened_outside(env, 1),
              std::vector<std::string>{"https://developer.microsoft.com/microsoft-edge/webview2/consumer/"});
}

}  // namespace
}  // namespace sp
