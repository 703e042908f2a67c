// Every key the shell takes for itself: the menu's accelerators in the
// window's loop and in the page (whose keys reach the runtime, not the
// loop), and Alt for the menu bar while the page has the focus.
#include <cctype>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/accelerator.hpp"
#include "platform/webview2/shell_state.hpp"

namespace sp::shell::win32 {

// Letters, digits and function keys; anything else goes without.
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

void use_accelerators(std::vector<ACCEL> accelerators) {
    ShellState& shell = shell_state();
    if (shell.accelerators) ::DestroyAcceleratorTable(shell.accelerators);
    shell.accelerators = accelerators.empty()
                             ? nullptr
                             : ::CreateAcceleratorTableW(accelerators.data(), static_cast<int>(accelerators.size()));
    shell.accelerator_keys = std::move(accelerators);
}

bool translate_accelerator(MSG& msg) {
    const ShellState& shell = shell_state();
    HWND top = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    return top && shell.accelerators && ::TranslateAcceleratorW(top, shell.accelerators, &msg);
}

namespace {

// The menu command a key gives with the modifiers held now, or 0.
UINT accelerator_command(UINT key) {
    auto down = [](int vk) { return (::GetKeyState(vk) & 0x8000) != 0; };
    for (const ACCEL& entry : shell_state().accelerator_keys) {
        if (entry.key == key && down(VK_CONTROL) == ((entry.fVirt & FCONTROL) != 0) &&
            down(VK_SHIFT) == ((entry.fVirt & FSHIFT) != 0) && down(VK_MENU) == ((entry.fVirt & FALT) != 0))
            return entry.cmd;
    }
    return 0;
}

// The runtime keeps Alt from the window while the page has the focus: the
// menu bar's access keys (Alt+letter), Alt alone and Alt+Space (the system
// menu) are handed to the window as the system would. True when taken.
bool handle_alt(WindowState& state, int kind, UINT key) {
    if (kind == webview2::SYSTEM_KEY_DOWN && key == VK_MENU) {
        state.alt_alone = true;
        return false;
    }
    if (kind == webview2::SYSTEM_KEY_UP && key == VK_MENU) {
        bool alone = std::exchange(state.alt_alone, false);
        if (alone) ::PostMessageW(state.hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
        return alone;
    }
    if (kind == webview2::KEY_DOWN || kind == webview2::SYSTEM_KEY_DOWN) state.alt_alone = false;
    if (kind != webview2::SYSTEM_KEY_DOWN || accelerator_command(key) != 0) return false;
    const bool letter = (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9');
    if (!letter && key != VK_SPACE) return false;
    ::PostMessageW(state.hwnd, WM_SYSCOMMAND, SC_KEYMENU, key == VK_SPACE ? ' ' : static_cast<LPARAM>(std::tolower(key)));
    return true;
}

// Alt+Left and Alt+Right, and the keyboard's own keys for them, go back and
// forward in the page's history as in a browser: the browser's own keys are
// off. (The mouse's side buttons the runtime handles itself.)
bool handle_history(WindowState& state, int kind, UINT key) {
    const bool alt_arrow = kind == webview2::SYSTEM_KEY_DOWN && (key == VK_LEFT || key == VK_RIGHT);
    const bool browser_key = kind == webview2::KEY_DOWN && (key == VK_BROWSER_BACK || key == VK_BROWSER_FORWARD);
    if (!alt_arrow && !browser_key) return false;
    state.alt_alone = false;
    if (!state.view) return true;
    const bool back = key == VK_LEFT || key == VK_BROWSER_BACK;
    BOOL can = FALSE;
    if (SUCCEEDED(back ? state.view->get_CanGoBack(&can) : state.view->get_CanGoForward(&can)) && can) {
        if (back) state.view->GoBack();
        else state.view->GoForward();
    }
    return true;
}

}  // namespace

bool take_page_key(WindowState& state, int kind, UINT key) {
    if (handle_history(state, kind, key)) return true;
    if (handle_alt(state, kind, key)) return true;
    if (kind != webview2::KEY_DOWN && kind != webview2::SYSTEM_KEY_DOWN) return false;
    UINT id = accelerator_command(key);
    if (id == 0) return false;
    ::PostMessageW(state.hwnd, WM_COMMAND, MAKEWPARAM(id, 1), 0);
    return true;
}

}  // namespace sp::shell::win32
