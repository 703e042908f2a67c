// The shell on Win32: the run loop, the program's messages to the user,
// what it opens outside and puts on the clipboard. The window, its menu,
// keys and web view live in files of their own.
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/shell_common.hpp"
#include "platform/webview2/shell_state.hpp"
#include "platform/shell_texts.hpp"
#include "platform/win32/com_ptr.hpp"
#include "platform/win32/text.hpp"

namespace sp::shell {

namespace win32 {

ShellState& shell_state() {
    // Never destroyed: workers reach it until the process has ended.
    static ShellState& state = *new ShellState;
    return state;
}

std::wstring message_title() { return os::wide(identity().name); }

bool is_built_in(std::string_view uri) {
    const std::string& origin = shell_state().asset_origin;
    return !origin.empty() && uri.starts_with(origin);
}

void open_now(const std::string& uri) {
    ::ShellExecuteW(nullptr, L"open", os::wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The exit path (the engine stopped, the log's last lines written), once.
void send_exit_event() {
    ShellState& shell = shell_state();
    if (shell.exit_sent) return;
    shell.exit_sent = true;
    if (shell.on_run_event) shell.on_run_event(RunEvent::Exit);
}

}  // namespace win32

using namespace win32;
using os::narrow;
using os::wide;

// Windows changes nothing of the environment, and the job ends the engine
// with the process.
void prepare_process() {}

namespace {

// Taken before any window: the taskbar groups and pins the launcher by this
// name (its shortcut carries the same), and the web view's policies are
// looked up by it. An update or a crash that ends the launcher brings it
// back (a crash only once the user agrees); one the user closes stays
// closed, as its window takes the registration back.
void take_app_identity(const AppConfig& config) {
    ShellState& shell = shell_state();
    shell.app_id = wide(config.identifier);
    ::SetCurrentProcessExplicitAppUserModelID(shell.app_id.c_str());
    shell.restart_registered = SUCCEEDED(::RegisterApplicationRestart(RESTART_ARGUMENT, 0));
}

}  // namespace

std::string built_in_origin(const AppConfig& config) { return "https://" + config.asset_host + ".localhost/"; }

int run(const AppConfig& config, std::function<os::Result<void>()> setup, std::function<void(RunEvent)> on_run_event) {
    ShellState& shell = shell_state();
    shell.config = &config;
    shell.on_run_event = on_run_event;
    shell.exit_sent = false;
    shell.asset_origin = built_in_origin(config);
    shell.ui_thread = std::this_thread::get_id();
    keep_identity(config);
    take_app_identity(config);
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // Sharp text at any scale: sizes stay logical, the system no longer
    // stretches a 96-dpi bitmap. The older call where the newer is missing.
    if (!::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) &&
        ::GetLastError() != ERROR_ACCESS_DENIED)  // already set, by a manifest or an earlier run
        ::SetProcessDPIAware();
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        fatal("building the application failed: COM");
    if (!start_windows(config, instance)) fatal("building the application failed: window class");
    if (!start_dispatch(instance)) fatal("building the application failed: message window");

    if (auto done = setup(); !done) fatal(done.error().text);

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (translate_accelerator(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    shell.windows.end_all();
    end_dispatch();
    send_exit_event();
    shell.on_run_event = nullptr;
    shell.config = nullptr;  // the caller's, which may end with the run
    return 0;
}

std::string web_view_description() {
    return shell_state().runtime.empty() ? std::string("none") : shell_state().runtime;
}

WindowHandle find_window(std::string_view label) {
    auto state = find_state(label);
    return state ? make_window_handle(state->page) : nullptr;
}

std::optional<std::string> shown_address(std::string_view label) {
    auto state = find_state(label);
    return state && state->page ? page_shown_address(*state->page) : std::nullopt;
}

// MessageBoxW names its buttons in the system's language; OK stands for
// `accept`. Its own loop hands a quit on to the program's loop.
void confirm(std::string_view label, const std::string& text, const std::string&, std::function<void()> accepted) {
    auto state = find_state(label);
    std::wstring body = wide(text), title = wide(identity().name);
    if (::MessageBoxW(state ? state->hwnd : nullptr, body.c_str(), title.c_str(),
                      MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON1) == IDOK && accepted)
        accepted();
}

void tell(std::string_view label, const std::string& text) {
    auto state = find_state(label);
    std::wstring body = wide(text), title = wide(identity().name);
    ::MessageBoxW(state ? state->hwnd : nullptr, body.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
}

// The system's folder picker (the file dialog choosing folders); its own
// loop, like MessageBoxW's, hands a quit on.
void choose_folder(std::string_view label, const std::string& title, const std::string& accept, FolderChosen chosen) {
    if (auto answer = take_folder_answer()) return chosen(std::move(*answer));
    auto state = find_state(label);
    std::optional<std::string> folder;
    os::Com<IFileOpenDialog> dialog;
    if (SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                     reinterpret_cast<void**>(dialog.put())))) {
        FILEOPENDIALOGOPTIONS options = 0;
        (void)dialog.get()->GetOptions(&options);
        (void)dialog.get()->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
        (void)dialog.get()->SetTitle(wide(title).c_str());
        (void)dialog.get()->SetOkButtonLabel(wide(accept).c_str());
        os::Com<IShellItem> item;
        PWSTR path = nullptr;
        if (SUCCEEDED(dialog.get()->Show(state ? state->hwnd : nullptr)) && SUCCEEDED(dialog.get()->GetResult(item.put())) &&
            SUCCEEDED(item.get()->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
            folder = os::narrow(path);
            ::CoTaskMemFree(path);
        }
    }
    chosen(std::move(folder));
}

// ShellExecuteW takes no environment of its own.
void set_outside_environment(EnvironmentValues) {}

namespace {

// The shell may take its time (a browser starting); the UI thread never
// waits. Its outcome comes back to the UI thread.
void open_later(const std::string& uri, OutsideDone done) {
    auto report = [uri](OutsideDone done, std::optional<std::string> failure) {
        (void)post_to_ui([uri, done = std::move(done), failure = std::move(failure)] {
            outside_open_ended(uri, failure, done);
        });
    };
    try {
        std::thread([uri, done, report] {
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            const auto result = reinterpret_cast<INT_PTR>(
                ::ShellExecuteW(nullptr, L"open", os::wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
            // ShellExecute's own codes are below 33; the system's text names them.
            std::optional<std::string> failure;
            if (result <= 32) failure = os::error_text(result == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : static_cast<int>(::GetLastError()));
            ::CoUninitialize();
            report(done, std::move(failure));
        }).detach();
    } catch (const std::system_error&) {
        report(std::move(done), std::string("no thread to open it"));
    }
}

}  // namespace

void open_outside(const std::string& uri, OutsideDone done) {
    if (may_open_with_desktop(uri)) open_later(uri, std::move(done));
}

void open_path(const std::filesystem::path& folder, OutsideDone done) { open_later(narrow(folder.native()), std::move(done)); }

namespace {

void put_on_clipboard(const std::string& text) {
    // The clipboard needs an owner window: without one, SetClipboardData fails.
    auto windows = shell_state().windows.all();
    if (windows.empty() || !::OpenClipboard(windows.front()->hwnd)) return;
    // Text on the Windows clipboard ends its lines with CR LF.
    std::wstring lines;
    for (wchar_t c : wide(text)) {
        if (c == L'\n') lines += L'\r';
        lines += c;
    }
    const std::size_t bytes = (lines.size() + 1) * sizeof(wchar_t);
    if (::EmptyClipboard())
        if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
            bool taken = false;
            if (void* data = ::GlobalLock(memory)) {
                std::memcpy(data, lines.c_str(), bytes);
                ::GlobalUnlock(memory);
                // The clipboard owns the memory once it took it.
                taken = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
            }
            if (!taken) ::GlobalFree(memory);
        }
    ::CloseClipboard();
}

}  // namespace

bool copy_text(std::string text) {
    return post_to_ui([text = std::move(text)] { put_on_clipboard(text); });
}

void quit() {
    post_to_ui([] {
        for (const auto& state : shell_state().windows.all()) ::DestroyWindow(state->hwnd);
        ::PostQuitMessage(0);
    });
}

void fatal(std::string_view message) {
    before_fatal_exit(message);
    // A GUI program has no console: the user reads it in a message box.
    std::wstring text = wide(std::string(texts::FATAL_LEAD) + std::string(message));
    std::wstring title = message_title();
    ::MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    ::ExitProcess(1);
}

}  // namespace sp::shell
