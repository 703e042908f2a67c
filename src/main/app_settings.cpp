/*
 * Builds the configuration the shell starts from: one window and one asset. The two hang together
 * by path, since the window's start page index.html is served from the embedded splash page.
 */
#include "main/app_settings.hpp"

namespace sp {

namespace embedded {
extern const std::string_view splash_page;
extern const std::string_view window_icon;
}  // namespace embedded

shell::AppConfig app_config() {
    shell::AppConfig config;
    config.name = PRODUCT_NAME;
    config.version = PRODUCT_VERSION;
    config.identifier = APP_IDENTIFIER;
    config.program = "skeinpath-desktop";
    config.asset_host = "skeinpath";
    // The label is how setup_shell finds these settings again; with no window under MAIN_WINDOW it
    // ends in shell::fatal.
    config.windows.push_back(shell::WindowSettings{
        .label = std::string(MAIN_WINDOW),
        .title = std::string(PRODUCT_NAME),
        .start_page = "index.html",
        .width = 1200,
        .height = 800,
        .min_width = 800,
        .min_height = 600,
        // The splash page's own background, so nothing white flashes first.
        .background = {0x0A, 0x0A, 0x0A, 0xFF},
        .zoom_hotkeys = false,
    });
    // This path must keep matching start_page above.
    config.assets.push_back({"/index.html", "text/html", embedded::splash_page});
    config.window_icon_rgba = embedded::window_icon;
    config.window_icon_size = 32;
    return config;
}

}  // namespace sp
