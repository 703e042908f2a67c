// The calls only tests and the self-check make, on the Win32 shell.
#include "platform/webview2/testing/shell_testing.hpp"

#include <vector>

#include "platform/shell_testing.hpp"
#include "platform/webview2/shell_state.hpp"
#include "platform/win32/text.hpp"

namespace sp::shell::testing {

using win32::find_state;
using win32::shell_state;
using os::wide;

// The value comes back as JSON text, so a script yielding the string ok answers "ok" with its
// quotes. An unknown label, a window without a web view and a failed script all give nothing.
std::optional<std::string> evaluate_with_result(std::string_view label, const std::string& script) {
    auto state = find_state(label);
    if (!state) return std::nullopt;
    return ask_ui([state, script](const Answer& answer) { evaluate(*state, script, answer); });
}

// WM_CLOSE goes to the window's own procedure, where DestroyWindow would end the window without
// asking. The captured state stays alive until the work has run or is freed.
void close_window(std::string_view label) {
    if (auto state = find_state(label))
        post_to_ui([state] { ::PostMessageW(state->hwnd, WM_CLOSE, 0, 0); });
}

void* native_window(std::string_view label) {
    auto state = find_state(label);
    return state ? state->hwnd : nullptr;
}

void press_keys(std::initializer_list<WORD> keys) {
    // The events are gathered first and sent in one SendInput call, so that no other input falls
    // between them.
    std::vector<INPUT> inputs;
    auto press = [&inputs](WORD key, DWORD flags) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.dwFlags = flags;
        inputs.push_back(input);
    };
    for (WORD key : keys) press(key, 0);
    // The step back comes before the read, as end() lies past the last key: Ctrl, C gives Ctrl
    // down, C down, C up, Ctrl up.
    for (auto key = keys.end(); key != keys.begin();) press(*--key, KEYEVENTF_KEYUP);
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

bool run_on_ui_thread(std::function<void()> work) { return post_to_ui(std::move(work)); }

// The id is set before the loop starts; the registration ends with a closed window.
std::string app_user_model_id() { return os::narrow(shell_state().app_id); }
bool restart_registered() { return shell_state().restart_registered; }

std::optional<bool> dark_title_bar(std::string_view label) {
    auto state = find_state(label);
    if (!state) return std::nullopt;
    // The flag belongs to the UI thread, so it is read there; an answer carries only text, hence
    // the two words.
    auto answer = ask_ui([state](const Answer& answer) { answer(state->dark_title_bar ? "dark" : "light"); });
    if (!answer) return std::nullopt;
    return *answer == "dark";
}

std::optional<unsigned long> browser_process_id(std::string_view label) {
    auto state = find_state(label);
    if (!state) return std::nullopt;
    auto answer = ask_ui([state](const Answer& answer) {
        UINT32 pid = 0;
        // A process id of 0 counts as no browser.
        if (state->view && SUCCEEDED(state->view->get_BrowserProcessId(&pid)) && pid != 0)
            return answer(std::to_string(pid));
        answer(std::nullopt);
    });
    if (!answer) return std::nullopt;
    // Only digits written by to_string get here, so stoul has a number to parse.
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
            // The view is looked up when the work runs, as it may have been closed or replaced
            // since the call; without one the address is dropped, not kept for the next view.
            if (state->view) state->view->Navigate(wide(uri).c_str());
        });
}

// Without the qualifier the name would find this function itself and recurse.
std::string background_text(Rgba color) { return win32::background_text(color); }

}  // namespace sp::shell::testing
