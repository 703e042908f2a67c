// Where the engine and uv are looked for, as texts for both systems and as
// files on this one.
#include <gtest/gtest.h>

#include <map>

#include "platform/os/environment.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"
#include "provision/checks.hpp"
#include "provision/locate.hpp"
#include "provision/tool_layout.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Checks where the engine and uv are searched for, mostly by comparing whole ordered lists of
// candidate paths, so a changed order fails as surely as a missing entry. The text tests pass in a
// system or layout together with an environment built from a map, which lets Windows and POSIX
// results be checked on either system. That lookup keeps its own copy of the map and answers
// nullopt for an unset name, which stays distinct from a name set to an empty value. The Locate
// tests at the end use real files and the process's own environment instead, set up by
// IsolatedEnv.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(HomeDir, HomeWinsThenUserProfileThenEmpty) {
    EXPECT_EQ(home_dir(env_of({{"HOME", "/h"}, {"USERPROFILE", "C:\\u"}})), "/h");
    EXPECT_EQ(home_dir(env_of({{"USERPROFILE", "C:\\u"}})), "C:\\u");
    // A name in another encoding is still the home.
    EXPECT_EQ(home_dir(env_of({{"HOME", "/h\xd5\xc5"}, {"USERPROFILE", "C:\\u"}})), "/h\xd5\xc5");
    // An empty HOME counts as unset, so USERPROFILE is used. With neither variable the result is
    // an empty string, not an error.
    EXPECT_EQ(home_dir(env_of({{"HOME", ""}, {"USERPROFILE", "C:\\u"}})), "C:\\u");
    EXPECT_EQ(home_dir(env_of({})), "");
}

TEST(SearchPath, SplitsTheWindowsWay) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_search_path("a;b", os::WINDOWS), (V{"a", "b"}));
    // Windows quotes shield a separator and are then dropped: the first entry keeps its inner
    // semicolon but loses both quotes.
    EXPECT_EQ(split_search_path("\"C:\\x;y\";b", os::WINDOWS), (V{"C:\\x;y", "b"}));
    // Each unquoted separator ends an entry, so three separators give four entries, three of them
    // empty. The empty ones must survive, because an empty entry stands for the working directory.
    EXPECT_EQ(split_search_path(";a;;", os::WINDOWS), (V{"", "a", "", ""}));
    EXPECT_EQ(split_search_path("", os::WINDOWS), (V{""}));
    // Quotes may open in the middle of an entry and are still removed.
    EXPECT_EQ(split_search_path("a\"b\"c", os::WINDOWS), (V{"abc"}));
}

TEST(SearchPath, SplitsThePosixWay) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_search_path("/a:/b", os::POSIX), (V{"/a", "/b"}));
    // On POSIX a quote is an ordinary character: the colon between the quotes still splits, and
    // each half keeps its quote.
    EXPECT_EQ(split_search_path("\"/a:b\"", os::POSIX), (V{"\"/a", "b\""}));
    EXPECT_EQ(split_search_path(":/a:", os::POSIX), (V{"", "/a", ""}));
    // A byte that is not valid UTF-8 passes through unchanged, since a POSIX folder name may
    // contain it.
    EXPECT_EQ(split_search_path("/n\xff:/b", os::POSIX), (V{"/n\xff", "/b"}));
}

TEST(SearchPath, JoinsWithOneSeparator) {
    // The separator added is a forward slash on Windows too, and only when the entry does not
    // already end in either kind of slash.
    EXPECT_EQ(join_search_entry("C:\\bin", "uv.exe", os::WINDOWS), "C:\\bin/uv.exe");
    EXPECT_EQ(join_search_entry("C:\\bin\\", "uv.exe", os::WINDOWS), "C:\\bin\\uv.exe");
    EXPECT_EQ(join_search_entry("C:/bin/", "uv.exe", os::WINDOWS), "C:/bin/uv.exe");
    EXPECT_EQ(join_search_entry("", "uv.exe", os::WINDOWS), "uv.exe");
    EXPECT_EQ(join_search_entry("/bin", "uv", os::POSIX), "/bin/uv");
    EXPECT_EQ(join_search_entry("/bin/", "uv", os::POSIX), "/bin/uv");
    // An empty entry becomes "./uv" here but the bare "uv.exe" on Windows; the Locate test below
    // relies on the same difference.
    EXPECT_EQ(join_search_entry("", "uv", os::POSIX), "./uv");
}

TEST(Candidates, EngineOnWindowsInOrder) {
    // HOME and USERPROFILE differ on purpose: no expected path starts with D:\other, so HOME alone
    // supplies the home folder.
    auto env = env_of({{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"},
                       {"HOME", "C:\\Users\\u"},
                       {"USERPROFILE", "D:\\other"},
                       {"PATH", "C:\\bin;\"C:\\odd;dir\""}});
    // The order is the tool folder under APPDATA, the one under the home, the home's command
    // folder, two fixed folders that are listed on Windows too, and last the PATH entries.
    EXPECT_EQ(engine_candidates(WINDOWS_LAYOUT, env),
              (std::vector<std::string>{
                  "C:\\Users\\u\\AppData\\Roaming/uv/tools/skeinpath/Scripts/tandor.exe",
                  "C:\\Users\\u/.local/share/uv/tools/skeinpath/Scripts/tandor.exe",
                  "C:\\Users\\u/.local/bin/tandor.exe", "/opt/homebrew/bin/tandor.exe",
                  "/usr/local/bin/tandor.exe", "C:\\bin/tandor.exe", "C:\\odd;dir/tandor.exe"}));
}

// uv keeps using its older data folder on Windows while that exists.
TEST(Candidates, UvsOlderWindowsToolFolderComesFirstWhileItExists) {
    // The process id in the name keeps test runs going on at the same time apart. The folder does
    // not exist yet, so the first check below sees only the newer location.
    const std::filesystem::path appdata = std::filesystem::temp_directory_path() /
                                          ("sp-legacy-" + std::to_string(os::current_pid()));
    auto env = env_of({{"APPDATA", os::utf8_from_path(appdata)}, {"HOME", "C:\\h"}});
    const std::string base = os::utf8_from_path(appdata);
    EXPECT_EQ(engine_tool_dirs(WINDOWS_LAYOUT, env).front(), base + "/uv/tools/skeinpath");
    // The existence of uv/data alone switches the result; no tools folder is made inside it. The
    // older location is then put ahead of the newer one, which stays in the list.
    std::filesystem::create_directories(appdata / "uv" / "data");
    EXPECT_EQ(engine_tool_dirs(WINDOWS_LAYOUT, env),
              (std::vector<std::string>{base + "/uv/data/tools/skeinpath", base + "/uv/tools/skeinpath",
                                        "C:\\h/.local/share/uv/tools/skeinpath"}));
    std::filesystem::remove_all(appdata);
}

TEST(Candidates, AUvThePackageCarriesIsBesideTheProgramOrInItsLibexecFolder) {
    EXPECT_EQ(carried_uv_candidates("C:\\Program Files\\Tandor", os::WINDOWS),
              std::vector<std::string>{"C:\\Program Files\\Tandor/uv.exe"});
    // The parent step stays in the text as "..": the candidate is not normalized.
    EXPECT_EQ(carried_uv_candidates("/usr/bin", os::POSIX),
              (std::vector<std::string>{"/usr/bin/uv", "/usr/bin/../libexec/skeinpath-desktop/uv"}));
}

TEST(Candidates, EngineWithoutDataVariableOrHomeOnPosix) {
    // Without a home the paths built on it start at the root, and an unset PATH adds no entries.
    EXPECT_EQ(engine_candidates(POSIX_LAYOUT, env_of({})),
              (std::vector<std::string>{"/.local/share/uv/tools/skeinpath/bin/tandor",
                                        "/.local/bin/tandor", "/opt/homebrew/bin/tandor",
                                        "/usr/local/bin/tandor"}));
    auto env = env_of({{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}, {"PATH", ":/p"}});
    // XDG_DATA_HOME adds two candidates, a tool folder and the bin folder beside the data folder.
    // The leading colon in PATH is an empty entry, hence "./tandor" before "/p/tandor".
    EXPECT_EQ(engine_candidates(POSIX_LAYOUT, env),
              (std::vector<std::string>{"/d/uv/tools/skeinpath/bin/tandor",
                                        "/h/.local/share/uv/tools/skeinpath/bin/tandor",
                                        "/d/../bin/tandor", "/h/.local/bin/tandor", "/opt/homebrew/bin/tandor",
                                        "/usr/local/bin/tandor", "./tandor", "/p/tandor"}));
}

TEST(Candidates, ARelativeOrEmptyDataVariableIsIgnoredOnPosix) {
    // "~/x" counts as relative, as the tilde is not expanded.
    for (std::string value : {"", "rel", "./rel", "~/x"}) {
        auto env = env_of({{"XDG_DATA_HOME", value}, {"HOME", "/h"}});
        EXPECT_EQ(engine_candidates(POSIX_LAYOUT, env).front(),
                  "/h/.local/share/uv/tools/skeinpath/bin/tandor")
            << value;
        EXPECT_EQ(engine_tool_dirs(POSIX_LAYOUT, env),
                  std::vector<std::string>{"/h/.local/share/uv/tools/skeinpath"})
            << value;
    }
}

// uv's own folder settings come first, as uv installs there, and its
// command folders in its order; relative values are ignored, as for the
// data folder.
TEST(Candidates, UvsToolFolderSettingsComeFirstWhenAbsolute) {
    auto posix = env_of({{"UV_TOOL_DIR", "/big/tools"}, {"UV_TOOL_BIN_DIR", "/big/bin/"},
                         {"XDG_BIN_HOME", "/xdg/bin"}, {"HOME", "/h"}});
    // UV_TOOL_DIR is followed directly by the tool's name, without "uv/tools", and the home's
    // default folder stays as the next choice. The trailing slash of UV_TOOL_BIN_DIR is not
    // doubled.
    EXPECT_EQ(engine_candidates(POSIX_LAYOUT, posix),
              (std::vector<std::string>{"/big/tools/skeinpath/bin/tandor",
                                        "/h/.local/share/uv/tools/skeinpath/bin/tandor", "/big/bin/tandor",
                                        "/xdg/bin/tandor", "/h/.local/bin/tandor", "/opt/homebrew/bin/tandor",
                                        "/usr/local/bin/tandor"}));
    auto windows = env_of({{"UV_TOOL_DIR", "D:\\tools"}, {"UV_TOOL_BIN_DIR", "\\\\server\\bin"}, {"HOME", "C:\\h"}});
    EXPECT_EQ(engine_candidates(WINDOWS_LAYOUT, windows).at(0), "D:\\tools/skeinpath/Scripts/tandor.exe");
    // Index 1 is the home's tool folder, so the command folders start at index 2. A network path
    // counts as absolute.
    EXPECT_EQ(engine_candidates(WINDOWS_LAYOUT, windows).at(2), "\\\\server\\bin/tandor.exe");
    // "D:tools" names a drive but no root, so it depends on that drive's current folder and is as
    // relative as the others.
    for (std::string relative : {"tools", "./tools", "~/tools", "D:tools"}) {
        auto env = env_of({{"UV_TOOL_DIR", relative}, {"UV_TOOL_BIN_DIR", relative}, {"XDG_BIN_HOME", relative},
                           {"HOME", "/h"}});
        EXPECT_EQ(engine_tool_dirs(POSIX_LAYOUT, env), std::vector<std::string>{"/h/.local/share/uv/tools/skeinpath"})
            << relative;
        // The four left are the home's tool folder, the home's command folder and the two fixed
        // folders.
        EXPECT_EQ(engine_candidates(WINDOWS_LAYOUT, env).size(), 4u) << relative;
    }
}

TEST(Candidates, UvHasNoDataFolderCandidate) {
    auto env = env_of({{"APPDATA", "C:\\a"}, {"HOME", "C:\\h"}, {"PATH", "C:\\b"}});
    // APPDATA is set, yet no candidate comes from it.
    EXPECT_EQ(uv_candidates(WINDOWS_LAYOUT, env),
              (std::vector<std::string>{"C:\\h/.local/bin/uv.exe", "/opt/homebrew/bin/uv.exe",
                                        "/usr/local/bin/uv.exe", "C:\\b/uv.exe"}));
}

TEST(Locate, AnyEntryWithTheNameCountsAndTheWorkingDirectoryOnlyViaAnEmptyEntry) {
    IsolatedEnv env;
    EXPECT_EQ(find_engine_exe(test_layout()), std::nullopt);
    EXPECT_EQ(find_uv_exe(test_layout()), std::nullopt);

    // An executable in the working directory alone is not found ...
    fs::path work = env.root.path / "work";
    fs::create_directories(work);
    write_file(work / exe("uv"), "");
    // The working directory belongs to the whole process, so it is put back below before other
    // paths are looked up.
    fs::path previous = fs::current_path();
    fs::current_path(work);
    EXPECT_EQ(find_uv_exe(test_layout()), std::nullopt);
    // ... unless PATH holds an empty entry.
    const std::string sep(1, os::native().path_list_separator);
    // Two separators in a row leave an empty entry between the two folders. It is reached because
    // the first folder holds no uv.
    set_env("PATH", text(env.bin) + sep + sep + "/usr/bin");
    EXPECT_EQ(find_uv_exe(test_layout()), os::native().path_list_quotes ? "uv.exe" : "./uv");
    fs::current_path(previous);

    // A directory with the engine's name is taken as the engine; the uv tool
    // directory comes before PATH.
    fs::create_directories(env.bin / exe("tandor"));
    EXPECT_TRUE(same_path(find_engine_exe(test_layout()).value_or(""), env.bin / exe("tandor")));
    fs::path tool = env.data / "uv/tools/skeinpath" / test_layout().scripts_dir / exe("tandor");
    // An empty file is enough: the search does not look at the contents.
    write_file(tool, "");
    EXPECT_TRUE(same_path(find_engine_exe(test_layout()).value_or(""), tool));
    EXPECT_EQ(home_dir(process_env()), text(env.home));
}

// The test folders are named like a Chinese user's profile ("张三 Ωmega").
TEST(Locate, ProgramsInAUserFolderNamedInChineseAreFoundAndRun) {
    IsolatedEnv env;
    ASSERT_TRUE(contains(text(env.home), "张三 Ωmega"));
    // Where uv's installer puts uv, and where uv puts the engine.
    fs::path uv = env.home / ".local/bin" / exe("uv");
    fs::path engine = env.data / "uv/tools/skeinpath" / test_layout().scripts_dir / exe("tandor");
    for (const auto& [from, to] : {std::pair{SP_STANDIN_UV, uv}, std::pair{SP_STANDIN_ENGINE, engine}}) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to);
    }
    auto found_uv = find_uv_exe(test_layout());
    auto found_engine = find_engine_exe(test_layout());
    ASSERT_TRUE(found_uv && same_path(*found_uv, uv)) << found_uv.value_or("nothing");
    ASSERT_TRUE(found_engine && same_path(*found_engine, engine)) << found_engine.value_or("nothing");
    EXPECT_TRUE(probe_desktop_mode(*found_engine, 60s));

    os::Command command;
    command.program = *found_uv;
    command.std_out = os::Stdio::Null;
    command.std_err = os::Stdio::Null;
    auto spawned = test::spawn(command);
    ASSERT_TRUE(spawned) << spawned.error().text;
    auto status = os::wait(*spawned);
    ASSERT_TRUE(status);
    // The command was given no arguments, so this exit code shows that the copied program itself
    // ran, not merely that a process was created.
    EXPECT_EQ(os::exit_status_text(*status), "exit code: 2");  // the stand-in's usage error
}

}  // namespace
}  // namespace sp
