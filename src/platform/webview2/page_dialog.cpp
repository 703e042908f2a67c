// The page's own dialogs (alert, confirm, prompt and the question before it
// is left), drawn by the shell in Chinese whatever the system's language:
// the runtime's are in its own, and the leave question is the launcher's.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell_texts.hpp"
#include "platform/webview2/com.hpp"
#include "platform/webview2/shell_state.hpp"
#include "platform/win32/text.hpp"

namespace sp::shell::win32 {

using os::wide;

namespace {

struct PageDialog {
    std::wstring text;
    std::optional<std::wstring> input;  // a prompt's field, with its first value
    std::wstring accept;
    std::optional<std::wstring> cancel;  // none: one button
    bool accept_by_default = true;
};

struct DialogRun {
    const PageDialog* dialog;
    std::wstring input;
    HFONT font = nullptr;
};

constexpr int TEXT_ID = 100, INPUT_ID = 101;
constexpr WORD BUTTON_CLASS = 0x0080, EDIT_CLASS = 0x0081;

// A dialog template of the four controls, with no place or size: they are
// laid out once the font is known.
std::vector<WORD> dialog_template() {
    std::vector<WORD> words;
    auto dword = [&](DWORD value) {
        words.push_back(LOWORD(value));
        words.push_back(HIWORD(value));
    };
    auto item = [&](DWORD style, WORD id, WORD window_class) {
        if (words.size() % 2) words.push_back(0);  // items start on a DWORD
        dword(WS_CHILD | WS_VISIBLE | style);
        dword(0);
        for (int i = 0; i < 4; ++i) words.push_back(0);
        words.push_back(id);
        words.push_back(0xFFFF);
        words.push_back(window_class);
        words.push_back(0);  // no title
        words.push_back(0);  // no creation data
    };
    dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
    dword(0);
    words.push_back(4);
    for (int i = 0; i < 4; ++i) words.push_back(0);
    words.push_back(0);  // no menu
    words.push_back(0);  // the dialog class
    words.push_back(0);  // the title comes later
    item(ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, TEXT_ID, EDIT_CLASS);
    item(WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, INPUT_ID, EDIT_CLASS);
    item(WS_TABSTOP | BS_PUSHBUTTON, IDOK, BUTTON_CLASS);
    item(WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, BUTTON_CLASS);
    return words;
}

SIZE text_extent(HDC dc, const std::wstring& text, int width) {
    RECT box{0, 0, width, 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
                DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    return {box.right, box.bottom};
}

// The sizes the dialog is laid out in, all from the message's font.
struct Measures {
    int unit = 0;  // the font's line height
    int width = 0;  // the message's width
    SIZE text{};    // the message's box, at most 16 lines
    bool scrolled = false;
    int accept_width = 0, cancel_width = 0;
};

// Takes the system's message font for the dialog and measures in it.
Measures measure(HWND dialog, DialogRun& run) {
    const PageDialog& d = *run.dialog;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    run.font = ::CreateFontIndirectW(&metrics.lfMessageFont);
    HDC dc = ::GetDC(dialog);
    HGDIOBJ old = ::SelectObject(dc, run.font);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    Measures m;
    m.unit = tm.tmHeight;
    m.width = 26 * m.unit;
    m.text = text_extent(dc, d.text, m.width);
    m.scrolled = m.text.cy > 16 * m.unit;
    m.text.cy = std::min<LONG>(m.text.cy, 16 * m.unit);
    auto button_width = [&](const std::wstring& label) {
        return std::max<int>(5 * m.unit, text_extent(dc, label, 1000).cx + 2 * m.unit);
    };
    m.accept_width = button_width(d.accept);
    m.cancel_width = d.cancel ? button_width(*d.cancel) : 0;
    ::SelectObject(dc, old);
    ::ReleaseDC(dialog, dc);
    return m;
}

// A client area of this size, over the middle of the owner (or the work
// area without one).
void center_over_owner(HWND dialog, int client_width, int client_height) {
    RECT frame{0, 0, client_width, client_height};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
    RECT owner{};
    HWND parent = ::GetWindow(dialog, GW_OWNER);
    if (!parent || !::GetWindowRect(parent, &owner)) ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &owner, 0);
    const int w = frame.right - frame.left, h = frame.bottom - frame.top;
    ::SetWindowPos(dialog, nullptr, (owner.left + owner.right - w) / 2, (owner.top + owner.bottom - h) / 2, w, h,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

// The message's font throughout, the message wrapped to a readable width
// (scrolled beyond 16 lines), the field under it, the buttons at the right.
void lay_out(HWND dialog, DialogRun& run) {
    const PageDialog& d = *run.dialog;
    const Measures m = measure(dialog, run);
    const int unit = m.unit, margin = unit;

    for (int id : {TEXT_ID, INPUT_ID, IDOK, IDCANCEL})
        ::SendDlgItemMessageW(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(run.font), FALSE);
    HWND text_box = ::GetDlgItem(dialog, TEXT_ID);
    if (m.scrolled) ::SetWindowLongPtrW(text_box, GWL_STYLE, ::GetWindowLongPtrW(text_box, GWL_STYLE) | WS_VSCROLL);
    ::SetWindowTextW(text_box, d.text.c_str());
    const int text_width = m.scrolled ? m.width + ::GetSystemMetrics(SM_CXVSCROLL) : m.width;
    ::MoveWindow(text_box, margin, margin, text_width, std::max<LONG>(m.text.cy, unit), FALSE);
    int y = margin + std::max<LONG>(m.text.cy, unit) + unit / 2;
    HWND input = ::GetDlgItem(dialog, INPUT_ID);
    if (d.input) {
        ::SetWindowTextW(input, d.input->c_str());
        ::MoveWindow(input, margin, y, text_width, unit + unit / 2, FALSE);
        y += unit + unit / 2 + unit / 2;
    } else {
        ::ShowWindow(input, SW_HIDE);
    }
    y += unit / 2;
    const int button_height = unit + unit * 3 / 4, right = margin + text_width;
    HWND accept = ::GetDlgItem(dialog, IDOK), cancel = ::GetDlgItem(dialog, IDCANCEL);
    ::SetWindowTextW(accept, d.accept.c_str());
    if (d.cancel) {
        ::SetWindowTextW(cancel, d.cancel->c_str());
        ::MoveWindow(cancel, right - m.cancel_width, y, m.cancel_width, button_height, FALSE);
    } else {
        ::ShowWindow(cancel, SW_HIDE);
    }
    ::MoveWindow(accept, right - m.cancel_width - (d.cancel ? unit / 2 : 0) - m.accept_width, y, m.accept_width,
                 button_height, FALSE);

    // The whole dialog, over the middle of its owner.
    center_over_owner(dialog, right + margin, y + button_height + margin);
}

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* run = reinterpret_cast<DialogRun*>(::GetWindowLongPtrW(dialog, GWLP_USERDATA));
    switch (message) {
    case WM_INITDIALOG: {
        run = reinterpret_cast<DialogRun*>(lparam);
        ::SetWindowLongPtrW(dialog, GWLP_USERDATA, lparam);
        ::SetWindowTextW(dialog, message_title().c_str());
        lay_out(dialog, *run);
        // The leave question stays by default: Enter must not lose the work.
        const int first = run->dialog->accept_by_default || !run->dialog->cancel ? IDOK : IDCANCEL;
        ::SendMessageW(dialog, DM_SETDEFID, first, 0);
        HWND focus = ::GetDlgItem(dialog, run->dialog->input ? INPUT_ID : first);
        ::SetFocus(focus);
        if (run->dialog->input) ::SendMessageW(focus, EM_SETSEL, 0, -1);
        return FALSE;  // the focus is set
    }
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK) {
            HWND input = ::GetDlgItem(dialog, INPUT_ID);
            std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(input)) + 1, L'\0');
            text.resize(static_cast<std::size_t>(::GetWindowTextW(input, text.data(), static_cast<int>(text.size()))));
            run->input = std::move(text);
            ::EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wparam) == IDCANCEL) {
            // Esc or the close box: an alert has no other answer than its one button.
            ::EndDialog(dialog, run->dialog->cancel ? IDCANCEL : IDOK);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        if (run && run->font) ::DeleteObject(run->font);
        return FALSE;
    default: return FALSE;
    }
}

// Modal over `owner` with its own loop (which hands a quit on); whether it
// was accepted, and the field's text.
std::optional<std::wstring> ask(HWND owner, const PageDialog& dialog) {
    static const std::vector<WORD> words = dialog_template();
    DialogRun run{&dialog, {}, nullptr};
    const INT_PTR answer = ::DialogBoxIndirectParamW(
        ::GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(words.data()), owner, dialog_proc,
        reinterpret_cast<LPARAM>(&run));
    if (answer != IDOK) return std::nullopt;
    return run.input;
}

PageDialog dialog_for(int kind, std::wstring message, std::wstring default_text) {
    const std::wstring ok = wide(texts::OK), cancel = wide(texts::CANCEL);
    switch (kind) {
    case webview2::SCRIPT_DIALOG_ALERT: return {std::move(message), std::nullopt, ok, std::nullopt, true};
    case webview2::SCRIPT_DIALOG_PROMPT: return {std::move(message), std::move(default_text), ok, cancel, true};
    case webview2::SCRIPT_DIALOG_BEFORE_UNLOAD:
        // The page's own text is not shown: browsers stopped showing it.
        return {wide(texts::LEAVE_QUESTION) + L"\r\n\r\n" + wide(texts::LEAVE_DETAIL), std::nullopt,
                wide(texts::LEAVE), wide(texts::STAY), false};
    default: return {std::move(message), std::nullopt, ok, cancel, true};
    }
}

}  // namespace

void answer_script_dialogs(webview2::WebView* view, const std::weak_ptr<WindowState>& weak) {
    webview2::EventToken token;
    view->add_ScriptDialogOpening(
        handler<webview2::ScriptDialogOpening>([weak](webview2::WebView*, webview2::ScriptDialogOpeningArgs* args) {
            int kind = webview2::SCRIPT_DIALOG_ALERT;
            LPWSTR message = nullptr, default_text = nullptr;
            args->get_Kind(&kind);
            args->get_Message(&message);
            args->get_DefaultText(&default_text);
            Com<webview2::Deferral> deferral;
            if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return S_OK;
            // Answered after this event has returned, as the runtime waits
            // on the deferral and not on a loop run inside its call.
            post_later([weak, kind, deferral, dialog = dialog_for(kind, wide(take_text(message)), wide(take_text(default_text))),
                        answer = Com<webview2::ScriptDialogOpeningArgs>::share(args)] {
                auto s = weak.lock();
                if (s && s->alive) {
                    const bool leave_question = kind == webview2::SCRIPT_DIALOG_BEFORE_UNLOAD;
                    if (leave_question) s->page_asking = true;
                    auto accepted = ask(s->hwnd, dialog);
                    if (leave_question) s->page_asking = false;
                    if (accepted) {
                        if (kind == webview2::SCRIPT_DIALOG_PROMPT) answer->put_ResultText(accepted->c_str());
                        answer->Accept();
                    } else if (leave_question) {
                        stay_after_close(*s);
                    }
                }
                deferral->Complete();
            });
            return S_OK;
        }).get(),
        &token);
}

}  // namespace sp::shell::win32
