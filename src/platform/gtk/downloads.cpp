// What the page downloads, saved as every web view saves it
// (platform/downloads.hpp) and told to its window's hook.
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "platform/downloads.hpp"
#include "platform/gtk/shell_state.hpp"
#include "platform/os/text.hpp"

namespace sp::shell {

namespace fs = std::filesystem;

// The desktop's configured download folder, or "Downloads" in the home folder when none is set.
// The folder may not exist yet; reserve_download makes it. Nothing is returned when there is no
// home folder either.
std::optional<fs::path> download_folder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return fs::path(folder);
    const char* home = g_get_home_dir();
    if (home == nullptr || *home == '\0') return std::nullopt;
    return fs::path(home) / "Downloads";
}

namespace gtk {

namespace {

// One download: the window it was started in, and where it goes.
struct Saving {
    std::weak_ptr<WindowState> window;
    // Empty until a destination is decided; on_failed and on_finished do nothing without it.
    std::optional<DownloadPlace> place;
    bool over = false;  // failed, or refused before it began
};

// Valid only for downloads that on_download_started accepted, as it attaches the data before
// connecting the handlers that call this.
Saving& saving_of(WebKitDownload* download) {
    return *static_cast<Saving*>(g_object_get_data(G_OBJECT(download), "sp-saving"));
}

// The window may close while its download runs, so the report is dropped unless the window is
// still there, alive and has a hook.
void tell(const Saving& saving, const DownloadReport& report) {
    if (auto state = saving.window.lock(); state && state->alive && state->download) state->download(report);
}

// Reserves the name and points WebKit at the temporary file. Returning TRUE tells WebKit that the
// destination has been handled, also when the download is refused.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    Saving& saving = saving_of(download);
    const std::string name = download_file_name(suggested != nullptr ? suggested : "");
    auto folder = download_folder();
    auto place = folder ? reserve_download(*folder, name) : os::Result<DownloadPlace>(os::Error{0, "no home folder"});
    gchar* uri = place ? g_filename_to_uri(place->part.c_str(), nullptr, nullptr) : nullptr;
    if (uri == nullptr) {
        // Set before the cancel below, which makes WebKit emit "failed": on_failed then returns
        // early and the user gets one report, not two.
        saving.over = true;
        tell(saving, {DownloadReport::State::Failed, name, {}, place ? "bad file name" : place.error().text});
        if (place) (void)fs::remove(place->part);
        webkit_download_cancel(download);
        return TRUE;
    }
    // Its temporary file is ours, made empty to hold the name.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    saving.place = std::move(*place);
    // The user is told the final name, such as "a (1).pdf", not the ".part" file being written.
    tell(saving, {DownloadReport::State::Started, os::utf8_from_path(saving.place->file.filename()), {}, {}});
    return TRUE;
}

// Sets the over mark even when there is no place yet. Otherwise the temporary file is removed,
// which frees the name it held.
void on_failed(WebKitDownload* download, GError* error, gpointer) {
    Saving& saving = saving_of(download);
    if (std::exchange(saving.over, true) || !saving.place) return;
    std::error_code ignored;
    fs::remove(saving.place->part, ignored);
    tell(saving, {DownloadReport::State::Failed, os::utf8_from_path(saving.place->file.filename()), {},
                  error != nullptr ? error->message : ""});
}

// WebKit emits "finished" after "failed" as well, so the over mark keeps a failed download from
// being given its final name.
void on_finished(WebKitDownload* download, gpointer) {
    Saving& saving = saving_of(download);
    if (saving.over || !saving.place) return;
    saving.over = true;
    auto file = complete_download(*saving.place);
    if (!file)
        return tell(saving, {DownloadReport::State::Failed, os::utf8_from_path(saving.place->file.filename()), {},
                             file.error().text});
    // The name is taken from the result, since complete_download may have had to move on to a
    // later number.
    tell(saving, {DownloadReport::State::Finished, os::utf8_from_path(file->filename()), *file, {}});
}

// Only a window that takes downloads gets them.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto state = shell_state().windows.find_if(
        [view](const WindowState& s) { return view != nullptr && s.view == view && s.alive && s.download; });
    // Without an accepting window the download is cancelled before any handler is connected, so
    // nothing is reported.
    if (!state) return webkit_download_cancel(download);
    // The download object owns the Saving and deletes it when it is destroyed itself. The window
    // is held weakly, so a running download does not keep its state alive.
    g_object_set_data_full(G_OBJECT(download), "sp-saving", new Saving{state, std::nullopt, false},
                           [](gpointer data) { delete static_cast<Saving*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

// One connection serves all views of the context, since the handler finds the window by its view.
void take_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace gtk
}  // namespace sp::shell
