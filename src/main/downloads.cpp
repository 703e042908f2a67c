#include "main/downloads.hpp"

#include "logs/logs.hpp"
#include "main/app_settings.hpp"
#include "page/page_messaging.hpp"
#include "page/texts.hpp"
#include "platform/os/text.hpp"

namespace sp {

namespace {

void remember(App& app, std::string line) {
    std::lock_guard lock(app.facts_mutex);
    app.recent_downloads.push_back(std::move(line));
    if (app.recent_downloads.size() > RECENT_DOWNLOADS) app.recent_downloads.erase(app.recent_downloads.begin());
}

void open(const AppHandle& app, const std::filesystem::path& path) {
    shell::open_path(path, [app, where = os::utf8_from_path(path)](std::optional<std::string> failure) {
        if (!failure) return;
        log_event(app->logs.get(), "a download could not be opened: " + *failure);
        show_note(shell::find_window(MAIN_WINDOW), texts::download_not_opened(*failure, where));
    });
}

}  // namespace

void on_download(App& app, DownloadNotes& notes, const shell::DownloadReport& report) {
    const WindowHandle window = shell::find_window(MAIN_WINDOW);
    using State = shell::DownloadReport::State;
    switch (report.state) {
    case State::Started:
        log_event(app.logs.get(), "download started");
        show_note(window, texts::downloading(report.name));
        return;
    case State::Finished:
        log_event(app.logs.get(), "download saved");
        notes.last_file = report.file;
        remember(app, report.name + ": saved to " + os::utf8_from_path(report.file));
        show_note(window, texts::downloaded(report.name),
                  {{std::string(OPEN_DOWNLOAD_LINK), std::string(texts::OPEN_DOWNLOAD)},
                   {std::string(OPEN_DOWNLOAD_FOLDER_LINK), std::string(texts::OPEN_DOWNLOAD_FOLDER)}});
        return;
    case State::Failed:
        log_event(app.logs.get(), "download failed: " + report.error);
        remember(app, report.name + ": failed: " + report.error);
        show_note(window, texts::download_failed(report.name, report.error));
        return;
    }
}

bool download_command(const AppHandle& app, const DownloadNotes& notes, std::string_view id) {
    if (id != OPEN_DOWNLOAD_COMMAND && id != OPEN_DOWNLOAD_FOLDER_COMMAND) return false;
    if (!notes.last_file) return true;
    open(app, id == OPEN_DOWNLOAD_COMMAND ? *notes.last_file : notes.last_file->parent_path());
    return true;
}

}  // namespace sp
