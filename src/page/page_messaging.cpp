#include "page/page_messaging.hpp"

#include "page/texts.hpp"

namespace sp {

const std::string ACTION_BUTTONS =
    "<div style=\"margin-top:22px;display:flex;gap:10px;font:600 13px -apple-system,sans-serif\">"
    "<a href=\"tandor://restart\" style=\"padding:9px 16px;border-radius:9px;background:#34E879;"
    "color:#0A0A0A;text-decoration:none\">" + std::string(texts::RESTART) + "</a>"
    "<a href=\"tandor://reload\" style=\"padding:9px 16px;border-radius:9px;border:1px solid "
    "#3A3A40;color:#F5F5F7;text-decoration:none\">" + std::string(texts::RELOAD) + "</a></div>";

std::string escape_script_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': break;
        default: out += c;
        }
    }
    return out;
}

bool evaluate_script(const WindowHandle& window, std::string script) {
    return window && window->evaluate_script && window->evaluate_script(std::move(script));
}

std::string progress_report_script(std::string_view message,
                                   const std::vector<std::string>& newest_lines) {
    std::string text(message);
    text += "\n\n";
    for (std::size_t i = 0; i < newest_lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += newest_lines[i];
    }
    return "var m=document.querySelector('.msg'); if(m){m.style.whiteSpace='pre-wrap'; "
           "m.style.textAlign='left'; m.textContent='" +
           escape_script_string(text) + "';}";
}

std::string status_html_script(std::string_view markup) {
    return "var m=document.querySelector('.msg'); if(m){m.innerHTML='" +
           escape_script_string(markup) + "';}";
}

std::string overlay_script(std::string_view message, bool buttons) {
    return "(function(){var d=document.getElementById('tdr-ov');if(!d){d=document.createElement("
           "'div');d.id='tdr-ov';d.style.cssText='position:fixed;inset:0;z-index:99999;"
           "background:rgba(10,10,12,.96);color:#FFB4C4;font:13px/1.7 ui-monospace,monospace;"
           "padding:44px;overflow:auto';document.body.appendChild(d);}var t=document."
           "createElement('div');t.style.whiteSpace='pre-wrap';t.textContent='" +
           escape_script_string(message) +
           "';d.replaceChildren(t);d.insertAdjacentHTML('beforeend','" +
           (buttons ? escape_script_string(ACTION_BUTTONS) : std::string()) + "');})()";
}

std::string navigation_script(std::uint16_t port, std::optional<std::string_view> path) {
    // Replacing the page with an address that differs from the current one
    // only in its fragment would merely scroll, leaving an overlay in place
    // over the dead engine's page; such a page is loaded afresh instead.
    return std::string(NAVIGATION_SCRIPT_HEAD) +
           "if(u.split('#')[0]===location.href.split('#')[0]){history.replaceState(null,'',u);"
           "location.reload();}else{location.replace(u);}})('http://" + std::string(os::LOOPBACK_ADDRESS) + ":" +
           std::to_string(port) + escape_script_string(path.value_or(DEFAULT_ENGINE_PATH)) + "')";
}

void show_progress_report(const WindowHandle& window, std::string_view message,
                          const std::vector<std::string>& newest_lines) {
    evaluate_script(window, progress_report_script(message, newest_lines));
}

void show_status_html(const WindowHandle& window, std::string_view markup) {
    evaluate_script(window, status_html_script(markup));
}

std::string manual_install_command(std::string_view manual_install_url,
                                   const os::Conventions& conv) {
    return std::string(conv.manual_install_before) + std::string(manual_install_url) +
           std::string(conv.manual_install_after);
}

std::string install_failure_markup(std::string_view message, std::string_view manual_install_url,
                                   const os::Conventions& conv) {
    std::string markup;
    for (char c : message) {
        if (c == '<')
            markup += "&lt;";
        else
            markup += c;
    }
    markup += "<br><br>" + std::string(texts::MANUAL_INSTALL_HINT) + "<br><code style=\"color:#34E879\">";
    markup += manual_install_command(manual_install_url, conv);
    markup += "</code><br><br><a href=\"tandor://restart\" style=\"color:#34E879\">" + std::string(texts::RETRY) + "</a>";
    return markup;
}

bool show_overlay(const WindowHandle& window, std::string_view message, bool buttons) {
    return evaluate_script(window, overlay_script(message, buttons));
}

void navigate_to_engine(const WindowHandle& window, std::uint16_t port,
                        std::optional<std::string_view> path) {
    evaluate_script(window, navigation_script(port, path));
}

void reload_page(const WindowHandle& window) {
    if (window && window->reload)
        window->reload();
    else
        evaluate_script(window, "window.location.reload()");
}

}  // namespace sp
