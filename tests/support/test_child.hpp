// The test child, started for one mode.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/pipes.hpp"
#include "platform/os/process.hpp"
#include "test_support.hpp"

namespace sp::test {

inline os::Child start_test_child(std::vector<std::string> args, bool pipe_stderr = false) {
    os::Command command;
    command.program = SP_TEST_CHILD;
    command.args = std::move(args);
    command.std_out = os::Stdio::Pipe;
    command.std_err = pipe_stderr ? os::Stdio::Pipe : os::Stdio::Null;
    auto spawned = test::spawn(command);
    if (!spawned) {
        // A record without a process: reads end at once, waits report an error.
        ADD_FAILURE() << "the test child did not start: " << spawned.error().text;
        return os::Child();
    }
    return std::move(*spawned);
}

// An own-group child that starts a process of its own (as uv starts the
// engine) and exits; returns it with the id of that process.
struct TreeLeader {
    os::Child leader;
    int orphan = 0;
};
inline TreeLeader start_tree_leader() {
    os::Command command;
    command.program = SP_TEST_CHILD;
    command.args = {"orphan", "60000"};
    command.std_out = os::Stdio::Pipe;
    command.own_group = true;
    auto spawned = test::spawn(command);
    if (!spawned) {
        ADD_FAILURE() << "the test child did not start: " << spawned.error().text;
        return {};
    }
    // The first line only: the orphan may hold the pipe open.
    std::string line;
    char c;
    while (os::read_some(spawned->std_out, &c, 1) == 1 && c != '\n') line += c;
    return {std::move(*spawned), line.empty() ? 0 : std::stoi(line)};
}

}  // namespace sp::test
