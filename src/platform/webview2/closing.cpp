// Closing a window leaves its page first, as a browser does: the page's
// beforeunload may ask (the shell's own question), its pagehide and unload
// run (a goodbye beacon to the engine, still running), and the window goes
// once a blank page has taken the page's place. Staying calls the close off;
// a page that does not answer within 2 s does not hold the window; the end
// of the session asks nothing.
#include <windows.h>

#include <chrono>

#include "platform/webview2/shell_state.hpp"

namespace sp::shell::win32 {

namespace {

constexpr std::chrono::milliseconds CLOSE_ANSWER_LIMIT{2000};

}  // namespace

bool leave_before_close(const std::shared_ptr<WindowState>& state) {
    if (state->may_close || shell_state().session_ending || !state->view) return false;
    if (state->leaving) return true;  // under way: the page's answer closes it
    state->leaving = true;
    const std::uint64_t ask = ++state->close_asks;
    state->close_ask = ask;
    if (FAILED(state->view->Navigate(L"about:blank"))) return false;
    std::weak_ptr<WindowState> weak = state;
    run_after(CLOSE_ANSWER_LIMIT, [weak, ask] {
        if (auto s = weak.lock(); s && s->alive && s->leaving && s->close_ask == ask && !s->page_asking) close_now(*s);
    });
    return true;
}

void close_now(WindowState& state) {
    state.may_close = true;
    if (::IsWindow(state.hwnd)) ::DestroyWindow(state.hwnd);
}

void stay_after_close(WindowState& state) {
    state.leaving = false;
    state.close_ask = 0;
}

}  // namespace sp::shell::win32
