// The GTK window's menu bar, built from the shell's menu data.
#include "platform/accelerator.hpp"
#include "platform/gtk/shell_state.hpp"

namespace sp::shell::gtk {

namespace {

// "&Copy" -> "_Copy": GTK marks access keys with an underscore.
std::string mnemonic_label(std::string_view label) {
    // An underscore that belongs to the text is doubled so that GTK shows it: "&Save_as" becomes
    // "_Save__as".
    std::string out;
    for (char c : label) {
        if (c == '&')
            out += '_';
        else if (c == '_')
            out += "__";
        else
            out += c;
    }
    return out;
}

// Fills key and modifiers for GTK and returns true, or returns false when the text does not parse
// or GDK does not know the key. On false the caller must not use either value.
bool gtk_accelerator(std::string_view text, guint& key, GdkModifierType& modifiers) {
    auto parsed = parse_accelerator(text);
    if (!parsed) return false;
    int flags = (parsed->control ? GDK_CONTROL_MASK : 0) | (parsed->shift ? GDK_SHIFT_MASK : 0) |
                (parsed->alt ? GDK_MOD1_MASK : 0) | (parsed->super ? GDK_SUPER_MASK : 0);
    modifiers = GdkModifierType(flags);
    // Counted in characters, not bytes, so a single non-ASCII letter takes this branch too. The
    // key is lowered because GTK expects accelerator keys in lower case: "Ctrl+Shift+R" becomes
    // the key "r" with the Shift flag.
    if (g_utf8_strlen(parsed->key.c_str(), -1) == 1)
        key = gdk_keyval_to_lower(gdk_unicode_to_keyval(g_utf8_get_char(parsed->key.c_str())));
    else if (key = gdk_keyval_from_name(parsed->key.c_str()); key == GDK_KEY_VoidSymbol)
        key = 0;
    return key != 0;
}

using MenuAction = std::function<void()>;

// Appends an item to the menu and runs the action on its "activate" signal, which a click and the
// accelerator both emit. A missing or unusable accelerator still leaves a working item.
GtkWidget* add_item(GtkWidget* menu, std::string_view label, MenuAction action,
                    GtkAccelGroup* accel_group = nullptr, std::string_view accelerator = {}, bool choice = false) {
    GtkWidget* item = choice ? gtk_check_menu_item_new_with_mnemonic(mnemonic_label(label).c_str())
                             : gtk_menu_item_new_with_mnemonic(mnemonic_label(label).c_str());
    // Drawn as a radio button, but not in a GTK radio group: GTK does not clear the other marks,
    // mark_choices sets them.
    if (choice) gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
    g_signal_connect_data(
        item, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<MenuAction*>(data))(); }),
        new MenuAction(std::move(action)),
        [](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); },
        GConnectFlags(0));
    guint key;
    GdkModifierType modifiers;
    // key and modifiers have no value until gtk_accelerator returns true, so the order of this
    // test matters.
    if (accel_group != nullptr && gtk_accelerator(accelerator, key, modifiers))
        gtk_widget_add_accelerator(item, "activate", accel_group, key, modifiers,
                                   GTK_ACCEL_VISIBLE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

// Returns the inner menu that items go into, not the title item on the bar that opens it.
GtkWidget* add_submenu(GtkWidget* bar, std::string_view title) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonic_label(title).c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return menu;
}

// What a standard item does to the window it belongs to.
void carry_out(StandardItem item, WindowState& state) {
    // Editing commands go to the web view, which applies them to whatever has the focus in the
    // page. A window without a view ignores them.
    auto edit = [&state](const char* command) {
        if (state.view != nullptr) webkit_web_view_execute_editing_command(state.view, command);
    };
    GtkWindow* window = GTK_WINDOW(state.window);
    switch (item) {
        case StandardItem::Close: gtk_window_close(window); break;
        // Every window closes as its own Close would, asking its page.
        case StandardItem::Exit:
            for (const auto& open : shell_state().windows.all())
                if (open->window != nullptr) gtk_window_close(GTK_WINDOW(open->window));
            break;
        case StandardItem::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
        case StandardItem::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
        case StandardItem::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
        case StandardItem::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
        case StandardItem::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
        case StandardItem::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
        case StandardItem::Minimize: gtk_window_iconify(window); break;
        case StandardItem::Maximize: gtk_window_maximize(window); break;
        case StandardItem::About: {
            // Kept in a local so that the pointer from c_str() stays valid during the call below.
            const Identity names = identity();
            const char* version = shell_state().config ? shell_state().config->version.c_str() : "";
            gtk_show_about_dialog(window, "program-name", names.name.c_str(), "version", version, nullptr);
            break;
        }
    }
}

}  // namespace

// The choices of a menu, marked anew each time it opens.
using Choices = std::vector<std::pair<GtkWidget*, std::function<bool()>>>;

// Setting a mark activates the item as a click would; that is no choice.
bool marking = false;  // UI thread only

// Runs when a menu is shown and asks each choice's function whether it holds now. GTK emits
// "activate" during set_active when a mark changes, so the marking flag must cover the whole loop;
// without it, opening a menu could carry out a choice.
void mark_choices(GtkWidget*, gpointer data) {
    marking = true;
    for (const auto& [item, chosen] : *static_cast<Choices*>(data))
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), chosen() ? TRUE : FALSE);
    marking = false;
}

// Builds the whole bar for one window. The actions of standard items act on that window, while
// other items only pass their id to menu_item_chosen.
GtkWidget* build_menu_bar(const std::shared_ptr<WindowState>& state, GtkAccelGroup* accel_group) {
    GtkWidget* bar = gtk_menu_bar_new();
    // Actions hold the window weakly: a strong reference would keep its state alive for as long as
    // the menu item exists.
    std::weak_ptr<WindowState> weak = state;
    for (const Submenu& submenu : menu_bar()) {
        GtkWidget* menu = add_submenu(bar, submenu.title);
        auto* choices = new Choices;
        // Connected while the list is still empty; the loop below fills it through the same
        // pointer. The handler owns the list and deletes it with the connection.
        g_signal_connect_data(menu, "show", G_CALLBACK(mark_choices), choices,
                              [](gpointer data, GClosure*) { delete static_cast<Choices*>(data); }, GConnectFlags{});
        for (const MenuItem& item : submenu.items) {
            // An empty id means a separator, which gets no action and no mark.
            if (item.id.empty()) {
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
                continue;
            }
            MenuAction action;
            if (auto standard = standard_item(item.id))
                action = [weak, standard = *standard] {
                    if (auto s = weak.lock(); s && s->window != nullptr) carry_out(standard, *s);
                };
            else
                action = [id = item.id] {
                    if (!marking) menu_item_chosen(id);
                };
            GtkWidget* widget = add_item(menu, item.label, std::move(action), accel_group, item.accelerator,
                                         item.chosen != nullptr);
            // Only items with a chosen function were made as check items above, so the cast in
            // mark_choices holds for each entry.
            if (item.chosen) choices->emplace_back(widget, item.chosen);
        }
    }
    return bar;
}

}  // namespace sp::shell::gtk
