// The install folder: what uv is told, and which folders are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/os/text.hpp"
#include "provision/install_folder.hpp"
#include "provision/install_source.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using namespace test;
namespace fs = std::filesystem;

EnvLookup lookup(std::map<std::string, std::string> values) {
    return [values](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

// Each of uv's folders below it, the ones the user set left as theirs (an
// empty value counts as unset, as uv reads it); none without a folder.
TEST(InstallFolder, UvKeepsItsToolsPythonAndCacheBelowItUnlessTheUserSaidOtherwise) {
    const fs::path folder = fs::temp_directory_path() / os::path_from_utf8("大盘");
    const std::string f = text(folder);
    EXPECT_TRUE(install_folder_variables("", lookup({})).empty());
    EnvironmentOverrides all{{"UV_TOOL_DIR", text(folder / "tools")},
                             {"UV_TOOL_BIN_DIR", text(folder / "bin")},
                             {"UV_PYTHON_INSTALL_DIR", text(folder / "python")},
                             {"UV_CACHE_DIR", text(folder / "cache")}};
    EXPECT_EQ(install_folder_variables(f, lookup({{"UV_TOOL_DIR", ""}})), all);
    EnvironmentOverrides users_cache(all.begin(), all.end() - 1);
    EXPECT_EQ(install_folder_variables(f, lookup({{"UV_CACHE_DIR", "/ssd/uv-cache"}})), users_cache);
    // The settings file names it, read like its other keys.
    const InstallSource source =
        parse_install_settings("\xEF\xBB\xBFsource = mirror\r\ninstall_folder =  " + f + "  \r\n", {});
    EXPECT_EQ(source.folder, f);
    EXPECT_TRUE(source.mirror);
}

// Refused with a message naming it: not a full path, a file in the way, a
// folder below a file; a missing folder is made.
TEST(InstallFolder, AFolderThatCannotTakeTheInstallIsRefusedByName) {
    TempDir root;
    write_file(root.path / "a-file", "");
    struct Case {
        std::string folder;
        const char* said;  // nullptr: taken
    };
    const Case cases[] = {
        {"relative/tandor", "安装位置必须是完整路径"},
        {text(root.path / "one\nline"), "安装位置必须是完整路径"},
        {text(root.path / "a-file"), "无法创建安装位置 "},
        {text(root.path / "a-file" / "below"), "无法创建安装位置 "},
        {text(root.path / os::path_from_utf8("新的") / "tandor"), nullptr},
    };
    for (const Case& c : cases) {
        auto refusal = install_folder_refusal(c.folder);
        if (!c.said) {
            EXPECT_FALSE(refusal) << *refusal;
            EXPECT_TRUE(fs::is_directory(os::path_from_utf8(c.folder)));
            EXPECT_EQ(std::distance(fs::directory_iterator(os::path_from_utf8(c.folder)), fs::directory_iterator()), 0)
                << "the write check left its file";
            continue;
        }
        ASSERT_TRUE(refusal) << c.folder;
        EXPECT_TRUE(contains(*refusal, c.said)) << *refusal;
        EXPECT_TRUE(contains(*refusal, c.folder)) << *refusal;
    }
}

}  // namespace
}  // namespace sp
