// What every shell backend shares, free of any toolkit: the rules both shells
// follow, written once. Each backend supplies post_to_ui and acts on what
// these functions decide.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace sp::shell {

// ---- Supplied by each backend -------------------------------------------------

// The one way onto the UI thread: runs `work` at once when called there,
// else queues it. False, and the work freed unrun, once the loop has ended.
bool post_to_ui(std::function<void()> work);

// ---- The program's identity ----------------------------------------------------

// Kept from the configuration at the start of a run, and past its end, for
// messages that come late.
struct Identity {
    std::string name;     // the title of message boxes
    std::string program;  // what fatal messages on the terminal begin with
    std::string identifier;
};
void keep_identity(const AppConfig& config);
Identity identity();

// Hands the message of a fatal stop to the hook set with on_fatal, if any.
void before_fatal_exit(std::string_view message);

// The answer a test gave in advance for the next folder chooser
// (testing::answer_folder_choice), taken once; nothing when none was given.
std::optional<std::optional<std::string>> take_folder_answer();
void give_folder_answer(std::optional<std::string> folder);

// ---- Asking the UI thread -------------------------------------------------------

// How long a worker waits for the UI thread before giving up (the loop may
// have ended).
inline constexpr std::chrono::seconds UI_ANSWER_LIMIT{10};

// Hands `work` to the UI thread and waits for the text it answers with, now or
// later; nothing when the loop is gone or ends first, or after the limit.
using Answer = std::function<void(std::optional<std::string>)>;
std::optional<std::string> ask_ui(std::function<void(const Answer& answer)> work);

// ---- Window handles ---------------------------------------------------------------

struct PageState;
// The handle to a window's page any thread may hold: each call goes to the UI
// thread; after the window closed it fails quietly.
WindowHandle make_window_handle(const std::shared_ptr<PageState>& page);

// ---- Windows by label -------------------------------------------------------------

// The open windows, which any thread may look up. State has `label` and an
// atomic `alive`.
template <typename State>
class WindowRegistry {
public:
    void add(std::shared_ptr<State> state) {
        std::lock_guard lock(mutex_);
        windows_.push_back(std::move(state));
    }
    // True when it was the last window.
    bool remove(const State* state) {
        std::lock_guard lock(mutex_);
        std::erase_if(windows_, [state](const auto& s) { return s.get() == state; });
        return windows_.empty();
    }
    std::shared_ptr<State> find(std::string_view label) const {
        return find_if([label](const State& s) { return s.label == label && s.alive; });
    }
    template <typename Predicate>
    std::shared_ptr<State> find_if(Predicate predicate) const {
        std::lock_guard lock(mutex_);
        for (const auto& state : windows_)
            if (predicate(*state)) return state;
        return nullptr;
    }
    std::vector<std::shared_ptr<State>> all() const {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    // At the loop's end: no window takes work any more.
    void end_all() {
        std::lock_guard lock(mutex_);
        for (auto& state : windows_) state->alive = false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<State>> windows_;
};

// ---- Navigation --------------------------------------------------------------------

// Where a page going to `uri` ends: never on a local file (a file dropped on
// the window would replace the app with it), always on a built-in page
// (`origin`), otherwise as the hook says.
Navigation navigation_decision(std::string_view uri, const Requester& from, const NavigationHook& hook,
                               std::string_view origin);

// Whether the desktop may be handed `uri` to open: a web address only.
bool may_open_with_desktop(std::string_view uri);
// Hands a failed outside open to `done`, else to the hook of on_outside_failure.
void outside_open_ended(const std::string& uri, std::optional<std::string> failure, const OutsideDone& done);

// The decision on a permission: the hook's, and a refusal without one.
Permission permission_decision(const PermissionRequest& request, const PermissionHook& hook);

// Where a page's request for a new window goes; an address that does not
// parse goes nowhere.
NewWindow new_window_destination(std::string_view target, const Requester& from, const NewWindowHook& hook);

// Where a popup's page may go (NewWindow::Popup): its opener's origin stays;
// another goes to the browser when the user asked for it, and nowhere
// otherwise. A popup opens no windows of its own: for those, Allow means Deny.
Navigation popup_navigation(std::string_view target, const std::optional<std::string>& origin, bool by_user);

// Who asks, from the address the window shows and the built-in pages' origin.
Requester requester(std::optional<std::string> shown, std::string_view origin, bool by_user,
                    std::uint64_t gesture = 0);

// ---- The menu bar ---------------------------------------------------------------

// The standard items, which each backend carries out itself.
enum class StandardItem { Close, Exit, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, Maximize, About };

// File, Edit, Window and Help, then the application's menus from
// install_menu. An item with an empty id is a separator.
std::vector<Submenu> menu_bar();
// The standard item an id names, if it names one.
std::optional<StandardItem> standard_item(std::string_view id);
// An item of the application's own was chosen.
void menu_item_chosen(std::string_view id);

}  // namespace sp::shell
