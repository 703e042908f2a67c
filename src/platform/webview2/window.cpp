// The main window: its frame and place on the screens, the system's colour
// choice, and the messages it gets.
#include <windows.h>
#include <dwmapi.h>

#include <algorithm>
#include <utility>

#include "platform/webview2/shell_state.hpp"
#include "platform/shell_texts.hpp"
#include "platform/win32/text.hpp"

namespace sp::shell {

namespace win32 {

std::shared_ptr<WindowState> find_state(std::string_view label) { return shell_state().windows.find(label); }

namespace {

std::shared_ptr<WindowState> state_of(HWND hwnd) {
    return shell_state().windows.find_if([hwnd](const WindowState& state) { return state.hwnd == hwnd; });
}

// The client size in physical pixels for a size in logical pixels.
SIZE frame_for(HWND hwnd, int width, int height) {
    UINT dpi = hwnd ? ::GetDpiForWindow(hwnd) : ::GetDpiForSystem();
    RECT rect{0, 0, ::MulDiv(width, dpi, 96), ::MulDiv(height, dpi, 96)};
    ::AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, TRUE, 0, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

void remember_place(WindowState& state) {
    if (::IsIconic(state.hwnd) || ::IsZoomed(state.hwnd) || state.full_screen) return;
    RECT outer{}, inner{};
    if (!::GetWindowRect(state.hwnd, &outer) || !::GetClientRect(state.hwnd, &inner)) return;
    const UINT dpi = ::GetDpiForWindow(state.hwnd);
    state.place = {outer.left, outer.top, ::MulDiv(inner.right, 96, dpi), ::MulDiv(inner.bottom, 96, dpi), false};
}

// The place goes out once, when the window is destroyed or the session ends.
void report_place(WindowState& state) {
    state.place.maximized = state.full_screen ? state.full_screen->placement.showCmd == SW_SHOWMAXIMIZED
                                              : ::IsZoomed(state.hwnd) != FALSE;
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
                auto& areas = *reinterpret_cast<std::vector<ScreenArea>*>(data);
                const ScreenArea area{work.left, work.top, work.right - work.left, work.bottom - work.top};
                if (info.dwFlags & MONITORINFOF_PRIMARY) areas.insert(areas.begin(), area);
                else areas.push_back(area);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&areas));
    return areas;
}

// Puts the window where it was left, sized for the scale of the monitor it
// lands on, or where the system put it (CW_USEDEFAULT) at its first size;
// how to show it.
int place_window(HWND hwnd, const WindowSettings& settings) {
    const std::vector<ScreenArea> screens = screen_areas();
    if (settings.place && place_reachable(*settings.place, screens)) {
        const WindowPlace& place = *settings.place;
        // Moved first: the window takes that monitor's scale, then its size.
        ::SetWindowPos(hwnd, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        SIZE frame = frame_for(hwnd, std::max(place.width, settings.min_width),
                               std::max(place.height, settings.min_height));
        // No larger than that monitor, and wholly on it (a damaged file).
        const WindowPlace fitted = fit_to_screen({place.x, place.y, frame.cx, frame.cy, false}, screens);
        ::SetWindowPos(hwnd, nullptr, fitted.x, fitted.y, fitted.width, fitted.height, SWP_NOZORDER | SWP_NOACTIVATE);
        return place.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    }
    // The frame was sized for the system's scale; the monitor may have another.
    SIZE frame = frame_for(hwnd, settings.width, settings.height);
    ::SetWindowPos(hwnd, nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return SW_SHOWNORMAL;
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

// One message as the window procedure got it.
struct Message {
    HWND hwnd;
    UINT id;
    WPARAM wparam;
    LPARAM lparam;
};

// Each group's handler answers the messages it carries out, and nothing for
// the rest, which then go on to the default handling.
using Handled = std::optional<LRESULT>;
using WindowRef = const std::shared_ptr<WindowState>&;

// The end of the session. Nothing here is unsaved: logoff, shutdown and the
// Restart Manager may always go on.
Handled on_session(WindowRef state, const Message& m) {
    switch (m.id) {
    case WM_QUERYENDSESSION:
        shell_state().session_ending = true;
        return TRUE;
    // The process may be ended as soon as this returns, so the exit path runs
    // before it does; the loop then ends as after a close.
    case WM_ENDSESSION:
        shell_state().session_ending = m.wparam != 0;
        if (m.wparam) {
            // Nothing after this may run: the place goes now.
            if (state) report_place(*state);
            send_exit_event();
            ::PostQuitMessage(0);
        }
        return 0;
    }
    return std::nullopt;
}

void limit_size(const WindowState& state, const Message& m) {
    for (const auto& settings : shell_state().config->windows) {
        if (settings.label != state.label) continue;
        SIZE least = frame_for(m.hwnd, settings.min_width, settings.min_height);
        reinterpret_cast<MINMAXINFO*>(m.lparam)->ptMinTrackSize = {least.cx, least.cy};
    }
}

void resized(WindowState& state, const Message& m) {
    const bool minimized = m.wparam == SIZE_MINIMIZED;
    show_web_view(state, !minimized);
    if (!minimized) fit_to_window(state);
    // Restored from the task bar: activation came while the web view was
    // hidden and could not take the keyboard.
    if (state.minimized && !minimized && ::GetActiveWindow() == m.hwnd) focus_web_view(state);
    state.minimized = minimized;
    remember_place(state);
}

// Size and place, and the monitor's scale.
Handled on_geometry(WindowRef state, const Message& m) {
    switch (m.id) {
    case WM_GETMINMAXINFO:
        if (state) limit_size(*state, m);
        return 0;
    case WM_SIZE:
        if (state) resized(*state, m);
        return 0;
    case WM_MOVE:
    case WM_MOVING:
        if (state) web_view_moved(*state);
        if (state && m.id == WM_MOVE) remember_place(*state);
        return std::nullopt;
    case WM_DPICHANGED: {
        auto* suggested = reinterpret_cast<const RECT*>(m.lparam);
        ::SetWindowPos(m.hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    }
    return std::nullopt;
}

// Typing goes to the page again after Alt+Tab, a task-bar click or a
// restore, not only after a click into it.
Handled on_focus(WindowRef state, const Message& m) {
    switch (m.id) {
    case WM_SETFOCUS:
        if (state) focus_web_view(*state);
        return 0;
    case WM_ACTIVATE:
        if (!state) return std::nullopt;
        // Still minimised (a task-bar click), the hidden web view cannot
        // take the keyboard yet; the restore gives it. Without a web view
        // yet the window itself takes it, as the default does.
        if (LOWORD(m.wparam) != WA_INACTIVE) {
            if (HIWORD(m.wparam) == 0 && focus_web_view(*state)) return 0;
            return std::nullopt;
        }
        // Alt pressed here and released elsewhere (Alt+Tab) is no Alt alone:
        // its release after coming back opens no menu.
        state->alt_alone = false;
        return std::nullopt;
    }
    return std::nullopt;
}

// The menu bar, its accelerators, and the system's light or dark choice.
Handled on_menu_and_theme(WindowRef state, const Message& m) {
    switch (m.id) {
    case WM_INITMENUPOPUP:
        mark_choices(reinterpret_cast<HMENU>(m.wparam));
        return 0;
    case WM_COMMAND:
        if (state && HIWORD(m.wparam) <= 1) on_command(*state, LOWORD(m.wparam));
        return 0;
    case WM_SETTINGCHANGE:
        if (state && m.lparam != 0 &&
            std::wstring_view(reinterpret_cast<const wchar_t*>(m.lparam)) == L"ImmersiveColorSet")
            follow_system_theme(*state);
        return std::nullopt;
    }
    return std::nullopt;
}

void destroyed(WindowState& state) {
    report_place(state);
    // Closed by the user, not by the end of the session: no restart.
    if (!shell_state().session_ending && shell_state().restart_registered) {
        ::UnregisterApplicationRestart();
        shell_state().restart_registered = false;
    }
    state.alive = false;
    state.page->open = false;
    end_web_view(state);
    // Closing the only window ends the loop.
    if (shell_state().windows.remove(&state)) ::PostQuitMessage(0);
}

// Closing: the page is left first; then the window goes.
Handled on_close(WindowRef state, const Message& m) {
    switch (m.id) {
    case WM_CLOSE:
        if (state && leave_before_close(state)) return 0;
        return std::nullopt;
    case WM_DESTROY:
        if (state) destroyed(*state);
        return 0;
    }
    return std::nullopt;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    const std::shared_ptr<WindowState> state = state_of(hwnd);
    const Message m{hwnd, message, wparam, lparam};
    for (auto* handler : {on_session, on_geometry, on_focus, on_menu_and_theme, on_close})
        if (Handled result = handler(state, m)) return *result;
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

namespace {

const std::wstring& window_class() {
    // Named after the program, so two programs on this shell never share one.
    static const std::wstring name = os::wide(identity().identifier + ".window");
    return name;
}

bool register_window_class(const AppConfig& config, HINSTANCE instance) {
    static const bool registered = [&config, instance] {
        ShellState& shell = shell_state();
        shell.icon = make_icon(config);
        Rgba color = config.windows.empty() ? Rgba{0, 0, 0, 255} : config.windows[0].background;
        shell.background = ::CreateSolidBrush(RGB(color.red, color.green, color.blue));
        WNDCLASSEXW window_class_info{};
        window_class_info.cbSize = sizeof window_class_info;
        window_class_info.lpfnWndProc = window_proc;
        window_class_info.hInstance = instance;
        window_class_info.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        window_class_info.hbrBackground = shell.background;
        window_class_info.hIcon = shell.icon;
        window_class_info.hIconSm = shell.icon;
        window_class_info.lpszClassName = window_class().c_str();
        return ::RegisterClassExW(&window_class_info) != 0;
    }();
    return registered;
}

}  // namespace

bool start_windows(const AppConfig& config, HINSTANCE instance) { return register_window_class(config, instance); }

void fill_screen(WindowState& state, bool full) {
    HWND hwnd = state.hwnd;
    if (full == state.full_screen.has_value()) return;
    if (full) {
        WindowState::FullScreen before{::GetWindowLongW(hwnd, GWL_STYLE), ::GetMenu(hwnd), {}};
        before.placement.length = sizeof before.placement;
        ::GetWindowPlacement(hwnd, &before.placement);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
        state.full_screen = before;
        ::SetMenu(hwnd, nullptr);
        ::SetWindowLongW(hwnd, GWL_STYLE, before.style & ~WS_OVERLAPPEDWINDOW);
        const RECT& screen = monitor.rcMonitor;
        ::SetWindowPos(hwnd, HWND_TOP, screen.left, screen.top, screen.right - screen.left, screen.bottom - screen.top,
                       SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        return;
    }
    const WindowState::FullScreen before = *std::exchange(state.full_screen, std::nullopt);
    ::SetWindowLongW(hwnd, GWL_STYLE, before.style);
    ::SetMenu(hwnd, before.menu);
    ::SetWindowPlacement(hwnd, &before.placement);
    ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

}  // namespace win32

using namespace win32;

os::Result<WindowHandle> create_window(const WindowSettings& settings, NavigationHook hook, NewWindowHook new_window,
                                       PageTroubleHook trouble, PermissionHook permission, DownloadHook download) {
    ShellState& shell = shell_state();
    auto state = std::make_shared<WindowState>();
    state->label = settings.label;
    state->hook = std::move(hook);
    state->new_window = std::move(new_window);
    state->permission = std::move(permission);
    state->download = std::move(download);
    state->start_url = shell.asset_origin + settings.start_page;
    state->page = make_page(state, std::move(trouble));
    state->zoom_hotkeys = settings.zoom_hotkeys;
    state->background = settings.background;

    HMENU menu = build_menu_bar();
    SIZE frame = frame_for(nullptr, settings.width, settings.height);
    shell.windows.add(state);
    HWND hwnd = ::CreateWindowExW(0, window_class().c_str(), os::wide(settings.title).c_str(), WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, frame.cx, frame.cy, nullptr, menu,
                                  ::GetModuleHandleW(nullptr), nullptr);
    if (hwnd == nullptr) {
        shell.windows.remove(state.get());
        return os::Error{0, std::string(texts::CANNOT_CREATE_WINDOW)};
    }
    state->hwnd = hwnd;
    const int show = place_window(hwnd, settings);
    remember_place(*state);
    state->place_left = settings.place_left;
    follow_system_theme(*state);
    ::ShowWindow(hwnd, show);
    ::UpdateWindow(hwnd);
    if (auto started = start_web_view(state); !started) return started.error();
    return make_window_handle(state->page);
}

}  // namespace sp::shell
