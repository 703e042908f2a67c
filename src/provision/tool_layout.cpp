#include "provision/tool_layout.hpp"

namespace sp {

namespace {

ToolLayout& native_storage() {
    static ToolLayout layout = os::native().system == os::System::Windows ? WINDOWS_LAYOUT : POSIX_LAYOUT;
    return layout;
}

}  // namespace

const ToolLayout& native_layout() { return native_storage(); }
void set_native_layout(const ToolLayout& layout) { native_storage() = layout; }

}  // namespace sp
