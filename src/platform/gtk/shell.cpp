// The shell on GTK 3 and WebKitGTK: the process's start, the run loop, the
// program's messages to the user, what it opens outside and puts on the
// clipboard. The window is window.cpp's, its page web_view.cpp's, the menu
// bar menu.cpp's.
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/gtk/shell_state.hpp"
#include "platform/shell_texts.hpp"

// After the toolkit's own headers, which say which backends it has.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace sp::shell {

namespace gtk {

ShellState& shell_state() {
    // Never destroyed: workers reach it until the process has ended.
    static ShellState& state = *new ShellState;
    return state;
}

}  // namespace gtk

using namespace gtk;

bool post_to_ui(std::function<void()> work) {
    ShellState& shell = shell_state();
    if (std::this_thread::get_id() == shell.ui_thread) {
        work();
        return true;
    }
    if (!shell.loop_running) return false;
    using Work = std::function<void()>;
    guint id = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
    return id != 0;
}

namespace {

// The desktop's startup-notification id. GTK reads and unsets it while it
// starts, which would race with the threads that already read the
// environment; so it is taken first and handed over once GTK runs.
std::optional<std::string>& startup_id() {
    static std::optional<std::string> id;
    return id;
}

void hand_over_startup_id() {
    const auto& id = startup_id();
    if (!id || id->empty() || !g_utf8_validate(id->data(), static_cast<gssize>(id->size()), nullptr)) return;
    GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, id->c_str());
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, id->c_str());
#endif
}

}  // namespace

void prepare_process() {
    static bool prepared = false;  // once per process, as a test may run twice
    if (prepared) return;
    prepared = true;
    // The locale is set here, not by GTK while the engine's thread already
    // formats system messages.
    std::setlocale(LC_ALL, "");
    gtk_disable_setlocale();
    if (const char* id = g_getenv("DESKTOP_STARTUP_ID")) startup_id() = id;
    g_unsetenv("DESKTOP_STARTUP_ID");
    // Logging out or Ctrl+C in a terminal ends the loop like closing the
    // window, so the exit handler still stops the engine.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_CONTINUE;
        }, nullptr);
    // GLib does not watch SIGQUIT (Ctrl+\ in a terminal); it comes through a
    // pipe to the same end.
    static int quit_pipe[2] = {-1, -1};
    if (::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action{};
        action.sa_handler = [](int) {
            const char byte = 1;
            (void)!::write(quit_pipe[1], &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGQUIT, &action, nullptr);
        g_unix_fd_add(quit_pipe[0], G_IO_IN, [](int fd, GIOCondition, gpointer) -> gboolean {
            char bytes[16];
            while (::read(fd, bytes, sizeof bytes) > 0) {
            }
            gtk_main_quit();
            return G_SOURCE_CONTINUE;
        }, nullptr);
    }
}

std::string built_in_origin(const AppConfig& config) { return config.asset_host + "://app/"; }

int run(const AppConfig& config, std::function<os::Result<void>()> setup, std::function<void(RunEvent)> on_run_event) {
    ShellState& shell = shell_state();
    shell.config = &config;
    shell.asset_origin = built_in_origin(config);
    keep_identity(config);
    shell.ui_thread = std::this_thread::get_id();
    static bool initialised = false;  // the toolkit is set up once per process
    if (!initialised) {
        prepare_process();
        if (!gtk_init_check(nullptr, nullptr))
            fatal("building the application failed: cannot open a display");
        // A display that goes away (the X server ended, the window killed by
        // the window manager) ends the program as a fatal error does: the
        // engine stopped and the log written, not the toolkit's bare exit.
        if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
            XSetIOErrorHandler([](Display*) -> int {
                fatal("lost the connection to the display");
            });
        hand_over_startup_id();
        g_set_application_name(config.name.c_str());
        gtk_window_set_default_icon_name(config.identifier.c_str());
        shell.context = make_web_context(config);
        initialised = true;
    }

    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            if (auto done = (*static_cast<std::function<os::Result<void>()>*>(data))(); !done) fatal(done.error().text);
            return G_SOURCE_REMOVE;
        },
        new std::function<os::Result<void>()>(std::move(setup)),
        [](gpointer data) { delete static_cast<std::function<os::Result<void>()>*>(data); });

    shell.loop_running = true;
    gtk_main();
    shell.loop_running = false;
    for (const auto& state : shell.windows.all()) report_place(*state);
    shell.windows.end_all();
    if (on_run_event) on_run_event(RunEvent::Exit);
    return 0;
}

namespace {

EnvironmentValues& outside_environment() {
    static EnvironmentValues& values = *new EnvironmentValues;
    return values;
}

}  // namespace

void set_outside_environment(EnvironmentValues values) { outside_environment() = std::move(values); }

namespace {

// The desktop's default handler, its outcome told once it is known (a
// handler started, or none there, or it failed to start).
void launch_default(const std::string& uri, OutsideDone done) {
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const auto& [name, value] : outside_environment()) {
        if (value) g_app_launch_context_setenv(context, name.c_str(), value->c_str());
        else g_app_launch_context_unsetenv(context, name.c_str());
    }
    struct Launch {
        std::string uri;
        OutsideDone done;
    };
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), context, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
            GError* error = nullptr;
            std::optional<std::string> failure;
            if (!g_app_info_launch_default_for_uri_finish(result, &error))
                failure = error != nullptr ? std::string(error->message) : std::string("failed");
            g_clear_error(&error);
            outside_open_ended(launch->uri, std::move(failure), launch->done);
        },
        new Launch{uri, std::move(done)});
    g_object_unref(context);
}

}  // namespace

void open_outside(const std::string& uri, OutsideDone done) {
    if (may_open_with_desktop(uri)) launch_default(uri, std::move(done));
}

void open_path(const std::filesystem::path& folder, OutsideDone done) {
    if (gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr)) {
        launch_default(uri, std::move(done));
        g_free(uri);
    }
}

bool copy_text(std::string text) {
    return post_to_ui([text = std::move(text)] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
        // A clipboard manager, where the desktop runs one, keeps it after exit.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        gtk_clipboard_store(clipboard);
    });
}

std::string web_view_description() {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
}

namespace gtk {

void show_message(GtkWindow* parent, const Message& message, std::function<void(bool accepted)> answered) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               message.type, GTK_BUTTONS_NONE, "%s", message.text.c_str());
    if (!message.detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), identity().name.c_str());
    if (!message.cancel.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), message.cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), message.accept.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), message.accept_by_default ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            auto* answered = static_cast<std::function<void(bool)>*>(data);
            gtk_widget_destroy(GTK_WIDGET(dialog));
            if (*answered) (*answered)(response == GTK_RESPONSE_ACCEPT);
        }),
        new std::function<void(bool)>(std::move(answered)),
        +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); }, GConnectFlags{});
    gtk_widget_show(dialog);
}

}  // namespace gtk

namespace {

GtkWindow* window_of(std::string_view label) {
    auto state = shell_state().windows.find(label);
    return state && state->window ? GTK_WINDOW(state->window) : nullptr;
}

}  // namespace

void confirm(std::string_view label, const std::string& text, const std::string& accept,
             std::function<void()> accepted) {
    show_message(window_of(label), {GTK_MESSAGE_QUESTION, text, "", accept, std::string(texts::CANCEL), true},
                 [accepted = std::move(accepted)](bool yes) {
                     if (yes && accepted) accepted();
                 });
}

void tell(std::string_view label, const std::string& text) {
    show_message(window_of(label), {GTK_MESSAGE_INFO, text, "", std::string(texts::OK), "", true}, nullptr);
}

// The desktop's own chooser where it has one (a portal), GTK's otherwise;
// answered through "response", like the messages.
void choose_folder(std::string_view label, const std::string& title, const std::string& accept, FolderChosen chosen) {
    if (auto answer = take_folder_answer()) return chosen(std::move(*answer));
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), window_of(label), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                                accept.c_str(), std::string(texts::CANCEL).c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            std::optional<std::string> folder;
            if (response == GTK_RESPONSE_ACCEPT)
                if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    folder = name;
                    g_free(name);
                }
            (*static_cast<FolderChosen*>(data))(std::move(folder));
            g_object_unref(dialog);
        }),
        new FolderChosen(std::move(chosen)), +[](gpointer data, GClosure*) { delete static_cast<FolderChosen*>(data); },
        GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void quit() {
    post_to_ui([] { gtk_main_quit(); });
}

void fatal(std::string_view message) {
    before_fatal_exit(message);
    const std::string program = identity().program;
    std::fprintf(stderr, "%s: %.*s\n", program.c_str(), static_cast<int>(message.size()), message.data());
    std::_Exit(1);
}

}  // namespace sp::shell
