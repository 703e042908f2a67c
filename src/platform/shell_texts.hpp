// What the shells themselves say to the user, in one place: the page's
// texts are the application's (page/texts.hpp).
#pragma once

#include <string_view>

namespace sp::shell::texts {

// The buttons of the shells' own dialogs.
inline constexpr std::string_view OK = "确定";
inline constexpr std::string_view CANCEL = "取消";

// The question a page asks before it is left (its own text is not shown:
// browsers stopped showing it, as pages used it to mislead).
inline constexpr std::string_view LEAVE_QUESTION = "要离开此页面吗？";
inline constexpr std::string_view LEAVE_DETAIL = "你所做的更改可能不会保存。";
inline constexpr std::string_view LEAVE = "离开";
inline constexpr std::string_view STAY = "留下";

// Before a fatal stop's own reason, in the message box (Windows).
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
