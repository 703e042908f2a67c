// The calls only tests and checks make, on the GTK shell.
#include "platform/gtk/shell_state.hpp"
#include "platform/shell_testing.hpp"

#include <memory>

namespace sp::shell::testing {

using gtk::shell_state;

// No value is answered when no window has the label, its view is null or the script fails; a
// script that yields undefined still answers, with the text "null".
std::optional<std::string> evaluate_with_result(std::string_view label, const std::string& script) {
    auto state = shell_state().windows.find(label);
    if (!state) return std::nullopt;
    return ask_ui([state, script](const Answer& answer) {
        if (state->view == nullptr) return answer(std::nullopt);
        webkit_web_view_evaluate_javascript(
            state->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // The evaluation ends after the call that began it has returned, so it carries its
                // own heap copy of the answer, freed here on either path.
                std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value == nullptr) {
                    g_clear_error(&error);
                    return (*answer)(std::nullopt);
                }
                // A string comes back bare, anything else as JSON: 'a' gives a, ({n: 1}) gives
                // {"n":1}. Undefined has no JSON and leaves a null pointer.
                char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
                (*answer)(text != nullptr ? std::string(text) : std::string("null"));
                g_free(text);
                g_object_unref(value);
            },
            new Answer(answer));
    });
}

void close_window(std::string_view label) {
    auto state = shell_state().windows.find(label);
    if (!state) return;
    post_to_ui([state] {
        // Asks as the title bar's button does, through "delete-event", whose handler may keep the
        // window open.
        if (state->window != nullptr) gtk_window_close(GTK_WINDOW(state->window));
    });
}

}  // namespace sp::shell::testing
