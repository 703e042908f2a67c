// The test child, started for one mode.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os.hpp"

namespace sp::test {

// Spawns SP_TEST_CHILD with the given arguments and hands the caller the running child, its
// standard output piped for reading.
inline os::Child start_test_child(std::vector<std::string> args, bool pipe_stderr = false) {
    os::Command command;
    command.program = SP_TEST_CHILD;
    command.args = std::move(args);
    command.std_out = os::Stdio::Pipe;
    // Unless asked for, stderr goes to Null: a piped one nobody reads could fill and block the
    // child.
    command.std_err = pipe_stderr ? os::Stdio::Pipe : os::Stdio::Null;
    auto spawned = os::spawn(command);
    EXPECT_TRUE(spawned.child) << spawned.error;
    return std::move(*spawned.child);
}

}  // namespace sp::test
