/*
 * Builds a GTK menu bar from a static table and carries out the items that come down to a window
 * or web view call. A table entry becomes an application action, a menu item that points at it
 * and, where one is given, a keyboard shortcut. The actions share one heap-allocated handler,
 * which receives the action's name, so the ids in the table must match those compared in
 * run_menu_action() if the handler forwards them there.
 */
#include "shell/gtk/application_menu.hpp"

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillon {
namespace {

struct MenuItem {
  const char* id;  // action name, also the item id
  const char* label;
  const char* accelerator;  // or nullptr
};

struct Submenu {
  const char* label;
  std::vector<MenuItem> items;
};

// An underscore in a label marks the following letter as its mnemonic, so "Cu_t" answers to t.
const std::vector<Submenu>& menu_layout() {
  static const std::vector<Submenu> layout = {
      {"_File", {{"close-window", "_Close Window", "<Primary>w"}, {"quit", "_Quit", "<Primary>q"}}},
      {"_Edit",
       {{"undo", "_Undo", "<Primary>z"},
        {"redo", "_Redo", "<Primary><Shift>z"},
        {"cut", "Cu_t", "<Primary>x"},
        {"copy", "_Copy", "<Primary>c"},
        {"paste", "_Paste", "<Primary>v"},
        {"select-all", "Select _All", "<Primary>a"}}},
      {"_View",
       {{"reload", "_Reload", "<Primary>r"}, {"toggle-fullscreen", "Toggle _Full Screen", "F11"}}},
      {"_Window", {{"minimize", "_Minimize", "<Primary>m"}, {"zoom", "_Zoom", nullptr}}},
      {"_Help", {{"check-for-updates", "Check for Updates\u2026", nullptr}}},
  };
  return layout;
}

using ItemHandler = std::function<void(std::string_view)>;

void on_action(GSimpleAction* action, GVariant*, gpointer data) {
  (*static_cast<ItemHandler*>(data))(g_action_get_name(G_ACTION(action)));
}

}  // namespace

void install_application_menu(GtkApplication* application, ItemHandler on_item) {
  // Lives as long as the application's actions, that is the process.
  auto* handler = new ItemHandler(std::move(on_item));
  GMenu* menubar = g_menu_new();
  for (const Submenu& submenu : menu_layout()) {
    GMenu* section = g_menu_new();
    for (const MenuItem& item : submenu.items) {
      GSimpleAction* action = g_simple_action_new(item.id, nullptr);
      g_signal_connect(action, "activate", G_CALLBACK(on_action), handler);
      g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
      // The action map keeps its own reference, as the menus below do for their items and
      // sections, so the local one is given up.
      g_object_unref(action);
      // Actions are added under their plain id but looked up from menus and shortcuts with the
      // application's prefix: "quit" is reached as "app.quit".
      const std::string detailed = std::string("app.") + item.id;
      GMenuItem* menu_item = g_menu_item_new(item.label, detailed.c_str());
      g_menu_item_set_attribute(menu_item, "id", "s", item.id);
      g_menu_append_item(section, menu_item);
      g_object_unref(menu_item);
      if (item.accelerator != nullptr) {
        // GTK reads the shortcuts up to a null pointer, so the array needs that last entry.
        const char* accelerators[] = {item.accelerator, nullptr};
        gtk_application_set_accels_for_action(application, detailed.c_str(), accelerators);
      }
    }
    g_menu_append_submenu(menubar, submenu.label, G_MENU_MODEL(section));
    g_object_unref(section);
  }
  gtk_application_set_menubar(application, G_MENU_MODEL(menubar));
  g_object_unref(menubar);
}

// An id that matches no branch, such as "check-for-updates", does nothing, so the caller has to
// handle that one itself.
void run_menu_action(GtkWindow* window, WebKitWebView* view, std::string_view item_id) {
  static const std::pair<std::string_view, const char*> kEditing[] = {
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  for (const auto& [id, command] : kEditing) {
    if (item_id == id)
      return webkit_web_view_execute_editing_command(view, command);
  }
  if (item_id == "reload")
    return webkit_web_view_reload(view);
  if (item_id == "minimize")
    return gtk_window_iconify(window);
  if (item_id == "zoom") {
    // Zoom is a toggle: it restores a maximized window and maximizes one that is not.
    if (gtk_window_is_maximized(window))
      return gtk_window_unmaximize(window);
    return gtk_window_maximize(window);
  }
  if (item_id == "toggle-fullscreen") {
    // A widget has no GdkWindow before it is realized; such a window counts as not fullscreen. The
    // state is read from GDK on each call, so a change made through the window manager is taken
    // into account.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    const bool fullscreen =
        gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN);
    return fullscreen ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
  }
  if (item_id == "close-window")
    return gtk_window_close(window);
  if (item_id == "quit") {
    return g_application_quit(G_APPLICATION(gtk_window_get_application(window)));
  }
}

}  // namespace quillon
