// Windows rules of the process layer: how a bare program name is found
// (".exe" appended, the launcher's own directory first, then the system
// folders and PATH, never the working directory) and the job that ends an
// engine's whole tree.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "hex.hpp"
#include "test_support.hpp"
#include "platform/os/text.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#include "platform/win32/text.hpp"
#include "provision/install.hpp"
#include "test_child.hpp"

namespace sp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path own_directory() {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(std::wstring(path, n)).parent_path();
}

// A DLL in the working folder or on PATH, where anyone may leave one, is
// never loaded once the search is restricted; the program's own folder is.
TEST(LibrarySearch, OnlyTheProgramsAndTheSystemsFoldersAreSearched) {
    const fs::path dir = fs::temp_directory_path() / ("sp-dll-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(dir);
    fs::copy_file(SP_TEST_CHILD, dir / "sp-planted.dll", fs::copy_options::overwrite_existing);
    fs::copy_file(SP_TEST_CHILD, own_directory() / "sp-beside.dll", fs::copy_options::overwrite_existing);
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    HMODULE planted_before = ::LoadLibraryW(L"sp-planted.dll");
    // A module still loaded would be handed back by its name alone.
    if (planted_before) ::FreeLibrary(planted_before);
    os::restrict_library_search();
    HMODULE planted_after = ::LoadLibraryW(L"sp-planted.dll");
    HMODULE beside = ::LoadLibraryW(L"sp-beside.dll");
    fs::current_path(before);
    EXPECT_NE(planted_before, nullptr) << "the working folder was never searched: the test shows nothing";
    EXPECT_EQ(planted_after, nullptr);
    EXPECT_NE(beside, nullptr);
    for (HMODULE module : {planted_after, beside})
        if (module) ::FreeLibrary(module);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::remove(own_directory() / "sp-beside.dll", ignored);
}

TEST(ProgramResolution, PowerShellBesideTheLauncherGetsTheInstallerArguments) {
    const fs::path stand_in = own_directory() / "powershell.exe";
    fs::copy_file(SP_TEST_CHILD, stand_in, fs::copy_options::overwrite_existing);
    ProvisionSettings settings;
    settings.uv_installer_urls = {"https://h.test/uv/install.ps1?q='x' y"};
    settings.uv_installer_sha256 = std::string(64, 'A');
    os::Command command = uv_installer_command(os::native(), settings);
    ASSERT_EQ(command.program, "powershell");
    command.std_out = os::Stdio::Pipe;
    command.std_err = os::Stdio::Null;
    auto spawned = test::spawn(command);
    ASSERT_TRUE(spawned) << spawned.error().text;
    auto output = test::drain_output(spawned->std_out, os::Fd(), std::chrono::steady_clock::now() + 60s);
    auto status = os::wait(*spawned);
    fs::remove(stand_in);
    ASSERT_TRUE(output);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0u);
    std::string expected;
    for (const auto& arg : command.args) expected += test::hex(arg) + "\n";
    EXPECT_EQ(output->out, expected) << "the stand-in beside this program ran, with every argument whole";
}

TEST(ProgramResolution, TheWorkingDirectoryIsNotSearched) {
    const fs::path dir = fs::temp_directory_path() / ("sp-cwd-" + std::to_string(os::current_pid()));
    fs::create_directories(dir);
    fs::copy_file(SP_TEST_CHILD, dir / "sp-only-here.exe", fs::copy_options::overwrite_existing);
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    os::Command command;
    command.program = "sp-only-here";
    command.args = {"exit", "0"};
    auto spawned = test::spawn(command);
    fs::current_path(before);
    fs::remove_all(dir);
    EXPECT_FALSE(spawned);
    EXPECT_EQ(spawned.error().text, "program not found");
}

// uv in a checkout starts the engine and may die first: terminating the
// record still ends the engine, and so does dropping the record.
TEST(Job, TheWholeTreeEndsWithTheRecord) {
    for (bool drop_only : {false, true}) {
        auto tree = test::start_tree_leader();
        const auto grandchild = static_cast<DWORD>(tree.orphan);
        std::optional<os::Child> leader(std::move(tree.leader));
        ASSERT_TRUE(os::wait(*leader));
        ASSERT_TRUE(test::process_alive(static_cast<int>(grandchild)));
        if (drop_only)
            leader.reset();
        else
            EXPECT_TRUE(os::terminate(*leader));
        HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, grandchild);
        if (process != nullptr) {
            EXPECT_EQ(::WaitForSingleObject(process, 20000), WAIT_OBJECT_0) << drop_only;
            ::CloseHandle(process);
        }
    }
}

// Console programs on Chinese Windows write code page 936.
TEST(ChildOutput, ConsoleCodePageTextIsDecoded) {
    const std::string gbk = "\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3\xB5\xBD\xD4\xB6\xB3\xCC\xB7\xFE\xCE\xF1\xC6\xF7";
    EXPECT_EQ(os::decode_code_page(gbk, 936), "无法连接到远程服务器");
    EXPECT_EQ(os::decode_code_page("\x81", 936), std::nullopt);  // a lead byte without its trail
    EXPECT_EQ(os::decode_code_page("caf\xE9", 1252), "café");
    // Whatever the OEM code page, a line becomes valid UTF-8 and UTF-8 stays as it is.
    EXPECT_TRUE(os::is_valid_utf8(os::text_from_child_output(gbk)));
    EXPECT_EQ(os::text_from_child_output("引擎"), "引擎");
}

}  // namespace
}  // namespace sp
