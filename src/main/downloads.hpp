// What the window says of the page's downloads, and what it keeps of them
// for the diagnostics and the note's two links to the newest one.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/shell.hpp"
#include "runtime/app.hpp"

namespace sp {

// The newest download saved; UI thread only.
struct DownloadNotes {
    std::optional<std::filesystem::path> last_file;
};

// A note over the page while it runs and when it ends, a line in the log
// (without its name: the file's name may be the user's business), and the
// newest ones for the diagnostics.
void on_download(App& app, DownloadNotes& notes, const shell::DownloadReport& report);

}  // namespace sp
