// The tree of an own-group child on POSIX, for the process and loopback files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/os/process.hpp"

namespace sp::os {

// A new mark for one child's tree: this process's id and start, and a count.
std::string new_tree_mark();
// Whether an environment entry ("NAME=value") is a tree mark.
bool is_tree_mark(std::string_view variable);
// The environment entry that gives a child its mark.
std::string tree_mark_entry(const std::string& mark);
// Ends every process of this user carrying the mark.
void end_marked_tree(const std::string& mark);

// The ids of /proc's processes, this one left out.
std::vector<std::string> other_processes();
// Whether a process belongs to the child's tree: the child itself, its own
// group, or whatever carries its mark.
bool in_tree(const std::string& pid, const Child& child);

// Tells the watcher of a group that ends with this process, and later that
// its leader was released (its id may then be someone else's).
void watch_group(int group);
void unwatch_group(int group);

}  // namespace sp::os
