/*
 * Gives Windows its own layout and every other system the POSIX one.
 */
#include "provision/tool_layout.hpp"

namespace sp {

const ToolLayout& native_layout() {
    return os::native().system == os::System::Windows ? WINDOWS_LAYOUT : POSIX_LAYOUT;
}

}  // namespace sp
