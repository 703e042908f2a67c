#include "page/page_messaging.hpp"

#include "page/texts.hpp"
#include "platform/os/loopback.hpp"

namespace sp {

// Never destroyed, like the other texts a worker may still be building a
// script from while the program exits.
const std::string& ACTION_BUTTONS = *new std::string(
    "<div style=\"margin-top:22px;display:flex;gap:10px;font:600 13px -apple-system,sans-serif\">"
    "<a href=\"" + command_link(CommandId::Restart) + "\" style=\"padding:9px 16px;border-radius:9px;background:#34E879;"
    "color:#0A0A0A;text-decoration:none\">" + std::string(texts::RESTART) + "</a>"
    "<a href=\"" + command_link(CommandId::Reload) + "\" style=\"padding:9px 16px;border-radius:9px;border:1px solid "
    "#3A3A40;color:#F5F5F7;text-decoration:none\">" + std::string(texts::RELOAD) + "</a></div>");

// Beside the buttons of every report.
const std::string& DIAGNOSTICS_LINK = *new std::string(
    "<div style=\"margin-top:14px;font:13px -apple-system,sans-serif\">"
    "<a href=\"" + command_link(CommandId::CopyDiagnostics) + "\" style=\"color:#8E8E93\">" +
    std::string(texts::COPY_DIAGNOSTICS) + "</a></div>");

// Works byte by byte, which leaves UTF-8 text whole because its multi-byte characters contain none
// of the ASCII bytes handled here. Markup passes through unchanged, as status_html_script needs.
std::string escape_script_string(std::string_view text) {
    std::string out;
    // An eighth extra leaves room for some escapes without regrowing: 80 bytes of input reserve
    // 90. It is only an estimate, and longer results still fit.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        // Dropped, so a CRLF line end gives one line break and no raw carriage return ends up
        // inside the literal.
        case '\r': break;
        default: out += c;
        }
    }
    return out;
}

// The handle is tested before its callback, and the callback before the call, so a null window or
// an unset callback gives false.
bool evaluate_script(const WindowHandle& window, std::string script) {
    return window && window->evaluate_script && window->evaluate_script(std::move(script));
}

// The splash's message box becomes a step line (a moving indicator, the
// step, the time taken), the message, and a fixed-height area of the newest
// lines. The clock and the lines stay out of what a screen reader announces.
std::string progress_report_script(std::string_view message, const std::vector<std::string>& newest_lines,
                                   const ProgressStep& step) {
    std::string lines;
    for (std::size_t i = 0; i < newest_lines.size(); ++i) {
        if (i > 0) lines += '\n';
        lines += newest_lines[i];
    }
    return "var b=document.querySelector('.msg');if(b){if(!document.getElementById('tdr-step')){b.className='msg progress';"
           "b.setAttribute('role','status');b.innerHTML='<div id=\"tdr-step\" class=\"step\"><span class=\"spin\" "
           "aria-hidden=\"true\"></span><span id=\"tdr-step-name\"></span><span id=\"tdr-elapsed\" aria-hidden=\"true\">"
           "</span></div><div id=\"tdr-message\"></div><div id=\"tdr-lines\" aria-hidden=\"true\"></div>';}"
           "document.getElementById('tdr-step-name').textContent='" + escape_script_string(step.name) +
           "';window.tdrStarted=" + std::to_string(step.started_ms) +
           ";var m=document.getElementById('tdr-message');m.textContent='" + escape_script_string(message) +
           "';document.getElementById('tdr-lines').textContent='" + escape_script_string(lines) +
           "';if(!window.tdrTick){window.tdrTick=function(){var e=document.getElementById('tdr-elapsed');if(!e)return;"
           "var v=window.tdrStarted,s=Math.max(0,Math.floor((Date.now()-v)/1000));e.textContent=v?'" +
           escape_script_string(texts::ELAPSED) + "'+Math.floor(s/60)+':'+('0'+s%60).slice(-2):'';};"
           "setInterval(window.tdrTick,1000);}window.tdrTick();}";
}

std::string status_html_script(std::string_view markup) {
    // A failure screen's first link (its retry) takes the keyboard; its
    // installer lines show their newest end.
    return "var m=document.querySelector('.msg'); if(m){m.className='msg report';m.setAttribute('role','alert');"
           "m.innerHTML='" + escape_script_string(markup) +
           "';var p=m.querySelector('pre');if(p)p.scrollTop=p.scrollHeight;"
           "var f=m.querySelector('a')||m.querySelector('button');if(f)f.focus();}";
}

namespace {

// The page under a layer takes no keys or clicks (Tab never reaches its
// hidden links); what this made inert is marked, for the notice that gives
// the page back.
constexpr std::string_view INERT_BENEATH =
    "Array.prototype.forEach.call(document.body.children,function(c){if(c!==d&&!c.inert){c.inert=true;"
    "c.setAttribute('data-tdr-inert','');}});";
constexpr std::string_view GIVE_PAGE_BACK =
    "Array.prototype.forEach.call(document.querySelectorAll('[data-tdr-inert]'),function(c){c.inert=false;"
    "c.removeAttribute('data-tdr-inert');});";

// The first line of a text, the name a screen reader gives a report.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::string overlay_script(std::string_view message, bool buttons, std::optional<std::int64_t> waiting_since_ms) {
    std::string script =
        "(function(){var d=document.getElementById('tdr-ov');if(!d){d=document.createElement("
        "'div');d.id='tdr-ov';d.style.cssText='position:fixed;inset:0;z-index:99999;"
        "background:rgba(10,10,12,.96);color:#FFB4C4;font:13px/1.7 ui-monospace,monospace;"
        "padding:44px;overflow:auto;overflow-wrap:anywhere';document.body.appendChild(d);}var t=document."
        "createElement('div');t.style.whiteSpace='pre-wrap';t.textContent='" +
        escape_script_string(message) +
        "';d.replaceChildren(t);d.insertAdjacentHTML('beforeend','" +
        (buttons ? escape_script_string(ACTION_BUTTONS + DIAGNOSTICS_LINK) : std::string()) + "');" +
        std::string(INERT_BENEATH);
    if (buttons)
        // A report the user answers: it has the keyboard, and Escape reaches
        // nothing beneath it.
        script += "d.setAttribute('role','alertdialog');d.setAttribute('aria-modal','true');d.setAttribute("
                  "'aria-label','" + escape_script_string(first_line(message)) +
                  "');var f=d.querySelector('a,button');if(f)f.focus();if(!window.tdrKeys){window.tdrKeys=1;"
                  "addEventListener('keydown',function(e){if(e.key==='Escape'&&document.getElementById('tdr-ov')"
                  "){e.stopImmediatePropagation();e.preventDefault();}},true);}";
    if (waiting_since_ms)
        // The page keeps its own clock of the wait, from when it began.
        script += "var w=document.createElement('div');w.id='tdr-wait';w.setAttribute('role','status');"
                  "w.style.color='#F5F5F7';d.insertBefore(w,t.nextSibling);var s0=" +
                  std::to_string(*waiting_since_ms) +
                  ";function tick(){if(!w.isConnected){clearInterval(k);return;}var s=Math.max(0,Math.floor("
                  "(Date.now()-s0)/1000));w.textContent='" + escape_script_string(texts::STILL_WAITING) +
                  "'+Math.floor(s/60)+':'+('0'+s%60).slice(-2)+'" + escape_script_string(texts::STILL_WAITING_END) +
                  "';}var k=setInterval(tick,1000);tick();";
    return script + "})()";
}

// Port 8080 without a path gives the loopback address followed by ":8080/local". A given path is
// appended as it stands, so it must bring its own leading slash, and an empty one does not fall
// back to the default.
std::string engine_address(std::uint16_t port, std::optional<std::string_view> path) {
    return "http://" + std::string(os::LOOPBACK_ADDRESS) + ":" + std::to_string(port) +
           std::string(path.value_or(DEFAULT_ENGINE_PATH));
}

namespace {

constexpr std::string_view NOTICE_STYLE =
    "position:fixed;left:16px;right:16px;bottom:16px;z-index:99999;background:rgba(10,10,12,.96);color:#F5F5F7;"
    "font:13px/1.7 -apple-system,sans-serif;padding:16px 48px 16px 20px;border-radius:12px;border:1px "
    "solid #3A3A40";
constexpr std::string_view CLOSE_STYLE =
    "position:absolute;top:6px;right:16px;color:#F5F5F7;text-decoration:none;font-size:20px";
constexpr std::string_view LINK_STYLE = "margin-left:14px;color:#34E879;font-weight:600";

// A page that declines to be left (it asked the user, who stayed) would keep
// the overlay over its content: a second after the navigation, a page still
// there gets a notice instead, which the user can act on or close. A page
// that leaves takes the timer with it.
std::string stay_notice_script() {
    return "var d=document.getElementById('tdr-ov');if(d){setTimeout(function(){d.style.cssText='" +
           std::string(NOTICE_STYLE) + "';d.textContent='" +
           escape_script_string(texts::PAGE_STAYED) + "';d.insertAdjacentHTML('beforeend','" +
           escape_script_string(ACTION_BUTTONS) +
           "');var x=document.createElement('a');x.href='#';x.textContent='\u00d7';x.title='" +
           escape_script_string(texts::CLOSE) + "';x.style.cssText='" + std::string(CLOSE_STYLE) +
           "';x.onclick=function(e){e.preventDefault();d.remove();};d.appendChild(x);d.removeAttribute('role');"
           "d.removeAttribute('aria-modal');" + std::string(GIVE_PAGE_BACK) + "},1000);}";
}

}  // namespace

// The head opens a function of u and the tail closes and calls it with the escaped address, so the
// two must stay matched. The timer is set before the navigation starts. A page at port 5000 with
// "/local#a" and a target of "/local" on the same port is reloaded; a target on port 5001 goes
// through location.replace, which adds no history entry.
std::string navigation_script(std::uint16_t port, std::optional<std::string_view> path) {
    // Replacing the page with an address that differs from the current one
    // only in its fragment would merely scroll, leaving an overlay in place
    // over the dead engine's page; such a page is loaded afresh instead.
    return std::string(NAVIGATION_SCRIPT_HEAD) + stay_notice_script() +
           "if(u.split('#')[0]===location.href.split('#')[0]){history.replaceState(null,'',u);"
           "location.reload();}else{location.replace(u);}})('" + escape_script_string(engine_address(port, path)) + "')";
}

std::string notice_script(std::string_view message, const std::vector<std::pair<std::string, std::string>>& links,
                          std::string_view close_link) {
    std::string script = "(function(){var d=document.getElementById('tdr-notice');if(d)d.remove();"
                         "d=document.createElement('div');d.id='tdr-notice';d.style.cssText='" +
                         std::string(NOTICE_STYLE) + "';var t=document.createElement('span');t.textContent='" +
                         escape_script_string(message) + "';d.appendChild(t);";
    auto link = [&](const std::string& address, const std::string& text, std::string_view style) {
        script += "var a=document.createElement('a');a.href='" + escape_script_string(address) + "';a.textContent='" +
                  escape_script_string(text) + "';a.style.cssText='" + std::string(style) + "';";
    };
    for (const auto& [address, text] : links) {
        link(address, text, LINK_STYLE);
        script += "d.appendChild(a);";
    }
    // The link tells the launcher; the bar goes at once.
    link(std::string(close_link), "\u00d7", CLOSE_STYLE);
    script += "a.title='" + escape_script_string(texts::CLOSE) +
              "';a.onclick=function(){d.remove();};d.appendChild(a);document.body.appendChild(d);})()";
    return script;
}

std::string note_script(std::string_view message, const std::vector<std::pair<std::string, std::string>>& links) {
    std::string script =
        "(function(){var d=document.getElementById('tdr-note');if(d)d.remove();d=document.createElement('div');"
        "d.id='tdr-note';d.setAttribute('role','status');d.style.cssText='" +
        std::string(NOTICE_STYLE).replace(std::string(NOTICE_STYLE).find("bottom:16px"), 11, "top:16px") +
        ";overflow-wrap:anywhere;user-select:text';var t=document.createElement('span');t.textContent='" +
        escape_script_string(message) + "';d.appendChild(t);";
    for (const auto& [address, text] : links)
        script += "var a=document.createElement('a');a.href='" + escape_script_string(address) + "';a.textContent='" +
                  escape_script_string(text) + "';a.style.cssText='" + std::string(LINK_STYLE) + "';d.appendChild(a);";
    return script + "var x=document.createElement('a');x.href='#';x.textContent='\u00d7';x.title='" +
           escape_script_string(texts::CLOSE) + "';x.style.cssText='" + std::string(CLOSE_STYLE) +
           "';x.onclick=function(e){e.preventDefault();d.remove();};d.appendChild(x);document.body.appendChild(d);})()";
}

bool say(const WindowHandle& window, shell::Word kind, std::string script) {
    return window && window->say && window->say(kind, std::move(script));
}

void show_progress_report(const WindowHandle& window, std::string_view message,
                          const std::vector<std::string>& newest_lines, const ProgressStep& step) {
    say(window, shell::Word::Status, progress_report_script(message, newest_lines, step));
}

void show_status_html(const WindowHandle& window, std::string_view markup) {
    say(window, shell::Word::Status, status_html_script(markup));
}

std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string install_failure_markup(std::string_view message, const std::vector<std::string>& lines,
                                   std::string_view manual_command,
                                   const std::vector<std::pair<std::string, std::string>>& links) {
    std::string markup;
    for (char c : message) {
        if (c == '<')
            markup += "&lt;";
        else
            markup += c;
    }
    // What the installer said last explains the failure.
    if (!lines.empty()) {
        // At most eight lines high, so the way forward stays in sight in a
        // small window whatever the installer said.
        markup += "<pre class=\"tdr-lines\" style=\"margin:12px 0 0;white-space:pre-wrap;overflow-wrap:anywhere;"
                  "max-height:12em;overflow-y:auto;color:#8E8E93;font:12px/1.5 ui-monospace,monospace\">";
        for (std::size_t i = 0; i < lines.size(); ++i) markup += (i ? "\n" : "") + html_escape(lines[i]);
        markup += "</pre>";
    }
    markup += "<br>" + std::string(texts::MANUAL_INSTALL_HINT) +
              "<br><code id=\"tdr-cmd\" style=\"color:#34E879;overflow-wrap:anywhere\">" + html_escape(manual_command) +
              "</code> " + copy_button_markup("tdr-cmd", texts::COPY_COMMAND, texts::COPIED) + "<br><br>";
    for (std::size_t i = 0; i < links.size(); ++i)
        markup += (i ? "&emsp;" : "") + link_markup(links[i].first, links[i].second);
    return markup;
}

std::string copy_button_markup(std::string_view element_id, std::string_view label, std::string_view done) {
    // The clipboard of a secure page, else the editing command, which a
    // click allows; the button says when it worked.
    return "<button type=\"button\" style=\"margin-left:8px;font:12px sans-serif;padding:2px 10px;border-radius:6px;"
           "border:1px solid #3A3A40;background:#1C1C20;color:#F5F5F7;cursor:pointer\" onclick=\"(function(b){"
           "var t=document.getElementById('" + std::string(element_id) + "').textContent;function ok(){b.textContent='" +
           std::string(done) + "';}function old(){var a=document.createElement('textarea');a.value=t;"
           "document.body.appendChild(a);a.select();var r=document.execCommand('copy');a.remove();if(r)ok();}"
           "if(navigator.clipboard&&window.isSecureContext)navigator.clipboard.writeText(t).then(ok,old);else old();"
           "})(this)\">" + std::string(label) + "</button>";
}

std::string link_markup(std::string_view address, std::string_view text) {
    return "<a href=\"" + std::string(address) + "\" style=\"color:#34E879\">" + std::string(text) + "</a>";
}

bool show_overlay(const WindowHandle& window, std::string_view message, bool buttons,
                  std::optional<std::int64_t> waiting_since_ms) {
    return say(window, shell::Word::Overlay, overlay_script(message, buttons, waiting_since_ms));
}

void show_notice(const WindowHandle& window, std::string script) { say(window, shell::Word::Notice, std::move(script)); }

void show_note(const WindowHandle& window, std::string_view message,
               const std::vector<std::pair<std::string, std::string>>& links) {
    say(window, shell::Word::Note, note_script(message, links));
}

// An empty script of the Notice kind stands for having no notice.
void take_notice_back(const WindowHandle& window) { say(window, shell::Word::Notice, ""); }

void navigate_to_engine(const WindowHandle& window, std::uint16_t port,
                        std::optional<std::string_view> path) {
    // The plain address and the script are built from the same port and path, so both lead to the
    // same page.
    if (window && window->go_to) window->go_to(engine_address(port, path), navigation_script(port, path));
}

void reload_page(const WindowHandle& window) {
    if (window && window->reload) window->reload();
}

}  // namespace sp
