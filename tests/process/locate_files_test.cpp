// Finding the executables on a real file system.
#include <gtest/gtest.h>

#include "platform/os/environment.hpp"
#include "platform/os/process.hpp"
#include "provision/checks.hpp"
#include "provision/locate.hpp"
#include "provision/tool_layout.hpp"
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
    fs::path tool = env.data / "uv/tools/skeinpath" / native_layout().scripts_dir / exe("tandor");
    write_file(tool, "");
    EXPECT_TRUE(same_path(find_engine_exe().value_or(""), tool));
    EXPECT_EQ(home_dir(process_env()), text(env.home));
}

// The test folders are named like a Chinese user's profile ("张三 Ωmega").
TEST(Locate, ProgramsInAUserFolderNamedInChineseAreFoundAndRun) {
    IsolatedEnv env;
    ASSERT_TRUE(contains(text(env.home), "张三 Ωmega"));
    // Where uv's installer puts uv, and where uv puts the engine.
    fs::path uv = env.home / ".local/bin" / exe("uv");
    fs::path engine = env.data / "uv/tools/skeinpath" / native_layout().scripts_dir / exe("tandor");
    for (const auto& [from, to] : {std::pair{SP_STANDIN_UV, uv}, std::pair{SP_STANDIN_ENGINE, engine}}) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to);
    }
    auto found_uv = find_uv_exe();
    auto found_engine = find_engine_exe();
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
    EXPECT_EQ(os::exit_status_text(*status), "exit code: 2");  // the stand-in's usage error
}

}  // namespace
}  // namespace sp
