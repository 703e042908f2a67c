// The GTK web view: its profile kept between runs, and a dropped file that
// never replaces the page.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <atomic>
#include <future>

#include "gui_support.hpp"
#include "launch_support.hpp"
#include "platform/os/files.hpp"
#include "platform/os/process.hpp"

namespace sp {
namespace {

using namespace test;

// One launcher run on the stand-in engine: `body` runs once its page shows.
void run_on_engine_page(const std::function<void()>& body) {
    auto app = std::make_shared<App>();
    app->data_dir = *os::roaming_data_dir() / "com.kestrel-forge.skeinpath";
    app->bootstrap = [](const WindowHandle& window, const AppHandle& app, const StartIntent&) {
        launch_engine(window, app, Installed{SP_STANDIN_ENGINE}, std::nullopt);
    };
    run_launcher(app, [&] {
        ASSERT_EQ(wait_for_page_value("location.pathname", "/local"), "/local");
        body();
        ++app->engine.generation;
    });
}

// The two halves run in launcher processes of their own, started by the test below.
TEST(ProfilePhase, DISABLED_Store) {
    run_on_engine_page([] {
        EXPECT_EQ(page_value("document.cookie = 'sp_login=yes; max-age=86400; path=/', "
                             "localStorage.setItem('sp_theme', 'dark'), 'stored'"),
                  "stored");
    });
}

TEST(ProfilePhase, DISABLED_Read) {
    run_on_engine_page([] {
        EXPECT_EQ(page_value("document.cookie"), "sp_login=yes");
        EXPECT_EQ(page_value("localStorage.getItem('sp_theme')"), "dark");
    });
}

int run_phase(const char* name) {
    os::Command command;
    command.program = "/proc/self/exe";
    command.args = {std::string("--gtest_filter=ProfilePhase.DISABLED_") + name,
                    "--gtest_also_run_disabled_tests"};
    auto spawned = os::spawn(command);
    EXPECT_TRUE(spawned) << spawned.error().text;
    if (!spawned) return -1;
    int pid = spawned->pid;
    auto status = os::wait(*spawned);
    // The next run must find the port of this one free again.
    EXPECT_TRUE(wait_until([pid] { return engines_started_by(pid).empty(); }));
    return status ? static_cast<int>(status->code) : -1;
}

TEST(Profile, CookiesAndStorageOfTheEnginePageSurviveARelaunch) {
    IsolatedEnv env;
    ASSERT_EQ(run_phase("Store"), 0);
    ASSERT_EQ(run_phase("Read"), 0);
    EXPECT_TRUE(std::filesystem::exists(env.data / "com.kestrel-forge.skeinpath/webview/cookies.sqlite"));
}

// Runs `fn` on the UI thread and waits for it.
void on_ui_thread(std::function<void()> fn) {
    // Shared, so a call that comes after the wait gave up touches nothing freed.
    auto done = std::make_shared<std::promise<void>>();
    auto answered = done->get_future();
    auto* call = new std::function<void()>([fn = std::move(fn), done] {
        fn();
        done->set_value();
    });
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // The UI thread answers at once unless the loop has ended; never wait forever.
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// Drags that the source window saw end.
std::atomic<int> drags_ended{0};

// A small window of "another application" that offers a file for dragging.
GtkWidget* file_source(const std::string& uri) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "sp-drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry target{const_cast<char*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    using DataGet = void (*)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint, gpointer);
    DataGet provide = [](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                         gpointer uri) {
        char* uris[] = {static_cast<char*>(uri), nullptr};
        gtk_selection_data_set_uris(data, uris);
    };
    g_signal_connect_data(
        box, "drag-data-get", G_CALLBACK(provide),
        g_strdup(uri.c_str()), [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
    using DragEnd = void (*)(GtkWidget*, GdkDragContext*, gpointer);
    DragEnd ended = [](GtkWidget*, GdkDragContext*, gpointer) { ++drags_ended; };
    g_signal_connect(box, "drag-end", G_CALLBACK(ended), nullptr);
    gtk_window_move(GTK_WINDOW(window), 1260, 40);
    gtk_widget_show_all(window);
    return window;
}

// Drags the file from the source window onto the middle of the page and
// drops it there once the page has seen it, as a user does.
void drop_file_onto_page() {
    xdotool({"search", "--sync", "--onlyvisible", "--name", "^sp-drag-source$"});
    const int ended_before = drags_ended;
    const int over_before = std::stoi(page_value("window.spOver").value_or("0"));
    xdotool({"mousemove", "--sync", "1320", "100", "mousedown", "1", "mousemove", "--sync",
                 "1300", "110", "mousemove", "--sync", "1200", "300"});
    int step = 0;
    EXPECT_TRUE(wait_until([&] {
        ++step;
        xdotool({"mousemove", "--sync", std::to_string(600 + step % 20), "400"});
        return std::stoi(page_value("window.spOver").value_or("0")) > over_before;
    }));
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(wait_until([&] { return drags_ended > ended_before; }));
}

TEST(Drop, AFileDroppedOnTheWindowNeverReplacesThePage) {
    auto app = std::make_shared<App>();
    app->bootstrap = [](const WindowHandle&, const AppHandle&, const StartIntent&) {};
    TempDir dir;
    auto file = dir.path / "notes.txt";
    write_file(file, "a dropped file");
    run_launcher(app, [&] {
        const std::string start = page_value("location.href").value_or("");
        GtkWidget* source = nullptr;
        on_ui_thread([&] { source = file_source("file://" + file.string()); });
        // The document counts what reaches it, so its replacement would show.
        page_value("window.spOver = 0; document.addEventListener('dragover', () => spOver++), 'ready'");
        // The second drop also gives a late navigation from the first its time.
        for (int drop = 1; drop <= 2; ++drop) {
            drop_file_onto_page();
            EXPECT_EQ(page_value("location.href"), start) << drop;
            EXPECT_EQ(page_value("typeof spOver"), "number") << drop;
        }
        on_ui_thread([&] { gtk_widget_destroy(source); });
    });
}

}  // namespace
}  // namespace sp
