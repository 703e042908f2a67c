#include "platform/shell_common.hpp"

#include <condition_variable>
#include <future>
#include <utility>

#include "platform/page_state.hpp"

namespace sp::shell {

namespace {

struct Common {
    std::mutex mutex;
    Identity identity;
    std::function<void(std::string_view)> fatal_hook;
    std::vector<Submenu> extra_menu;
    std::function<void(std::string_view)> on_menu;
    std::function<void(const std::string&, const std::string&)> outside_failure;
    std::optional<std::optional<std::string>> folder_answer;
};

Common& common() {
    // Never destroyed: workers reach it until the process has ended.
    static Common& state = *new Common;
    return state;
}

// The standard menu bar, in order; an entry without an id is a separator.
struct StandardEntry {
    std::string_view submenu;
    std::string_view id;
    std::string_view label;
    std::optional<StandardItem> item;  // none on a separator
};
constexpr StandardEntry STANDARD_MENU[] = {
    {"File", "shell.close", "Close", StandardItem::Close},
    {"File", "shell.exit", "&Exit", StandardItem::Exit},
    {"Edit", "shell.undo", "Undo", StandardItem::Undo},
    {"Edit", "shell.redo", "Redo", StandardItem::Redo},
    {"Edit", "", "", std::nullopt},
    {"Edit", "shell.cut", "Cu&t", StandardItem::Cut},
    {"Edit", "shell.copy", "&Copy", StandardItem::Copy},
    {"Edit", "shell.paste", "&Paste", StandardItem::Paste},
    {"Edit", "shell.select-all", "Select &All", StandardItem::SelectAll},
    {"Window", "shell.minimize", "&Minimize", StandardItem::Minimize},
    {"Window", "shell.maximize", "Ma&ximize", StandardItem::Maximize},
    {"Window", "shell.close", "Close", StandardItem::Close},
    {"Help", "shell.about", "&About", StandardItem::About},
};

}  // namespace

void keep_identity(const AppConfig& config) {
    std::lock_guard lock(common().mutex);
    common().identity = Identity{config.name, config.program, config.identifier};
}

Identity identity() {
    std::lock_guard lock(common().mutex);
    return common().identity;
}

void on_fatal(std::function<void(std::string_view message)> hook) {
    std::lock_guard lock(common().mutex);
    common().fatal_hook = std::move(hook);
}

std::optional<std::optional<std::string>> take_folder_answer() {
    std::lock_guard lock(common().mutex);
    return std::exchange(common().folder_answer, std::nullopt);
}

void give_folder_answer(std::optional<std::string> folder) {
    std::lock_guard lock(common().mutex);
    common().folder_answer = std::move(folder);
}

// The hook runs outside the mutex, which is not recursive: a hook that asks for identity() would
// otherwise deadlock.
void before_fatal_exit(std::string_view message) {
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(common().mutex);
        hook = common().fatal_hook;
    }
    if (hook) hook(message);
}

// On the UI thread the work runs at once, so an answer given inside it is ready before the wait.
// Work that answers later must be asked from another thread, or the wait holds up the very thread
// that has to answer.
std::optional<std::string> ask_ui(std::function<void(const Answer& answer)> work) {
    using Promise = std::promise<std::optional<std::string>>;
    auto promise = std::make_shared<Promise>();
    auto future = promise->get_future();
    // The work may be freed unrun (the loop ended): the promise then breaks.
    if (!post_to_ui([work = std::move(work), promise]() mutable {
            // A second set_value would throw, so the first answer counts and later ones are
            // dropped.
            auto once = std::make_shared<std::once_flag>();
            work([promise, once](std::optional<std::string> text) {
                std::call_once(*once, [&] { promise->set_value(std::move(text)); });
            });
            // From here only the copies of the answer function keep the promise alive. If the work
            // drops them unused, the promise breaks and the waiter wakes at once.
            promise.reset();
        }))
        return std::nullopt;
    // This reference must go too, or the promise could not break while this function waits on it.
    promise.reset();
    if (future.wait_for(UI_ANSWER_LIMIT) != std::future_status::ready) return std::nullopt;
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

Navigation navigation_decision(std::string_view uri, const Requester& from, const NavigationHook& hook,
                               std::string_view origin) {
    std::optional<Url> url = parse_url(uri);
    if (url && url->scheme == "file") return Navigation::Deny;
    if (!origin.empty() && uri.starts_with(origin)) return Navigation::Allow;
    if (!url || !hook) return Navigation::Allow;
    return hook(*url, from);
}

bool may_open_with_desktop(std::string_view uri) {
    std::optional<Url> url = parse_url(uri);
    return url && (url->scheme == "http" || url->scheme == "https") && url->host && !url->host->empty();
}

void on_outside_failure(std::function<void(const std::string& uri, const std::string& failure)> hook) {
    std::lock_guard lock(common().mutex);
    common().outside_failure = std::move(hook);
}

void outside_open_ended(const std::string& uri, std::optional<std::string> failure, const OutsideDone& done) {
    if (done) return done(std::move(failure));
    if (!failure) return;
    std::function<void(const std::string&, const std::string&)> hook;
    {
        std::lock_guard lock(common().mutex);
        hook = common().outside_failure;
    }
    if (hook) hook(uri, *failure);
}

Permission permission_decision(const PermissionRequest& request, const PermissionHook& hook) {
    return hook ? hook(request) : Permission::Refuse;
}

NewWindow new_window_destination(std::string_view target, const Requester& from, const NewWindowHook& hook) {
    std::optional<Url> url = parse_url(target);
    if (!url || !hook) return NewWindow::Refuse;
    return hook(*url, from);
}

Navigation popup_navigation(std::string_view target, const std::optional<std::string>& origin, bool by_user) {
    if (origin && origin_of(target) == origin) return Navigation::Allow;
    return by_user && may_open_with_desktop(target) ? Navigation::OpenOutside : Navigation::Deny;
}

Requester requester(std::optional<std::string> shown, std::string_view origin, bool by_user, std::uint64_t gesture) {
    Requester from;
    from.built_in = shown && shown->starts_with(origin);
    if (shown) from.page = parse_url(*shown);
    from.by_user = by_user;
    from.gesture = by_user ? gesture : 0;
    return from;
}

// Groups the table's rows by submenu name: its 13 rows become File with 2 entries, Edit with 7,
// Window with 3 and Help with 1.
std::vector<Submenu> menu_bar() {
    std::vector<Submenu> bar;
    for (const StandardEntry& entry : STANDARD_MENU) {
        if (bar.empty() || bar.back().title != entry.submenu) bar.push_back({std::string(entry.submenu), {}});
        bar.back().items.push_back({std::string(entry.id), std::string(entry.label), ""});
    }
    std::lock_guard lock(common().mutex);
    bar.insert(bar.end(), common().extra_menu.begin(), common().extra_menu.end());
    return bar;
}

std::optional<StandardItem> standard_item(std::string_view id) {
    for (const StandardEntry& entry : STANDARD_MENU)
        if (entry.item && entry.id == id) return entry.item;
    return std::nullopt;
}

void install_menu(const std::vector<Submenu>& extra, std::function<void(std::string_view id)> on_menu) {
    std::lock_guard lock(common().mutex);
    common().extra_menu = extra;
    common().on_menu = std::move(on_menu);
}

void menu_item_chosen(std::string_view id) {
    std::function<void(std::string_view)> on_menu;
    {
        std::lock_guard lock(common().mutex);
        on_menu = common().on_menu;
    }
    if (on_menu) on_menu(id);
}

}  // namespace sp::shell

namespace sp::shell {

WindowToCome window_to_come() {
    struct Pending {
        std::mutex mutex;
        std::condition_variable given;
        // Kept apart from the window, because a null window is an answer too and must end the
        // wait.
        bool settled = false;
        WindowHandle window;
        WindowHandle wait() {
            std::unique_lock lock(mutex);
            // The predicate covers a window given before the wait began as well as spurious
            // wake-ups.
            given.wait(lock, [this] { return settled; });
            return window;
        }
    };
    auto pending = std::make_shared<Pending>();
    // The functions are matched to Window's fields by position, so their order must follow the
    // declaration.
    auto handle = std::make_shared<const Window>(Window{
        [pending](std::string script) {
            WindowHandle window = pending->wait();
            return window && window->evaluate_script(std::move(script));
        },
        [pending](Word kind, std::string script) {
            WindowHandle window = pending->wait();
            return window && window->say(kind, std::move(script));
        },
        [pending](std::string address, std::string script) {
            WindowHandle window = pending->wait();
            return window && window->go_to(std::move(address), std::move(script));
        },
        [pending]() -> std::optional<std::string> {
            WindowHandle window = pending->wait();
            return window ? window->current_url() : std::nullopt;
        },
        [pending] {
            WindowHandle window = pending->wait();
            return window && window->reload();
        },
        [pending] {
            WindowHandle window = pending->wait();
            return window && window->show_start_page();
        }});
    auto give = [pending](WindowHandle window) {
        {
            std::lock_guard lock(pending->mutex);
            // The first call decides; later ones change nothing, so a waiter cannot see the window
            // replaced.
            if (pending->settled) return;
            pending->settled = true;
            pending->window = std::move(window);
        }
        pending->given.notify_all();
    };
    return {std::move(handle), std::move(give)};
}

WindowHandle make_window_handle(const std::shared_ptr<PageState>& page) {
    // A weak reference, so that a handle kept by some thread does not keep a closed window's page
    // state alive.
    std::weak_ptr<PageState> weak = page;
    // Runs `work` on the UI thread while the window is open.
    auto on_ui = [weak](std::function<void(const std::shared_ptr<PageState>&)> work) {
        auto page = weak.lock();
        if (!page || !page->open) return false;
        // True means handed over, not run. The window may close while the work is queued, hence
        // the second check on the UI thread.
        return post_to_ui([weak, work = std::move(work)] {
            if (auto page = weak.lock(); page && page->open) work(page);
        });
    };
    auto window = std::make_shared<Window>();
    window->evaluate_script = [on_ui](std::string script) {
        return on_ui([script = std::move(script)](const std::shared_ptr<PageState>& page) { page_run(page, script); });
    };
    window->say = [on_ui](Word kind, std::string script) {
        return on_ui([kind, script = std::move(script)](const std::shared_ptr<PageState>& page) { page_say(page, kind, script); });
    };
    window->go_to = [on_ui](std::string address, std::string script) {
        return on_ui([address = std::move(address), script = std::move(script)](const std::shared_ptr<PageState>& page) {
            page_go(page, address, script);
        });
    };
    window->current_url = [weak]() -> std::optional<std::string> {
        if (auto page = weak.lock(); !page || !page->open) return std::nullopt;
        return ask_ui([weak](const Answer& answer) {
            auto page = weak.lock();
            answer(page && page->open ? page_shown_address(*page) : std::nullopt);
        });
    };
    window->reload = [on_ui] { return on_ui([](const std::shared_ptr<PageState>& page) { page_reload(page); }); };
    window->show_start_page = [on_ui] {
        return on_ui([](const std::shared_ptr<PageState>& page) { page_show_start(*page); });
    };
    return window;
}

}  // namespace sp::shell
