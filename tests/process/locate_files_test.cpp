// Finding the executables on a real file system.
#include <gtest/gtest.h>

#include "platform/os.hpp"
#include "provision/locate.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using namespace test;
namespace fs = std::filesystem;

TEST(Locate, AnyEntryWithTheNameCountsAndTheWorkingDirectoryOnlyViaAnEmptyEntry) {
    IsolatedEnv env;
    EXPECT_EQ(find_engine_exe(), std::nullopt);
    EXPECT_EQ(find_uv_exe(), std::nullopt);

    // An executable in the working directory alone is not found ...
    fs::path work = env.root.path / "work";
    fs::create_directories(work);
    write_file(work / exe("uv"), "");
    fs::path previous = fs::current_path();
    fs::current_path(work);
    EXPECT_EQ(find_uv_exe(), std::nullopt);
    // ... unless PATH holds an empty entry.
    const std::string sep(1, os::native().path_list_separator);
    set_env("PATH", text(env.bin) + sep + sep + "/usr/bin");
    EXPECT_EQ(find_uv_exe(), os::native().path_list_quotes ? "uv.exe" : "./uv");
    fs::current_path(previous);

    // A directory with the engine's name is taken as the engine; the uv tool
    // directory comes before PATH.
    fs::create_directories(env.bin / exe("tandor"));
    EXPECT_TRUE(same_path(find_engine_exe().value_or(""), env.bin / exe("tandor")));
    fs::path tool = env.data / "uv/tools/skeinpath" / os::native().scripts_dir / exe("tandor");
    write_file(tool, "");
    EXPECT_TRUE(same_path(find_engine_exe().value_or(""), tool));
    EXPECT_EQ(home_dir(), text(env.home));
}

}  // namespace
}  // namespace sp
