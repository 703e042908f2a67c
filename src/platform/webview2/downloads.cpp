// What the page downloads, saved as every web view saves it
// (platform/downloads.hpp) and told to its window's hook. The runtime
// writes the file under a temporary name of its own and names it when it
// is complete; the shell chooses the name, and the runtime shows no
// download window.
#include <windows.h>
#include <knownfolders.h>

#include <optional>

#include "platform/downloads.hpp"
#include "platform/os/text.hpp"
#include "platform/win32/known_folder.hpp"
#include "platform/webview2/com.hpp"
#include "platform/webview2/shell_state.hpp"

namespace sp::shell {

namespace fs = std::filesystem;

// Made when missing, by the rule that saves into it.
std::optional<fs::path> download_folder() { return os::known_folder(FOLDERID_Downloads); }

namespace win32 {

namespace {

void tell(const std::weak_ptr<WindowState>& weak, const DownloadReport& report) {
    if (auto s = weak.lock(); s && s->alive && s->download) s->download(report);
}

fs::path result_path(webview2::DownloadOperation* operation) {
    LPWSTR path = nullptr;
    if (FAILED(operation->get_ResultFilePath(&path))) return {};
    return os::path_from_utf8(take_text(path));
}

// Its end: where it went, or why it stopped.
HRESULT follow_download(webview2::DownloadOperation* operation, const std::weak_ptr<WindowState>& weak) {
    int state = webview2::DOWNLOAD_IN_PROGRESS;
    if (FAILED(operation->get_State(&state)) || state == webview2::DOWNLOAD_IN_PROGRESS) return S_OK;
    const fs::path file = result_path(operation);
    const std::string name = os::utf8_from_path(file.filename());
    if (state == webview2::DOWNLOAD_COMPLETED) {
        tell(weak, {DownloadReport::State::Finished, name, file, {}});
    } else {
        int reason = 0;
        operation->get_InterruptReason(&reason);
        tell(weak, {DownloadReport::State::Failed, name, {}, "interrupted (reason " + std::to_string(reason) + ")"});
    }
    return S_OK;
}

HRESULT start_download(webview2::DownloadStartingArgs* args, const std::weak_ptr<WindowState>& weak) {
    auto s = weak.lock();
    if (!s || !s->alive || !s->download) return args->put_Cancel(TRUE);
    LPWSTR proposed = nullptr;
    args->get_ResultFilePath(&proposed);
    const std::string suggested = os::utf8_from_path(os::path_from_utf8(take_text(proposed)).filename());
    auto folder = download_folder();
    auto place = folder ? free_download_place(*folder, suggested)
                        : os::Result<DownloadPlace>(os::Error{0, "no download folder"});
    if (!place) {
        args->put_Cancel(TRUE);
        tell(weak, {DownloadReport::State::Failed, download_file_name(suggested), {}, place.error().text});
        return S_OK;
    }
    args->put_ResultFilePath(place->file.c_str());
    args->put_Handled(TRUE);
    tell(weak, {DownloadReport::State::Started, os::utf8_from_path(place->file.filename()), {}, {}});
    Com<webview2::DownloadOperation> operation;
    if (SUCCEEDED(args->get_DownloadOperation(operation.put())) && operation) {
        webview2::EventToken token;
        operation->add_StateChanged(
            handler<webview2::DownloadStateChanged>([weak](webview2::DownloadOperation* sender, IUnknown*) {
                return follow_download(sender, weak);
            }).get(),
            &token);
    }
    return S_OK;
}

}  // namespace

void take_downloads(webview2::WebView* view, const std::weak_ptr<WindowState>& weak) {
    // An older runtime has no such event and shows its own download window.
    auto newer = query<webview2::WebView4>(view);
    if (!newer) return;
    webview2::EventToken token;
    newer->add_DownloadStarting(
        handler<webview2::DownloadStarting>([weak](webview2::WebView*, webview2::DownloadStartingArgs* args) {
            return start_download(args, weak);
        }).get(),
        &token);
}

}  // namespace win32
}  // namespace sp::shell
