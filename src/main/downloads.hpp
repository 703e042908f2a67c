// What the window says of the page's downloads, what it keeps of them for
// the diagnostics, and the user's two ways to the newest one.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/shell.hpp"
#include "runtime/app.hpp"

namespace sp {

// How many finished or failed downloads the diagnostics list.
inline constexpr std::size_t RECENT_DOWNLOADS = 5;

inline constexpr std::string_view OPEN_DOWNLOAD_COMMAND = "open-download";
inline constexpr std::string_view OPEN_DOWNLOAD_FOLDER_COMMAND = "open-download-folder";

// The newest download saved; UI thread only.
struct DownloadNotes {
    std::optional<std::filesystem::path> last_file;
};

// A note over the page while it runs and when it ends, a line in the log
// (without its name: the file's name may be the user's business), and the
// newest ones for the diagnostics.
void on_download(App& app, DownloadNotes& notes, const shell::DownloadReport& report);

// The commands of the note's links; false for any other id.
bool download_command(const AppHandle& app, const DownloadNotes& notes, std::string_view id);

}  // namespace sp
