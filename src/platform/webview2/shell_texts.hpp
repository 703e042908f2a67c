// What the Windows shell itself says to the user, in one place.
#pragma once

#include <string_view>

namespace sp::shell::texts {

// Before a fatal stop's own reason, in the message box.
inline constexpr std::string_view FATAL_LEAD = "程序无法启动：";

inline constexpr std::string_view CANNOT_CREATE_WINDOW = "无法创建窗口";

// Why a page could not be loaded, by the runtime's WebErrorStatus.
inline constexpr std::string_view CONNECTION_ABORTED = "连接被中止";
inline constexpr std::string_view CONNECTION_RESET = "连接被重置";
inline constexpr std::string_view CONNECTION_LOST = "连接已断开";
inline constexpr std::string_view CANNOT_CONNECT = "无法连接";
inline constexpr std::string_view HOST_NOT_RESOLVED = "无法解析主机名";
inline constexpr std::string_view TIMED_OUT = "服务器没有及时响应";
inline constexpr std::string_view WEB_ERROR = "网络错误，状态 ";

}  // namespace sp::shell::texts
