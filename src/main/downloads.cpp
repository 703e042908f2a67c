/*
 * Turns each state of a download into a log line and a note on the main window. An end, good or
 * bad, is also remembered with the file's name for the diagnostics, while the log's fixed wording
 * leaves that name out.
 */
#include "main/downloads.hpp"

#include "logs/logs.hpp"
#include "main/app_settings.hpp"
#include "page/page_messaging.hpp"
#include "page/texts.hpp"
#include "platform/os/text.hpp"

namespace sp {

namespace {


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
        // Set before the note appears, because the note's two links open whatever last_file holds
        // when they are clicked.
        notes.last_file = report.file;
        remember_download(app, report.name + ": saved to " + os::utf8_from_path(report.file));
        show_note(window, texts::downloaded(report.name),
                  {{command_link(CommandId::OpenDownload), std::string(texts::OPEN_DOWNLOAD)},
                   {command_link(CommandId::OpenDownloadFolder), std::string(texts::OPEN_DOWNLOAD_FOLDER)}});
        return;
    case State::Failed:
        log_event(app.logs.get(), "download failed: " + report.error);
        // last_file stays as it was, so it still names the newest download that was saved.
        remember_download(app, report.name + ": failed: " + report.error);
        show_note(window, texts::download_failed(report.name, report.error));
        return;
    }
}

}  // namespace sp
