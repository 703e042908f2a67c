// What every shell backend shares, free of any toolkit.
#pragma once

#include <string_view>

namespace sp::shell {

// Hands the message of a fatal stop to the hook set with on_fatal, if any.
void before_fatal_exit(std::string_view message);

}  // namespace sp::shell
