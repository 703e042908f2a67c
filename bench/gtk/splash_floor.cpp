// The floor the launcher's splash is measured against: a bare GTK window with
// a web view of the same size and background, showing the same page from a
// custom scheme, with the same kind of persistent web data folder. No launcher
// code at all.
//   splash_floor PAGE.html DATA_DIR
#include <webkit2/webkit2.h>

#include <string>

namespace {

void serve(WebKitURISchemeRequest* request, gpointer page) {
    auto* bytes = static_cast<GBytes*>(page);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                     "text/html");
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    gtk_init(&argc, &argv);
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(argv[1], &contents, &length, nullptr)) return 2;
    GBytes* page = g_bytes_new_take(contents, length);

    const std::string data = std::string(argv[2]) + "/data";
    const std::string cache = std::string(argv[2]) + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_mkdir_with_parents(data.c_str(), 0700);
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 (data + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_web_context_register_uri_scheme(context, "floor", serve, page, nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The window's colour too, as the launcher's: no frame of the theme's.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "* { background-color: #0A0A0A; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    GdkRGBA background{0x0A / 255.0, 0x0A / 255.0, 0x0A / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "floor://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
