// The GTK shell's CSS for a window background, kept apart so it can be
// checked under any locale.
#pragma once

#include <string>

#include "platform/shell.hpp"

namespace sp::shell {

// "* { background-color: rgba(R,G,B,A); }" with A in [0,1], whatever the locale.
std::string background_css_rule(Rgba color);

}  // namespace sp::shell
