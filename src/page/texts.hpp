// Every text of the core that users read, in one place. Texts with a value
// in them are built by the functions below.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace sp::texts {

// The menu and the page's buttons.
inline constexpr std::string_view ENGINE_MENU = "引擎";
inline constexpr std::string_view RELOAD = "重新加载";
inline constexpr std::string_view RESTART = "重启引擎";
inline constexpr std::string_view OPEN_LOGS = "打开日志文件夹";
inline constexpr std::string_view RETRY = "重试";
inline constexpr std::string_view COPY_DIAGNOSTICS = "复制诊断信息";
inline constexpr std::string_view OPEN_IN_BROWSER = "在浏览器中打开";
// What came of the tools of the menu and the failure screens.
std::string browser_not_opened(std::string_view failure, std::string_view address);
std::string folder_not_opened(std::string_view failure, std::string_view folder);
std::string diagnostics_copied(std::string_view file);
inline constexpr std::string_view DIAGNOSTICS_COPIED_NOT_SAVED = "已复制诊断信息（没能保存到日志文件夹）。";
std::string settings_too_large(std::string_view file);
std::string settings_not_saved(std::string_view file);
inline constexpr std::string_view NOT_DONE_WHILE_RESTARTING = "引擎正在重启，这次操作没有进行，请稍后再试。";
inline constexpr std::string_view MIRROR_QUESTION =
    "改用国内镜像，重新检查并安装引擎？正在运行的引擎会先停止。";
inline constexpr std::string_view OFFICIAL_QUESTION = "以后的安装改用官方源？正在运行的引擎不受影响。";
inline constexpr std::string_view NOW_OFFICIAL = "已改用官方源，以后的安装将从官方源下载。";
inline constexpr std::string_view NO_ENGINE_PAGE = "引擎页面还没有打开，暂时无法在浏览器中打开。";
inline constexpr std::string_view REINSTALL_ENGINE = "重新安装引擎…";
inline constexpr std::string_view REINSTALL = "重新安装";
// Asked once before the engine is stopped and installed anew.
std::string reinstall_question(std::string_view version);
inline constexpr std::string_view MANUAL_INSTALL_HINT = "可手动安装后点「重试」：";
inline constexpr std::string_view COPY_COMMAND = "复制命令";
inline constexpr std::string_view COPIED = "已复制";
// After the 30-second report: "仍在等待引擎响应,已等待 0:42…".
inline constexpr std::string_view STILL_WAITING = "仍在等待引擎响应，已等待 ";
inline constexpr std::string_view STILL_WAITING_END = "…";

// Restarts.
inline constexpr std::string_view RESTARTING = "正在重启引擎…";
inline constexpr std::string_view NOT_RUNNING = "引擎没有在运行,正在重启…";
// A child's status with a short cause before it where one is known:
// "程序崩溃(signal: 11)"; any other status as it is.
std::string with_cause(std::string_view status);
std::string restarting_after_crash(std::string_view status);
// The engine died again within the restart window; `tail` is its last output.
std::string ended_again(std::string_view status, std::string_view tail);
// The page would not be left for the new engine (it asked the user, who stayed).
inline constexpr std::string_view PAGE_STAYED = "新的引擎已就绪，但页面没有离开，页面上的内容保持不变。重新加载即可打开新引擎的页面。";
inline constexpr std::string_view CLOSE = "关闭";

// Starting the engine.
std::string start_failed(std::string_view error);
std::string port_taken(std::uint16_t port);
// `status` is empty when the engine was stopped rather than exited.
std::string ended_while_starting(std::string_view status, std::string_view tail);
std::string not_ready(std::chrono::seconds limit, std::uint16_t port, std::string_view tail);

// The page's own trouble.
inline constexpr std::string_view PAGE_PROCESS_LOST = "页面进程意外退出，按 Ctrl+R 重新加载";
inline constexpr std::string_view PAGE_LOAD_FAILED_PREFIX = "页面加载失败：";

// Installing.
inline constexpr std::string_view FIRST_INSTALL = "首次启动:正在安装 Tandor 引擎…";
inline constexpr std::string_view UPGRADE = "检测到旧版引擎,正在升级 Tandor 引擎…";
inline constexpr std::string_view INSTALLING_UV = "首次启动:正在安装 uv(约 30 秒,需要联网)…";
std::string installing_engine(std::string_view pin);
std::string reinstalling_engine(std::string_view pin);
inline constexpr std::string_view PINNED_INSTALL_FAILED = "钉版安装失败,改装最新版 Tandor 引擎…";
inline constexpr std::string_view ENGINE_READY = "引擎就绪,正在启动…";
// An installer that an earlier start left running (its window was closed).
inline constexpr std::string_view INSTALL_STILL_RUNNING = "上次启动的安装仍在进行，正在等待它完成…";

// Where installs download from.
inline constexpr std::string_view SOURCE_OFFICIAL = "官方源";
inline constexpr std::string_view SOURCE_MIRROR = "国内镜像";
std::string install_source_line(std::string_view source);
inline constexpr std::string_view RETRY_WITH_MIRROR = "使用国内镜像重试";
inline constexpr std::string_view USE_OFFICIAL_SOURCE = "改用官方源";
// Another folder for the engine, its Python and uv's cache.
inline constexpr std::string_view CHOOSE_INSTALL_FOLDER = "换一个位置安装…";
inline constexpr std::string_view INSTALL_FOLDER_TITLE = "选择安装引擎的文件夹";
inline constexpr std::string_view INSTALL_HERE = "安装到这里";
// The install's steps, and the time the running one has taken ("已用 0:42").
std::string install_step(int number, int count, std::string_view name);
inline constexpr std::string_view STEP_UV = "安装 uv";
inline constexpr std::string_view STEP_ENGINE = "安装引擎";
inline constexpr std::string_view STEP_REINSTALL = "重新安装引擎";
inline constexpr std::string_view ELAPSED = "已用 ";
// The page's downloads, as the note over it tells them.
std::string downloading(std::string_view name);
std::string downloaded(std::string_view name);
std::string download_failed(std::string_view name, std::string_view why);
std::string download_not_opened(std::string_view failure, std::string_view path);
inline constexpr std::string_view OPEN_DOWNLOAD = "打开";
inline constexpr std::string_view OPEN_DOWNLOAD_FOLDER = "打开文件夹";
// Why a folder cannot take the install.
std::string install_folder_not_absolute(std::string_view folder);
std::string install_folder_not_created(std::string_view folder, std::string_view error);
std::string install_folder_not_writable(std::string_view folder, std::string_view error);

// Why an installation failed.
std::string installer_not_started(std::string_view error);
std::string installer_wait_failed(std::string_view error);
std::string installer_exited(std::string_view status);
// Too little room where the engine is installed, before an install or after
// one that ran out of it; sizes in bytes, shown in MB.
std::string install_space_low(std::string_view folder, std::uintmax_t available, std::uintmax_t floor);
std::string install_space_ran_out(std::string_view folder, std::uintmax_t available);
std::string installer_timed_out(std::chrono::milliseconds limit);
std::string uv_install_failed(std::string_view detail);
inline constexpr std::string_view UV_INSTALLER_NOT_PINNED =
    "这个版本没有配置 uv 安装脚本的校验值，不能自动安装 uv。请手动安装 uv 后点「重试」。";
inline constexpr std::string_view UV_MISSING_AFTER_INSTALL = "uv 安装完成但未找到可执行文件";
std::string engine_install_failed(std::string_view detail);
std::string reinstall_failed(std::string_view detail);
inline constexpr std::string_view ENGINE_MISSING_AFTER_INSTALL = "安装完成但未找到 tandor";
inline constexpr std::string_view NO_DESKTOP_MODE_AFTER_INSTALL = "安装后的引擎仍不支持桌面模式(需 ≥ v0.3.0)";
// The upgrade failed and the engine already installed runs instead.
std::string upgrade_failed_kept(std::string_view version);
std::string reinstall_failed_kept(std::string_view version);

}  // namespace sp::texts
