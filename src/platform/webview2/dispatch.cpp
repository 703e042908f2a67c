// The UI thread's one queue: other threads post a heap-allocated function
// to a message-only window; timers run on the same loop.
#include <windows.h>

#include <map>
#include <memory>
#include <thread>

#include "platform/webview2/shell_state.hpp"
#include "platform/win32/text.hpp"

namespace sp::shell {

namespace {

constexpr UINT WM_DISPATCH = WM_APP + 1;

LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DISPATCH) {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        (*work)();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// Timers on the UI thread's own queue, by id.
std::map<UINT_PTR, std::function<void()>>& timers() {
    static auto& table = *new std::map<UINT_PTR, std::function<void()>>;  // UI thread; never destroyed
    return table;
}

void CALLBACK timer_fired(HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    auto node = timers().extract(id);
    if (!node.empty()) node.mapped()();
}

}  // namespace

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
    win32::ShellState& shell = win32::shell_state();
    if (std::this_thread::get_id() == shell.ui_thread && shell.dispatch.load() != nullptr) {
        work();
        return true;
    }
    return win32::post_later(std::move(work));
}

namespace win32 {

bool start_dispatch(HINSTANCE instance) {
    // Named after the program, so two programs on this shell never share one.
    static const std::wstring class_name = os::wide(identity().identifier + ".dispatch");
    static const bool registered = [instance] {
        WNDCLASSEXW dispatch_class{};
        dispatch_class.cbSize = sizeof dispatch_class;
        dispatch_class.lpfnWndProc = dispatch_proc;
        dispatch_class.hInstance = instance;
        dispatch_class.lpszClassName = class_name.c_str();
        return ::RegisterClassExW(&dispatch_class) != 0;
    }();
    if (!registered) return false;
    shell_state().dispatch =
        ::CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    return shell_state().dispatch.load() != nullptr;
}

void end_dispatch() {
    HWND dispatch = shell_state().dispatch.exchange(nullptr);
    // What is still queued when the loop ends is freed unrun.
    MSG msg;
    while (::PeekMessageW(&msg, dispatch, WM_DISPATCH, WM_DISPATCH, PM_REMOVE))
        delete reinterpret_cast<std::function<void()>*>(msg.lParam);
    ::DestroyWindow(dispatch);
}

void run_after(std::chrono::milliseconds delay, std::function<void()> work) {
    UINT_PTR id = ::SetTimer(nullptr, 0, static_cast<UINT>(delay.count()), timer_fired);
    if (id != 0) timers()[id] = std::move(work);
}

}  // namespace win32

}  // namespace sp::shell
