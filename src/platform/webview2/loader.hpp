// Finding the WebView2 runtime where the vendor's loader finds it, and
// starting it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/os/error.hpp"
#include "platform/webview2/webview2.hpp"

namespace sp::webview2 {

// A web view runtime that was found and loaded.
struct Runtime {
    HMODULE module = nullptr;
    std::wstring file;   // the DLL loaded
    std::string place;   // where it was found, for the user and the logs
    bool loader = false; // the vendor's loader rather than the runtime itself
    int kind = 0;        // for the runtime's own entry point: 0 installed, 1 fixed version
};

// Looks where the vendor's loader looks, in its order: WebView2Loader.dll
// beside the program, a fixed-version folder (WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
// or the BrowserExecutableFolder policy; a relative one beside the program),
// the EdgeUpdate ClientState of each channel allowed (Stable, Beta, Dev,
// Canary, or the reverse; machine-wide, then for this user), then the older
// Clients layout. The loader's variables and policies choose the channels and
// their order. Versions below the least the interfaces here need are passed over.
// A runtime file that is there and does not load (a broken copy, a path
// too long for the system) is passed over too, and named if no other loads.
struct RuntimeSearch {
    std::optional<Runtime> runtime;
    std::optional<std::string> load_failure;  // "<file>(<the system's reason>)"
};
RuntimeSearch find_runtime();

// Whether a runtime version ("a.b.c.d") is one the interfaces here work with.
bool usable_version(std::wstring_view version);

// Starts creating an environment whose user data lives in `user_data`; the
// handler runs on this thread's message loop. Started through the runtime's
// own entry point, the user data folder and browser arguments that the
// loader's variables and policies give are applied as the loader would.
os::Result<void> create_environment(const Runtime& runtime, const std::wstring& user_data, EnvironmentCompleted* handler);

}  // namespace sp::webview2
