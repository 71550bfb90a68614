#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillon::gtk {

// The native open and save dialogs (the desktop portal's where a portal
// runs, GTK's own otherwise), modal for `parent` but not for the event
// loop: they return at once and `done` runs on the UI thread when the user
// has chosen (the paths) or cancelled (nothing). No title and no filters.
void show_open_dialog(GtkWindow* parent,
                      std::function<void(std::optional<std::vector<std::string>>)> done);
void show_save_dialog(GtkWindow* parent, const std::string& proposed_name,
                      std::function<void(std::optional<std::string>)> done);

}  // namespace quillon::gtk
