// The menu bar: the standard items, carried out by the shell itself, and
// the application's own, handed to its menu handler.
#include <windows.h>

#include "platform/webview2/shell_state.hpp"
#include "platform/win32/text.hpp"

namespace sp::shell::win32 {

namespace {

// Standard menu items from FIRST_STANDARD_ID in StandardItem's order; the
// launcher's own items follow from FIRST_EXTRA_ID.
enum : UINT { FIRST_STANDARD_ID = 100, FIRST_EXTRA_ID = 1000 };

UINT command_id(StandardItem item) { return FIRST_STANDARD_ID + static_cast<UINT>(item); }

void carry_out(StandardItem item, WindowState& state) {
    switch (item) {
        case StandardItem::Close: ::PostMessageW(state.hwnd, WM_CLOSE, 0, 0); break;
        // Each window is closed as the user would, its page asked first.
        case StandardItem::Exit:
            for (const auto& window : shell_state().windows.all()) ::PostMessageW(window->hwnd, WM_CLOSE, 0, 0);
            break;
        case StandardItem::Undo: edit_page(state, {"Undo", 'Z'}); break;
        case StandardItem::Redo: edit_page(state, {"Redo", 'Y'}); break;
        case StandardItem::Cut: edit_page(state, {"Cut", 'X'}); break;
        case StandardItem::Copy: edit_page(state, {"Copy", 'C'}); break;
        case StandardItem::Paste: edit_page(state, {"Paste", 'V'}); break;
        case StandardItem::SelectAll: edit_page(state, {"SelectAll", 'A'}); break;
        case StandardItem::Minimize: ::ShowWindow(state.hwnd, SW_MINIMIZE); break;
        case StandardItem::Maximize: ::ShowWindow(state.hwnd, SW_MAXIMIZE); break;
        case StandardItem::About: {
            const AppConfig* config = shell_state().config;
            const std::string name = identity().name;
            std::wstring text = os::wide(name + "\n" + (config ? config->version : std::string()));
            std::wstring title = L"About " + os::wide(name);
            ::MessageBoxW(state.hwnd, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
            break;
        }
    }
}

}  // namespace

HMENU build_menu_bar() {
    ShellState& shell = shell_state();
    HMENU bar = ::CreateMenu();
    std::vector<ACCEL> accelerators;
    shell.extra_ids.clear();
    shell.choices.clear();
    for (const Submenu& submenu : menu_bar()) {
        HMENU menu = ::CreatePopupMenu();
        ::AppendMenuW(bar, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(menu), os::wide(submenu.title).c_str());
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
            // An accelerator is shown after a tab.
            std::string label = entry.label;
            if (auto accelerator = accelerator_for(entry, id, label)) accelerators.push_back(*accelerator);
            ::AppendMenuW(menu, MF_STRING, id, os::wide(label).c_str());
            if (entry.chosen) {
                // Marked with the round mark of a choice among its neighbours.
                MENUITEMINFOW info{};
                info.cbSize = sizeof info;
                info.fMask = MIIM_FTYPE;
                info.fType = MFT_STRING | MFT_RADIOCHECK;
                ::SetMenuItemInfoW(menu, id, FALSE, &info);
                shell.choices.emplace_back(id, entry.chosen);
            }
        }
    }
    use_accelerators(std::move(accelerators));
    return bar;
}

void mark_choices(HMENU menu) {
    for (const auto& [id, chosen] : shell_state().choices)
        ::CheckMenuItem(menu, id, MF_BYCOMMAND | (chosen() ? MF_CHECKED : MF_UNCHECKED));
}

void on_command(WindowState& state, UINT id) {
    const ShellState& shell = shell_state();
    if (id >= FIRST_STANDARD_ID && id <= command_id(StandardItem::About))
        carry_out(static_cast<StandardItem>(id - FIRST_STANDARD_ID), state);
    else if (id >= FIRST_EXTRA_ID && id - FIRST_EXTRA_ID < shell.extra_ids.size())
        menu_item_chosen(shell.extra_ids[id - FIRST_EXTRA_ID]);
}

}  // namespace sp::shell::win32
