// The shell on Win32: windows, menu and the message loop. The UI thread
// runs one loop; other threads reach it by posting a heap-allocated function
// to a message-only window. The web view lives in web_view.cpp.
#include <windows.h>
#include <dwmapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/accelerator.hpp"
#include "platform/shell_testing.hpp"
#include "platform/shell_common.hpp"
#include "platform/win32/shell_state.hpp"
#include "platform/win32/shell_testing.hpp"
#include "platform/win32/text.hpp"

namespace sp::shell {

namespace win32 {

ShellState& shell_state() {
    static ShellState state;
    return state;
}

std::wstring message_title() { return os::wide(identity().name); }

bool is_built_in(std::string_view uri) {
    const std::string& origin = shell_state().asset_origin;
    return !origin.empty() && uri.starts_with(origin);
}

void open_now(const std::string& uri) {
    if (auto& opener = shell_state().opener) {
        opener(uri);
        return;
    }
    ::ShellExecuteW(nullptr, L"open", os::wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace win32

using namespace win32;
using os::narrow;
using os::wide;

namespace {

constexpr UINT WM_DISPATCH = WM_APP + 1;

// Standard menu items from FIRST_STANDARD_ID in StandardItem's order; the
// launcher's own items follow from FIRST_EXTRA_ID.
enum : UINT { FIRST_STANDARD_ID = 100, FIRST_EXTRA_ID = 1000 };

UINT command_id(StandardItem item) { return FIRST_STANDARD_ID + static_cast<UINT>(item); }

// Window classes named after the program, so two programs on this shell
// never share one.
std::wstring window_class() { return wide(identity().identifier + ".window"); }
std::wstring dispatch_class() { return wide(identity().identifier + ".dispatch"); }

}  // namespace

// ---- Work from other threads ------------------------------------------------

bool win32::post_later(std::function<void()> work) {
    HWND target = shell_state().dispatch.load();
    if (target == nullptr) return false;
    auto* heap = new std::function<void()>(std::move(work));
    if (!::PostMessageW(target, WM_DISPATCH, 0, reinterpret_cast<LPARAM>(heap))) {
        delete heap;
        return false;
    }
    return true;
}

bool post_to_ui(std::function<void()> work) {
    ShellState& shell = shell_state();
    if (std::this_thread::get_id() == shell.ui_thread && shell.dispatch.load() != nullptr) {
        work();
        return true;
    }
    return post_later(std::move(work));
}

namespace {

// What is still queued when the loop ends is freed unrun.
void free_queued_work(HWND target) {
    MSG msg;
    while (::PeekMessageW(&msg, target, WM_DISPATCH, WM_DISPATCH, PM_REMOVE))
        delete reinterpret_cast<std::function<void()>*>(msg.lParam);
}

LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DISPATCH) {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        (*work)();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

std::shared_ptr<WindowState> find_state(std::string_view label) { return shell_state().windows.find(label); }

std::shared_ptr<WindowState> state_of(HWND hwnd) {
    return shell_state().windows.find_if([hwnd](const WindowState& state) { return state.hwnd == hwnd; });
}

// ---- Window and menu ---------------------------------------------------------

// The client size in physical pixels for a size in logical pixels.
SIZE frame_for(HWND hwnd, int width, int height) {
    UINT dpi = hwnd ? ::GetDpiForWindow(hwnd) : ::GetDpiForSystem();
    RECT rect{0, 0, ::MulDiv(width, dpi, 96), ::MulDiv(height, dpi, 96)};
    ::AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, TRUE, 0, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

void remember_place(WindowState& state) {
    if (::IsIconic(state.hwnd) || ::IsZoomed(state.hwnd)) return;
    RECT outer{}, inner{};
    if (!::GetWindowRect(state.hwnd, &outer) || !::GetClientRect(state.hwnd, &inner)) return;
    const UINT dpi = ::GetDpiForWindow(state.hwnd);
    state.place = {outer.left, outer.top, ::MulDiv(inner.right, 96, dpi), ::MulDiv(inner.bottom, 96, dpi), false};
}

// The place goes out once, when the window is destroyed.
void report_place(WindowState& state) {
    state.place.maximized = ::IsZoomed(state.hwnd) != FALSE;
    if (auto report = std::exchange(state.place_left, nullptr); report && state.place.width > 0) report(state.place);
}

// The monitors' work areas now.
std::vector<ScreenArea> screen_areas() {
    std::vector<ScreenArea> areas;
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            MONITORINFO info{};
            info.cbSize = sizeof info;
            if (::GetMonitorInfoW(monitor, &info)) {
                const RECT& work = info.rcWork;
                reinterpret_cast<std::vector<ScreenArea>*>(data)->push_back(
                    {work.left, work.top, work.right - work.left, work.bottom - work.top});
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&areas));
    return areas;
}

// Puts the window where it was left, sized for the scale of the monitor it
// lands on, or centred on its monitor at its first size; how to show it.
int place_window(HWND hwnd, const WindowSettings& settings) {
    if (settings.place && place_reachable(*settings.place, screen_areas())) {
        const WindowPlace& place = *settings.place;
        // Moved first: the window takes that monitor's scale, then its size.
        ::SetWindowPos(hwnd, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        SIZE frame = frame_for(hwnd, std::max(place.width, settings.min_width),
                               std::max(place.height, settings.min_height));
        ::SetWindowPos(hwnd, nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return place.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    }
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info);
    // The frame was sized for the system's scale; the monitor may have another.
    SIZE frame = frame_for(hwnd, settings.width, settings.height);
    const RECT& work = info.rcWork;
    ::SetWindowPos(hwnd, nullptr, work.left + std::max(0L, (work.right - work.left - frame.cx) / 2),
                   work.top + std::max(0L, (work.bottom - work.top - frame.cy) / 2), frame.cx, frame.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    return SW_SHOWNORMAL;
}

void send_keys(std::initializer_list<WORD> keys) {
    std::vector<INPUT> inputs;
    auto press = [&inputs](WORD key, DWORD flags) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.dwFlags = flags;
        inputs.push_back(input);
    };
    for (WORD key : keys) press(key, 0);
    for (auto key = keys.end(); key != keys.begin();) press(*--key, KEYEVENTF_KEYUP);
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The standard editing items act on the focused page the way its own keys do.
void edit_page(WindowState& state, WORD key) {
    focus_web_view(state);
    send_keys({VK_CONTROL, key});
}

void carry_out(StandardItem item, WindowState& state) {
    switch (item) {
        case StandardItem::Close: ::PostMessageW(state.hwnd, WM_CLOSE, 0, 0); break;
        case StandardItem::Exit: quit(); break;
        case StandardItem::Undo: edit_page(state, 'Z'); break;
        case StandardItem::Redo: edit_page(state, 'Y'); break;
        case StandardItem::Cut: edit_page(state, 'X'); break;
        case StandardItem::Copy: edit_page(state, 'C'); break;
        case StandardItem::Paste: edit_page(state, 'V'); break;
        case StandardItem::SelectAll: edit_page(state, 'A'); break;
        case StandardItem::Minimize: ::ShowWindow(state.hwnd, SW_MINIMIZE); break;
        case StandardItem::Maximize: ::ShowWindow(state.hwnd, SW_MAXIMIZE); break;
        case StandardItem::About: {
            const AppConfig* config = shell_state().config;
            const std::string name = identity().name;
            std::wstring text = wide(name + "\n" + (config ? config->version : std::string()));
            std::wstring title = L"About " + wide(name);
            ::MessageBoxW(state.hwnd, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
            break;
        }
    }
}

void on_command(WindowState& state, UINT id) {
    const ShellState& shell = shell_state();
    if (id >= FIRST_STANDARD_ID && id <= command_id(StandardItem::About))
        carry_out(static_cast<StandardItem>(id - FIRST_STANDARD_ID), state);
    else if (id >= FIRST_EXTRA_ID && id - FIRST_EXTRA_ID < shell.extra_ids.size())
        menu_item_chosen(shell.extra_ids[id - FIRST_EXTRA_ID]);
}

// Whether the user chose dark for apps in the system's colour settings.
bool system_uses_dark_apps() {
    DWORD light = 1, size = sizeof light;
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
        return false;
    return light == 0;
}

// The title bar follows the system's choice above our dark page: attribute
// 20 since Windows 10 20H1, 19 before it; a system without either keeps
// its light one.
void follow_system_theme(WindowState& state) {
    constexpr DWORD USE_IMMERSIVE_DARK_MODE = 20, USE_IMMERSIVE_DARK_MODE_BEFORE_20H1 = 19;
    const BOOL dark = system_uses_dark_apps();
    if (FAILED(::DwmSetWindowAttribute(state.hwnd, USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark)))
        ::DwmSetWindowAttribute(state.hwnd, USE_IMMERSIVE_DARK_MODE_BEFORE_20H1, &dark, sizeof dark);
    state.dark_title_bar = dark != FALSE;
}

// The exit path (the engine stopped, the log's last lines written), once.
void send_exit_event() {
    ShellState& shell = shell_state();
    if (shell.exit_sent) return;
    shell.exit_sent = true;
    if (shell.on_run_event) shell.on_run_event(RunEvent::Exit);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto state = state_of(hwnd);
    switch (message) {
        case WM_SETTINGCHANGE:
            if (state && lparam != 0 && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet")
                follow_system_theme(*state);
            break;
        // Nothing here is unsaved: logoff, shutdown and the Restart Manager
        // may always go on.
        case WM_QUERYENDSESSION:
            return TRUE;
        // The process may be ended as soon as this returns, so the exit path
        // runs before it does; the loop then ends as after a close.
        case WM_ENDSESSION:
            if (wparam) {
                send_exit_event();
                ::PostQuitMessage(0);
            }
            return 0;
        case WM_GETMINMAXINFO:
            if (state) {
                const AppConfig& config = *shell_state().config;
                for (const auto& settings : config.windows) {
                    if (settings.label != state->label) continue;
                    SIZE least = frame_for(hwnd, settings.min_width, settings.min_height);
                    auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                    info->ptMinTrackSize = {least.cx, least.cy};
                }
            }
            return 0;
        case WM_SIZE: {
            if (!state) return 0;
            const bool minimized = wparam == SIZE_MINIMIZED;
            show_web_view(*state, !minimized);
            if (!minimized) fit_to_window(*state);
            // Restored from the task bar: activation came while the web view
            // was hidden and could not take the keyboard.
            if (state->minimized && !minimized && ::GetActiveWindow() == hwnd) focus_web_view(*state);
            state->minimized = minimized;
            remember_place(*state);
            return 0;
        }
        case WM_MOVE:
        case WM_MOVING:
            if (state) web_view_moved(*state);
            if (state && message == WM_MOVE) remember_place(*state);
            break;
        // Typing goes to the page again after Alt+Tab, a task-bar click or a
        // restore, not only after a click into it.
        case WM_SETFOCUS:
            if (state) focus_web_view(*state);
            return 0;
        case WM_ACTIVATE:
            // Still minimised (a task-bar click), the hidden web view cannot
            // take the keyboard yet; the restore gives it. Without a web view
            // yet the window itself takes it, as the default does.
            if (state && LOWORD(wparam) != WA_INACTIVE) {
                if (HIWORD(wparam) == 0 && focus_web_view(*state)) return 0;
                break;
            }
            // Alt pressed here and released elsewhere (Alt+Tab) is no Alt
            // alone: its release after coming back opens no menu.
            if (state) state->alt_alone = false;
            break;
        case WM_DPICHANGED: {
            auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_COMMAND:
            if (state && HIWORD(wparam) <= 1) on_command(*state, LOWORD(wparam));
            return 0;
        case WM_DESTROY: {
            if (!state) return 0;
            report_place(*state);
            state->alive = false;
            state->page->open = false;
            end_web_view(*state);
            // Closing the only window ends the loop.
            if (shell_state().windows.remove(state.get())) ::PostQuitMessage(0);
            return 0;
        }
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// A label's accelerator for the menu's table, shown after a tab: letters,
// digits and function keys; anything else goes without.
std::optional<ACCEL> accelerator_for(const MenuItem& entry, UINT id, std::string& label) {
    auto parsed = parse_accelerator(entry.accelerator);
    WORD key = 0;
    if (parsed && parsed->key.size() == 1 && std::isalnum(static_cast<unsigned char>(parsed->key[0])))
        key = static_cast<WORD>(parsed->key[0]);
    else if (parsed && parsed->key.size() >= 2 && parsed->key[0] == 'F')
        if (int n = std::atoi(parsed->key.c_str() + 1); n >= 1 && n <= 24) key = static_cast<WORD>(VK_F1 + n - 1);
    if (key == 0 || parsed->super) return std::nullopt;
    BYTE flags = FVIRTKEY | (parsed->control ? FCONTROL : 0) | (parsed->shift ? FSHIFT : 0) | (parsed->alt ? FALT : 0);
    label += "\t" + std::string(parsed->control ? "Ctrl+" : "") + (parsed->shift ? "Shift+" : "") +
             (parsed->alt ? "Alt+" : "") + parsed->key;
    return ACCEL{flags, key, static_cast<WORD>(id)};
}

HMENU build_menu_bar(std::vector<ACCEL>& accelerators) {
    ShellState& shell = shell_state();
    HMENU bar = ::CreateMenu();
    shell.extra_ids.clear();
    for (const Submenu& submenu : menu_bar()) {
        HMENU menu = ::CreatePopupMenu();
        ::AppendMenuW(bar, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(menu), wide(submenu.title).c_str());
        for (const MenuItem& entry : submenu.items) {
            if (entry.id.empty()) {
                ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            UINT id;
            if (auto standard = standard_item(entry.id)) {
                id = command_id(*standard);
            } else {
                id = FIRST_EXTRA_ID + static_cast<UINT>(shell.extra_ids.size());
                shell.extra_ids.push_back(entry.id);
            }
            std::string label = entry.label;
            if (auto accelerator = accelerator_for(entry, id, label)) accelerators.push_back(*accelerator);
            ::AppendMenuW(menu, MF_STRING, id, wide(label).c_str());
        }
    }
    return bar;
}

// The compiled-in RGBA image as an icon (Windows wants BGRA rows).
HICON make_icon(const AppConfig& config) {
    int size = config.window_icon_size;
    if (size <= 0 || config.window_icon_rgba.size() != static_cast<std::size_t>(size * size * 4)) return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;  // top-down
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                       nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (color == nullptr) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    const auto* in = reinterpret_cast<const std::uint8_t*>(config.window_icon_rgba.data());
    for (int i = 0; i < size * size; ++i) {
        out[i * 4 + 0] = in[i * 4 + 2];
        out[i * 4 + 1] = in[i * 4 + 1];
        out[i * 4 + 2] = in[i * 4 + 0];
        out[i * 4 + 3] = in[i * 4 + 3];
    }
    HBITMAP mask = ::CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, color};
    HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(mask);
    ::DeleteObject(color);
    return icon;
}

}  // namespace

// Windows changes nothing of the environment, and the job ends the engine
// with the process.
void prepare_process() {}

int run(const AppConfig& config, std::function<std::optional<std::string>()> setup,
        std::function<void(RunEvent)> on_run_event) {
    ShellState& shell = shell_state();
    shell.config = &config;
    shell.on_run_event = on_run_event;
    shell.exit_sent = false;
    shell.asset_origin = "https://" + config.asset_host + ".localhost/";
    shell.ui_thread = std::this_thread::get_id();
    keep_identity(config);
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // Sharp text at any scale: sizes stay logical, the system no longer
    // stretches a 96-dpi bitmap. The older call where the newer is missing.
    if (!::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) &&
        ::GetLastError() != ERROR_ACCESS_DENIED)  // already set, by a manifest or an earlier run
        ::SetProcessDPIAware();
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        fatal("building the application failed: COM");

    static const std::wstring window_class_name = window_class();
    static const std::wstring dispatch_class_name = dispatch_class();
    static bool registered = false;
    if (!registered) {
        shell.icon = make_icon(config);
        Rgba color = config.windows.empty() ? Rgba{0, 0, 0, 255} : config.windows[0].background;
        shell.background = ::CreateSolidBrush(RGB(color.red, color.green, color.blue));
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = window_proc;
        window_class.hInstance = instance;
        window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        window_class.hbrBackground = shell.background;
        window_class.hIcon = shell.icon;
        window_class.hIconSm = shell.icon;
        window_class.lpszClassName = window_class_name.c_str();
        WNDCLASSEXW dispatch_class{};
        dispatch_class.cbSize = sizeof dispatch_class;
        dispatch_class.lpfnWndProc = dispatch_proc;
        dispatch_class.hInstance = instance;
        dispatch_class.lpszClassName = dispatch_class_name.c_str();
        if (!::RegisterClassExW(&window_class) || !::RegisterClassExW(&dispatch_class))
            fatal("building the application failed: window class");
        registered = true;
    }
    shell.dispatch = ::CreateWindowExW(0, dispatch_class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                                       nullptr);
    if (shell.dispatch.load() == nullptr) fatal("building the application failed: message window");

    if (on_run_event) on_run_event(RunEvent::Ready);
    if (auto error = setup()) fatal(*error);

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        HWND top = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (top && shell.accelerators && ::TranslateAcceleratorW(top, shell.accelerators, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    shell.windows.end_all();
    HWND dispatch = shell.dispatch.exchange(nullptr);
    free_queued_work(dispatch);
    ::DestroyWindow(dispatch);
    send_exit_event();
    shell.on_run_event = nullptr;
    shell.config = nullptr;  // the caller's, which may end with the run
    return 0;
}

std::variant<WindowHandle, std::string> create_window(const WindowSettings& settings, NavigationHook hook,
                                                      NewWindowHook new_window, PageTroubleHook trouble) {
    ShellState& shell = shell_state();
    auto state = std::make_shared<WindowState>();
    state->label = settings.label;
    state->hook = std::move(hook);
    state->new_window = std::move(new_window);
    state->start_url = shell.asset_origin + settings.start_page;
    state->page = make_page(state, std::move(trouble));
    state->zoom_hotkeys = settings.zoom_hotkeys;
    state->background = settings.background;

    std::vector<ACCEL> accelerators;
    HMENU menu = build_menu_bar(accelerators);
    if (shell.accelerators) ::DestroyAcceleratorTable(shell.accelerators);
    shell.accelerator_keys = accelerators;
    shell.accelerators = accelerators.empty()
                             ? nullptr
                             : ::CreateAcceleratorTableW(accelerators.data(), static_cast<int>(accelerators.size()));
    SIZE frame = frame_for(nullptr, settings.width, settings.height);
    shell.windows.add(state);
    HWND hwnd = ::CreateWindowExW(0, window_class().c_str(), wide(settings.title).c_str(), WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, frame.cx, frame.cy, nullptr, menu,
                                  ::GetModuleHandleW(nullptr), nullptr);
    if (hwnd == nullptr) {
        shell.windows.remove(state.get());
        return std::string("cannot create the window");
    }
    state->hwnd = hwnd;
    const int show = place_window(hwnd, settings);
    remember_place(*state);
    state->place_left = settings.place_left;
    follow_system_theme(*state);
    ::ShowWindow(hwnd, show);
    ::UpdateWindow(hwnd);
    if (shell.with_web_view)
        if (auto error = start_web_view(state)) return *error;
    return make_window_handle(state->page);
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

// ShellExecuteW takes no environment of its own.
void set_outside_environment(EnvironmentValues) {}

void open_outside(const std::string& uri) {
    if (shell_state().opener) {
        open_now(uri);
        return;
    }
    // The shell may take its time (a browser starting); the UI thread never waits.
    try {
        std::thread([uri] {
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            open_now(uri);
            ::CoUninitialize();
        }).detach();
    } catch (const std::system_error&) {
        // No thread: nothing opens, as with any other failure to open.
    }
}

void open_folder(const std::filesystem::path& folder) { open_outside(narrow(folder.native())); }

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
    std::wstring text = wide(message);
    std::wstring title = message_title();
    ::MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    ::ExitProcess(1);
}

namespace testing {

std::optional<std::string> evaluate_with_result(std::string_view label, const std::string& script) {
    auto state = find_state(label);
    if (!state) return std::nullopt;
    return ask_ui([state, script](const Answer& answer) { evaluate(*state, script, answer); });
}

void close_window(std::string_view label) {
    if (auto state = find_state(label))
        post_to_ui([state] { ::PostMessageW(state->hwnd, WM_CLOSE, 0, 0); });
}

void windows_without_web_view() { shell_state().with_web_view = false; }

void open_outside_with(std::function<void(const std::string&)> opener) {
    shell_state().opener = std::move(opener);
}

void* native_window(std::string_view label) {
    auto state = find_state(label);
    return state ? state->hwnd : nullptr;
}

bool run_on_ui_thread(std::function<void()> work) { return post_to_ui(std::move(work)); }

std::optional<bool> dark_title_bar(std::string_view label) {
    auto state = find_state(label);
    if (!state) return std::nullopt;
    auto answer = ask_ui([state](const Answer& answer) { answer(state->dark_title_bar ? "dark" : "light"); });
    if (!answer) return std::nullopt;
    return *answer == "dark";
}

std::optional<unsigned long> browser_process_id(std::string_view label) {
    auto state = find_state(label);
    if (!state) return std::nullopt;
    auto answer = ask_ui([state](const Answer& answer) {
        UINT32 pid = 0;
        if (state->view && SUCCEEDED(state->view->get_BrowserProcessId(&pid)) && pid != 0)
            return answer(std::to_string(pid));
        answer(std::nullopt);
    });
    if (!answer) return std::nullopt;
    return std::stoul(*answer);
}

std::optional<std::string> web_view_background(std::string_view label) {
    auto state = find_state(label);
    if (!state) return std::nullopt;
    return ask_ui([state](const Answer& answer) { answer(win32::web_view_background(*state)); });
}

void navigate_host(std::string_view label, const std::string& uri) {
    if (auto state = find_state(label))
        post_to_ui([state, uri] {
            if (state->view) state->view->Navigate(wide(uri).c_str());
        });
}

}  // namespace testing

}  // namespace sp::shell
