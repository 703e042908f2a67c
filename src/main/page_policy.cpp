/*
 * Judges each request of a page by its address, by who made it and by the engine's current port.
 * The hooks at the end take the port from the application, ask the pure decision functions, and
 * add what those leave out: running commands, remembering the last outside open and logging
 * refusals. A new window asked for with a command link goes through the navigation hook, so both
 * kinds of link meet the same checks. The hooks share one PagePolicy, changed without a lock.
 */
#include "main/page_policy.hpp"

#include "main/loopback.hpp"
#include "page/command_ids.hpp"
#include "platform/os/loopback.hpp"

namespace sp {

namespace {

bool is_engine_origin(const std::optional<shell::Url>& url, std::uint16_t engine_port) {
    return url && engine_port != 0 && url->scheme == "http" && url->host == os::LOOPBACK_ADDRESS &&
           url->port == std::to_string(engine_port);
}

// The origin only: a page's path and query may hold what is the user's.
std::string origin_text(const std::optional<shell::Url>& page) {
    if (!page) return "no page";
    std::string origin = page->scheme + "://" + page->host.value_or("");
    if (page->port) origin += ":" + *page->port;
    return origin;
}

// Whether a click or key may open this address outside now; a grant is kept.
bool grant_outside_open(PagePolicy& policy, const shell::Requester& from) {
    const auto now = std::chrono::steady_clock::now();
    if (!may_open_outside(policy.last_outside_open, policy.last_outside_gesture, now, from.gesture)) {
        log_refusal_once(policy.app->logs.get(), policy.refusals,
                         "refused a second outside window for one click or key");
        return false;
    }
    // Recorded only on a grant, so a refused request does not lengthen the wait for the next one.
    policy.last_outside_open = now;
    policy.last_outside_gesture = from.gesture;
    return true;
}

}  // namespace

shell::NewWindow address_destination(const shell::Url& target, std::uint16_t engine_port) {
    // Addresses such as about:, data: and file: end here, as do web addresses without a host.
    if ((target.scheme != "http" && target.scheme != "https") || !target.host || target.host->empty())
        return shell::NewWindow::Refuse;
    if (!is_loopback_host(*target.host)) return shell::NewWindow::OpenOutside;
    // The one window stays on the engine: only its own origin loads there.
    return is_engine_origin(target, engine_port) ? shell::NewWindow::LoadHere : shell::NewWindow::Refuse;
}

shell::NewWindow new_window_action(const shell::Url& target, const std::optional<shell::Url>& shown) {
    std::uint16_t shown_port = 0;
    if (shown && shown->scheme == "http" && shown->host == os::LOOPBACK_ADDRESS && shown->port) {
        const int port = std::atoi(shown->port->c_str());
        // Writing the number back must give the same text, since atoi stops quietly at the first
        // odd character: "80x" and "080" both read as 80 and leave the port at 0, which matches no
        // engine.
        if (port > 0 && port <= 65535 && std::to_string(port) == *shown->port) shown_port = static_cast<std::uint16_t>(port);
    }
    // The main window never loads a new window's address: the engine's own
    // pages get a window of their own, as a sign-in that answers its opener needs.
    const shell::NewWindow action = address_destination(target, shown_port);
    return action == shell::NewWindow::LoadHere ? shell::NewWindow::Popup : action;
}

// The text returned goes into the log, and each different text takes one of its limited places;
// hence the origin at most, never the full address.
std::optional<std::string> command_refusal(const shell::Requester& from, std::uint16_t engine_port) {
    if (!from.by_user) return "not in answer to the user";
    if (!from.main_frame) return "from a frame inside the page";
    if (from.built_in || is_engine_origin(from.page, engine_port)) return std::nullopt;
    return "from " + origin_text(from.page);
}

bool may_open_outside(std::optional<std::chrono::steady_clock::time_point> last, std::uint64_t last_gesture,
                      std::chrono::steady_clock::time_point now, std::uint64_t gesture) {
    if (!last) return true;
    // A known gesture is compared by number alone, however much time has passed; the clock decides
    // only when the number is 0. Then a request 400 ms after the last grant is refused and one
    // after 1000 ms passes.
    if (gesture != 0) return gesture != last_gesture;
    return now - *last >= ONE_GESTURE;
}

shell::Permission permission_for(const shell::PermissionRequest& request, std::uint16_t engine_port) {
    using Kind = shell::PermissionKind;
    // Comes before the kinds, so every grant below is for the engine's own origin.
    if (!is_engine_origin(request.origin, engine_port)) return shell::Permission::Refuse;
    switch (request.kind) {
    case Kind::Notifications:
    case Kind::ClipboardWrite:
    case Kind::FullScreen:
        return shell::Permission::Grant;
    case Kind::ClipboardRead:
        return request.by_user ? shell::Permission::Grant : shell::Permission::Refuse;
    // A kind not listed above is refused, including one added to the enum later.
    default:
        return shell::Permission::Refuse;
    }
}

std::string_view permission_name(shell::PermissionKind kind) {
    using Kind = shell::PermissionKind;
    switch (kind) {
    case Kind::Notifications: return "notifications";
    case Kind::ClipboardRead: return "reading the clipboard";
    case Kind::ClipboardWrite: return "writing the clipboard";
    case Kind::FullScreen: return "full screen";
    case Kind::Camera: return "the camera";
    case Kind::Microphone: return "the microphone";
    case Kind::Geolocation: return "the location";
    case Kind::Midi: return "MIDI devices";
    case Kind::PointerLock: return "locking the pointer";
    case Kind::Other: break;
    }
    return "another permission";
}

// The whole line is the key: the same refusal from two origins counts as two kinds.
void log_refusal_once(Logs* logs, RefusalLog& refusals, const std::string& line) {
    if (refusals.kinds.count(line) != 0) return;
    if (refusals.kinds.size() >= REFUSAL_KINDS_LOGGED) {
        // The exchange returns the old flag, so the closing line is written once; kinds already in
        // the set returned earlier and never get here.
        if (!std::exchange(refusals.full, true)) log_event(logs, "further refusals not logged");
        return;
    }
    refusals.kinds.insert(line);
    log_event(logs, line);
}

shell::Navigation on_navigation(PagePolicy& policy, const shell::Url& url, const shell::Requester& from) {
    App& app = *policy.app;
    if (url.scheme == COMMAND_SCHEME) {
        // Who asks is checked before what is asked, so a refused page does not learn or log
        // whether its command exists.
        if (auto refusal = command_refusal(from, app.engine.port)) {
            log_refusal_once(app.logs.get(), policy.refusals, "refused a tandor: link: " + *refusal);
            return shell::Navigation::Deny;
        }
        const std::optional<CommandId> command = command_named(url.host.value_or(""));
        if (!command) {
            log_refusal_once(app.logs.get(), policy.refusals, "refused a tandor: link that names no command");
            return shell::Navigation::Deny;
        }
        log_event(app.logs.get(), "link " + command_link(*command));
        if (policy.run_command) policy.run_command(*command);
        // Denied even after the command ran: the link names an action, and there is no page to
        // load.
        return shell::Navigation::Deny;
    }
    // Another program's scheme (mail, a share, a desktop's own handler) is
    // neither handed to the desktop nor left to the web view, which would
    // replace the page with an error or ask the user to open the program.
    const bool web = url.scheme == "http" || url.scheme == "https";
    if (!web && url.scheme != "about" && url.scheme != "data" && url.scheme != "blob") {
        log_refusal_once(app.logs.get(), policy.refusals,
                         "refused a link to another program, from " + origin_text(from.page));
        return shell::Navigation::Deny;
    }
    // Frames inside the engine's pages load what the engine wants.
    if (!from.main_frame || !web) return shell::Navigation::Allow;
    switch (address_destination(url, app.engine.port)) {
    case shell::NewWindow::LoadHere:
        return shell::Navigation::Allow;
    case shell::NewWindow::OpenOutside:
        // When the grant fails, grant_outside_open has already logged it; only the case without a
        // user is logged below.
        if (from.by_user && grant_outside_open(policy, from)) return shell::Navigation::OpenOutside;
        if (!from.by_user)
            log_refusal_once(app.logs.get(), policy.refusals,
                             "refused another site's page in the window: not in answer to the user, from " +
                                 origin_text(from.page));
        return shell::Navigation::Deny;
    case shell::NewWindow::Refuse:
    // address_destination does not answer Popup; it is listed to complete the switch and would be
    // refused.
    case shell::NewWindow::Popup:
        break;
    }
    log_refusal_once(app.logs.get(), policy.refusals,
                     "refused a page that is not the engine's in the window, from " + origin_text(from.page));
    return shell::Navigation::Deny;
}

shell::NewWindow on_new_window(PagePolicy& policy, const shell::Url& target, const shell::Requester& from) {
    // A tandor: link runs its command from either kind of link.
    if (target.scheme == COMMAND_SCHEME) {
        (void)on_navigation(policy, target, from);
        // The command, if allowed, has run by now; no window is to open for it.
        return shell::NewWindow::Refuse;
    }
    if (!from.by_user) {
        log_refusal_once(policy.app->logs.get(), policy.refusals, "refused a new window: not in answer to the user");
        return shell::NewWindow::Refuse;
    }
    shell::NewWindow action = new_window_action(target, from.page);
    // A popup of the engine's own returns here and does not use up the click's one outside open.
    if (action != shell::NewWindow::OpenOutside) return action;
    return grant_outside_open(policy, from) ? action : shell::NewWindow::Refuse;
}

shell::Permission on_permission(PagePolicy& policy, const shell::PermissionRequest& request) {
    const shell::Permission decision = permission_for(request, policy.app->engine.port);
    if (decision == shell::Permission::Refuse)
        log_refusal_once(policy.app->logs.get(), policy.refusals,
                         "refused " + std::string(permission_name(request.kind)) + " to " +
                             origin_text(request.origin));
    return decision;
}

}  // namespace sp
