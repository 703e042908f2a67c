// What the window lets pages do, through the real executable on a stand-in
// engine, with another web site on this machine: its pages never show in
// the window nor hear the launcher, its frames give no command, and it gets
// no permission the engine's own pages get.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "gui_support.hpp"
#include "launcher_support.hpp"
#include "platform/os/loopback.hpp"

namespace sp {
namespace {

using namespace test;

std::uint16_t saved_port(const IsolatedEnv& env) {
    return static_cast<std::uint16_t>(std::atoi(read_file(env.data / "com.kestrel-forge.skeinpath/engine-port").c_str()));
}

// Clicks at the point until `done` holds: the first clicks may land before
// the page under the pointer has been laid out.
bool click_until(int launcher, int x, int y, const std::function<bool()>& done) {
    return wait_until([&] {
        if (done()) return true;
        click_in_window(launcher, x, y);
        return wait_until(done, 1s);
    });
}

// A path as a D-Bus address writes it: every byte but a few %-escaped.
std::string bus_address_path(const std::string& path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::string_view("-_/.\\*").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// A session bus of the test's own with a stand-in of the desktop's
// notification service on it, for the programs started after it.
struct NotificationService {
    explicit NotificationService(const IsolatedEnv& env) : record(env.root.path / "notifications") {
        const auto socket = env.root.path / "bus";
        write_file(env.root.path / "bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:path=" + bus_address_path(text(socket)) +
                       "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                       "<allow own=\"*\"/><allow receive_sender=\"*\"/><allow user=\"*\"/></policy></busconfig>\n");
        bus = start({"dbus-daemon", {"--nofork", "--config-file=" + text(env.root.path / "bus.conf")}});
        EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(socket); })) << "no session bus";
        set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus_address_path(text(socket)));
        set_env("SP_NOTIFICATIONS_RECORD", text(record));
        service = start({SP_STANDIN_NOTIFICATIONS, {}});
        EXPECT_TRUE(wait_until([&] { return read_file(record).starts_with("ready\n"); })) << "no notification service";
    }
    ~NotificationService() {
        for (auto* child : {&service, &bus})
            if (*child) {
                (void)os::terminate(**child);
                (void)os::wait(**child);
            }
    }
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    static std::optional<os::Child> start(std::pair<std::string, std::vector<std::string>> program) {
        os::Command command;
        command.program = program.first;
        command.args = program.second;
        command.std_out = os::Stdio::Null;
        command.std_err = os::Stdio::Null;
        auto spawned = test::spawn(command);
        if (!spawned) ADD_FAILURE() << program.first << " did not start: " << spawned.error().text;
        return spawned ? std::optional<os::Child>(std::move(*spawned)) : std::nullopt;
    }
    std::filesystem::path record;
    std::optional<os::Child> bus, service;
};

class PagePolicyWindow : public ::testing::Test {
protected:
    IsolatedEnv env;
    std::filesystem::path requests = env.root.path / "requests";

    void SetUp() override {
        set_env("PATH", "/usr/bin:/bin");
        install_engine_tool(env);
        set_env("SP_STANDIN_REQUEST_LOG", text(requests));
    }
    bool engine_asked(const std::string& path) const { return contains(read_file(requests), " " + path + "\n"); }
    bool logged_part(const std::string& part) const { return contains(read_file(launcher_log(env)), part); }
};

// A plain link on the engine's page to another site on this machine: that
// site's page never loads in the window, and when the engine then dies
// twice, the report with the engine's error output goes to the engine's
// page, never to the other site.
TEST_F(PagePolicyWindow, AnotherSitesPageNeitherShowsInTheWindowNorHearsTheLauncher) {
    SKIP_WITH_REAL_TOOLS();
    OtherSite other(env, "other",
                    "<script>fetch('/ran');setInterval(()=>fetch('/leak?'+encodeURIComponent("
                    "document.body.innerText.slice(0,100))),100)</script>");
    // The engine's page tells a third site when a report covers it: its
    // engine is dead by then.
    OtherSite witness(env, "witness", "");
    set_env("SP_STANDIN_PAGE_EXTRA", "<a href=\"" + other.origin() +
                                         "/\" style=\"position:fixed;inset:0;z-index:9\">elsewhere</a><script>"
                                         "setInterval(()=>{if(document.getElementById('tdr-ov'))fetch('" +
                                         witness.origin() + "/covered',{mode:'no-cors'})},100)</script>");
    os::Child launcher = start_launcher();
    const std::vector<int> engines = wait_for_one_engine(launcher);
    ASSERT_EQ(engines.size(), 1u);
    auto asked_by = [&](int engine, const std::string& path) {
        return contains(read_file(requests), std::to_string(engine) + " " + path + "\n");
    };
    ASSERT_TRUE(wait_until([&] { return asked_by(engines[0], "/local"); })) << read_file(requests);

    EXPECT_TRUE(click_until(launcher.pid, 600, 400,
                            [&] { return logged_part("refused a page that is not the engine's in the window"); }))
        << read_file(launcher_log(env));
    EXPECT_FALSE(contains(other.requests(), " /ran\n")) << other.requests();

    // The engine dies twice within the restart window.
    os::loopback_exchange(saved_port(env), "GET /crash?code=3 HTTP/1.1\r\n\r\n", 64, 2s);
    int second = 0;
    EXPECT_TRUE(wait_until([&] {
        const auto now = engines_started_by(launcher.pid);
        if (now.size() == 1 && now[0] != engines[0]) second = now[0];
        return second != 0 && asked_by(second, "/local");
    })) << read_file(requests);
    os::loopback_exchange(saved_port(env), "GET /crash?code=4 HTTP/1.1\r\n\r\n", 64, 2s);
    EXPECT_TRUE(wait_until([&] { return contains(witness.requests(), " /covered\n"); })) << witness.requests();
    EXPECT_FALSE(contains(other.requests(), "/leak")) << other.requests();
    terminate_launcher(launcher, engines_started_by(launcher.pid));
}

// The user clicks a tandor: link inside a frame of another site on the
// engine's page: the install source stays as it was, the engine keeps
// running, and the log says why, once.
TEST_F(PagePolicyWindow, AFrameOfAnotherSiteGivesTheLauncherNoCommand) {
    SKIP_WITH_REAL_TOOLS();
    OtherSite framed(env, "framed",
                     "<a href=\"tandor://retry-mirror\" style=\"position:fixed;inset:0;display:block;z-index:9;"
                     "background:#123\">mirror</a>");
    set_env("SP_STANDIN_PAGE_EXTRA", "<iframe src=\"" + framed.origin() +
                                         "/frame\" style=\"position:fixed;inset:0;width:100%;height:100%;border:0;"
                                         "z-index:9\"></iframe>");
    os::Child launcher = start_launcher();
    const std::vector<int> engines = wait_for_one_engine(launcher);
    ASSERT_EQ(engines.size(), 1u);
    ASSERT_TRUE(wait_until([&] { return contains(framed.requests(), " /frame\n"); })) << framed.requests();

    const std::string refusal = "refused a tandor: link: from a frame inside the page";
    EXPECT_TRUE(click_until(launcher.pid, 600, 400, [&] { return logged_part(refusal); }))
        << read_file(launcher_log(env));
    const std::string log = read_file(launcher_log(env));
    EXPECT_EQ(log.find(refusal), log.rfind(refusal)) << "logged once";
    EXPECT_FALSE(contains(log, "install source set to")) << log;
    EXPECT_FALSE(std::filesystem::exists(env.home / ".config/com.kestrel-forge.skeinpath/settings.ini"));
    EXPECT_EQ(engines_started_by(launcher.pid), engines);
    terminate_launcher(launcher, engines);
}

// The engine's page asks to notify and to know where the user is, and a
// frame of another site on it asks to notify: the engine may notify, nobody
// learns the location, the frame gets nothing, and nothing asks the user.
TEST_F(PagePolicyWindow, TheEngineMayNotifyAndAFrameOfAnotherSiteGetsNothing) {
    SKIP_WITH_REAL_TOOLS();
    OtherSite framed(env, "framed",
                     "<button style=\"position:fixed;inset:0;width:100%;height:100%;z-index:9\" onclick=\""
                     "Notification.requestPermission().then(p=>fetch('/notify?'+p))\">ask</button>");
    set_env("SP_STANDIN_PAGE_EXTRA",
            "<button id=\"ask\" style=\"position:fixed;left:0;top:0;width:50%;height:100%;z-index:9\">ask</button>"
            "<iframe src=\"" + framed.origin() +
                "/frame\" style=\"position:fixed;right:0;top:0;width:50%;height:100%;border:0;z-index:9\"></iframe>"
                "<script>document.getElementById('ask').onclick=()=>{Notification.requestPermission().then(p=>"
                "fetch('/notify?'+p));navigator.geolocation.getCurrentPosition(()=>fetch('/where?known'),"
                "e=>fetch('/where?'+e.code))}</script>");
    os::Child launcher = start_launcher();
    const std::vector<int> engines = wait_for_one_engine(launcher);
    ASSERT_EQ(engines.size(), 1u);
    ASSERT_TRUE(wait_until([&] { return contains(framed.requests(), " /frame\n"); })) << framed.requests();

    EXPECT_TRUE(click_until(launcher.pid, 300, 400, [&] { return engine_asked("/notify?granted"); }))
        << read_file(requests);
    EXPECT_TRUE(wait_until([&] { return engine_asked("/where?1"); })) << read_file(requests);  // PERMISSION_DENIED
    EXPECT_TRUE(click_until(launcher.pid, 900, 400, [&] { return contains(framed.requests(), " /notify?"); }))
        << framed.requests();
    EXPECT_TRUE(contains(framed.requests(), " /notify?denied\n")) << framed.requests();
    EXPECT_TRUE(wait_until([&] {
        return logged_part("refused the location to http://127.0.0.1:" + std::to_string(saved_port(env)) + "\n");
    })) << read_file(launcher_log(env));
    // Nothing asked the user: the launcher's only window is its main one.
    EXPECT_EQ(shown_windows_of(launcher.pid).size(), 1u);
    terminate_launcher(launcher, engines);
}

// A notification the engine shows reaches the desktop's notification
// service under the program's name, and the user's click on it reaches
// the page.
TEST_F(PagePolicyWindow, TheEnginesNotificationReachesTheDesktopAndItsClickThePage) {
    SKIP_WITH_REAL_TOOLS();
    NotificationService desktop(env);
    set_env("SP_STANDIN_PAGE_EXTRA",
            "<button id=\"ask\" style=\"position:fixed;inset:0;z-index:9\">ask</button><script>"
            "document.getElementById('ask').onclick=()=>Notification.requestPermission().then(p=>{"
            "const n=new Notification('导出完成',{body:'results.csv'});n.onclick=()=>fetch('/clicked')})</script>");
    os::Child launcher = start_launcher();
    const std::vector<int> engines = wait_for_one_engine(launcher);
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_TRUE(click_until(launcher.pid, 600, 400, [&] { return contains(read_file(desktop.record), "notify "); }))
        << read_file(desktop.record);
    EXPECT_TRUE(contains(read_file(desktop.record), "notify Tandor|导出完成|results.csv|default,打开\n"))
        << read_file(desktop.record);
    EXPECT_TRUE(wait_until([&] { return engine_asked("/clicked"); })) << read_file(requests);
    terminate_launcher(launcher, engines);
}

}  // namespace
}  // namespace sp
