// The files an earlier version kept in the roaming folder, moved once.
#include <gtest/gtest.h>

#include <filesystem>

#include "main/machine_state.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using namespace test;
namespace fs = std::filesystem;

TEST(MachineState, EarlierFilesMoveOnceAndANewerOneIsKept) {
    TempDir root;
    const fs::path roaming = root.path / "roaming", local = root.path / "local";
    fs::create_directories(roaming);
    write_file(roaming / "engine-port", "8792\n");
    write_file(roaming / "install-unfinished", "");
    write_file(roaming / "engine-ports.lock", "");
    write_file(roaming / "settings.ini", "[install]\n");
    move_machine_state(roaming, local);
    EXPECT_EQ(read_file(local / "engine-port"), "8792\n");
    EXPECT_TRUE(fs::exists(local / "install-unfinished"));
    EXPECT_FALSE(fs::exists(roaming / "engine-port"));
    EXPECT_FALSE(fs::exists(roaming / "install-unfinished"));
    // What is not the machine's state stays where it is.
    EXPECT_TRUE(fs::exists(roaming / "settings.ini"));
    EXPECT_FALSE(fs::exists(local / "settings.ini"));
    EXPECT_FALSE(fs::exists(local / "engine-ports.lock"));

    // An old file met again (a roaming profile brought it back) loses to
    // the machine's own.
    write_file(roaming / "engine-port", "9000\n");
    move_machine_state(roaming, local);
    EXPECT_EQ(read_file(local / "engine-port"), "8792\n");
    EXPECT_FALSE(fs::exists(roaming / "engine-port"));

    // Nothing to move, and no folder made for nothing.
    move_machine_state(root.path / "none", root.path / "untouched");
    EXPECT_FALSE(fs::exists(root.path / "untouched"));
}

}  // namespace
}  // namespace sp
