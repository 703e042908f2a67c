/*
 * Builds the Chinese messages that carry a run-time value, such as a file name, an exit status or
 * a port, inside fixed wording. The functions keep no state and return a new string. Messages
 * about the engine process ending pass its status through with_cause, which puts a readable cause
 * before the raw text, and the disk-space messages share one way of rounding bytes. Values go in
 * exactly as given, without HTML or script escaping, so that stays with the code that puts a
 * message into a page.
 */
#include "page/texts.hpp"

namespace sp::texts {

std::string browser_not_opened(std::string_view failure, std::string_view address) {
    return "无法打开浏览器：" + std::string(failure) + "。请在浏览器中手动打开这个地址：" + std::string(address);
}

std::string downloading(std::string_view name) { return "正在下载 " + std::string(name) + "…"; }

std::string downloaded(std::string_view name) { return "已下载 " + std::string(name); }

// An empty reason drops the brackets too: "a.zip" with no reason ends right after the name.
std::string download_failed(std::string_view name, std::string_view why) {
    return "下载失败：" + std::string(name) + (why.empty() ? "" : "（" + std::string(why) + "）");
}

std::string download_not_opened(std::string_view failure, std::string_view path) {
    return "无法打开：" + std::string(failure) + "。文件在：" + std::string(path);
}

std::string folder_not_opened(std::string_view failure, std::string_view folder) {
    return "无法打开文件管理器：" + std::string(failure) + "。日志文件夹在：" + std::string(folder);
}

std::string diagnostics_copied(std::string_view file) {
    return "已复制诊断信息，并保存到 " + std::string(file);
}

// The limit is part of the wording, not a parameter, so it has to change together with the check
// that leads here.
std::string settings_too_large(std::string_view file) {
    return "设置文件 " + std::string(file) + " 超过 1 MiB，没有改动。请删去不用的内容后再试。";
}

std::string settings_not_saved(std::string_view file) { return "无法保存设置文件 " + std::string(file) + "。"; }

// Compares the whole status as text: "signal: 9" becomes "被系统终止(signal: 9)", while a status with
// anything added, or hex digits in upper case, matches no row and comes back unchanged.
std::string with_cause(std::string_view status) {
    struct Cause {
        std::string_view status, cause;
    };
    static constexpr Cause CAUSES[] = {
        {"signal: 9", "被系统终止"},  {"signal: 15", "被要求结束"}, {"signal: 11", "程序崩溃"},
        {"signal: 6", "程序中止"},    {"signal: 7", "程序崩溃"},    {"signal: 4", "程序崩溃"},
        {"signal: 8", "程序崩溃"},    {"signal: 2", "被中断"},      {"signal: 1", "终端已关闭"},
        {"exit code: 0xc0000005", "程序崩溃"}, {"exit code: 0xc0000409", "程序崩溃"},
        {"exit code: 0xc00000fd", "程序崩溃"}, {"exit code: 0xc000013a", "被中断"},
        {"exit code: 137", "被系统终止"},
    };
    for (const Cause& known : CAUSES)
        if (known.status == status) return std::string(known.cause) + "(" + std::string(status) + ")";
    return std::string(status);
}

std::string restarting_after_crash(std::string_view status) {
    return "引擎意外退出(" + with_cause(status) + "),正在自动重启…";
}

// The status line ends at the first newline, which is where overlay_script cuts the name it gives
// a report for screen readers.
std::string ended_again(std::string_view status, std::string_view tail) {
    return "引擎进程已退出(" + with_cause(status) + ")\n\n" + std::string(tail) +
           "\n\n点「重启引擎」再试一次;反复出现请在终端跑 skeinpath 看完整日志。";
}

std::string start_failed(std::string_view error) { return "引擎启动失败:" + std::string(error); }

std::string port_taken(std::uint16_t port) { return "端口 " + std::to_string(port) + " 被其他程序占用"; }

std::string ended_while_starting(std::string_view status, std::string_view tail) {
    // An empty status is caught before with_cause, which would return it as it is and leave empty
    // brackets.
    return "引擎启动失败:进程已退出(" + (status.empty() ? std::string("已停止") : with_cause(status)) + ")\n" +
           std::string(tail);
}

// The limit's type accepts minutes implicitly but not milliseconds, so a caller with a finer limit
// must round it first.
std::string not_ready(std::chrono::seconds limit, std::uint16_t port, std::string_view tail) {
    return "引擎启动失败:" + std::to_string(limit.count()) + " 秒没有就绪(端口 " + std::to_string(port) + ")\n" +
           std::string(tail);
}

std::string install_source_line(std::string_view source) { return "安装来源：" + std::string(source); }

std::string reinstall_question(std::string_view version) {
    return "重新安装引擎？引擎将停止，然后重新安装 v" + std::string(version) + "。安装完成后引擎会自动启动。";
}

std::string upgrade_failed_kept(std::string_view version) {
    return "引擎升级失败,继续使用已安装的 v" + std::string(version);
}

// The "v" is added here, so the pin comes without one: "1.2.0" reads as v1.2.0.
std::string installing_engine(std::string_view pin) {
    return "首次启动:正在安装 Tandor 引擎 v" + std::string(pin) + "(约 1-3 分钟,需要联网)…";
}

std::string reinstalling_engine(std::string_view pin) {
    return "正在重新安装 Tandor 引擎 v" + std::string(pin) + "(约 1-3 分钟,需要联网)…";
}

std::string installer_not_started(std::string_view error) { return "无法启动安装进程:" + std::string(error); }

std::string installer_wait_failed(std::string_view error) { return "等待安装进程失败:" + std::string(error); }

std::string installer_exited(std::string_view status) { return "安装进程退出:" + std::string(status); }

// Whole minutes where the limit is whole minutes, else seconds.
std::string installer_timed_out(std::chrono::milliseconds limit) {
    // The cast drops part seconds: 90,500 ms counts as 90 and prints as seconds, 180,000 ms counts
    // as 180 and prints as 3 minutes.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    // Zero also divides evenly by 60; the lower bound keeps a limit under one second from reading
    // as 0 minutes.
    if (seconds >= 60 && seconds % 60 == 0) return "安装超时(" + std::to_string(seconds / 60) + " 分钟)";
    return "安装超时(" + std::to_string(seconds) + " 秒)";
}

namespace {
// Divides by 1024 * 1024 and rounds down, so anything under one such unit shows as 0 MB. A floor
// of whole units therefore always prints higher than a smaller amount available.
std::string megabytes(std::uintmax_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }
}  // namespace

std::string install_space_low(std::string_view folder, std::uintmax_t available, std::uintmax_t floor) {
    return "磁盘空间不足：" + std::string(folder) + " 所在的磁盘只剩 " + megabytes(available) + " 可用，安装至少需要 " +
           megabytes(floor) + "。请清理出空间后重试。";
}

std::string install_space_ran_out(std::string_view folder, std::uintmax_t available) {
    return "安装时磁盘空间用完了：" + std::string(folder) + " 所在的磁盘只剩 " + megabytes(available) +
           " 可用。请清理出空间后重试。";
}

// A lone step needs no numbering and shows just its name; step 2 of 3 gets "步骤 2/3:" in front. The
// number is printed as passed, so callers count from 1.
std::string install_step(int number, int count, std::string_view name) {
    if (count == 1) return std::string(name);
    return "步骤 " + std::to_string(number) + "/" + std::to_string(count) + ":" + std::string(name);
}

std::string install_folder_not_absolute(std::string_view folder) {
    return "安装位置必须是完整路径（例如 D:\\Tandor 或 /data/tandor）：" + std::string(folder);
}

std::string install_folder_not_created(std::string_view folder, std::string_view error) {
    return "无法创建安装位置 " + std::string(folder) + "：" + std::string(error);
}

std::string install_folder_not_writable(std::string_view folder, std::string_view error) {
    return "安装位置 " + std::string(folder) + " 无法写入：" + std::string(error);
}

std::string uv_install_failed(std::string_view detail) {
    return "uv 安装失败(安装需要联网):" + std::string(detail);
}

std::string reinstall_failed(std::string_view detail) {
    return "引擎重新安装失败(安装需要联网):" + std::string(detail);
}

std::string reinstall_failed_kept(std::string_view version) {
    return "引擎重新安装失败,继续使用已安装的 v" + std::string(version);
}

std::string engine_install_failed(std::string_view detail) {
    return "引擎安装失败(安装需要联网):" + std::string(detail);
}

}  // namespace sp::texts
