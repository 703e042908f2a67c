// What the page downloads, saved as every web view saves it
// (platform/downloads.hpp) and told to its window's hook.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <optional>

#include "platform/downloads.hpp"
#include "platform/webview2/shell_state.hpp"

namespace sp::shell {

std::optional<std::filesystem::path> download_folder() {
    wchar_t* folder = nullptr;
    std::optional<std::filesystem::path> result;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &folder)))
        result = std::filesystem::path(folder);
    ::CoTaskMemFree(folder);
    return result;
}

}  // namespace sp::shell
