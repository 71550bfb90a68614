#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <gtk/gtk.h>

#include "shell/shell.hpp"

namespace quillon {

// Shows a GTK message dialog, modal to `parent` when there is one, and
// returns at once (the main loop goes on running). `answered` is called
// once on the UI thread: with the index of the chosen button, or nothing
// when the dialog was closed otherwise or destroyed with its parent. The
// first button is the default one.
void show_gtk_message_dialog(GtkWindow* parent, MessageDialog dialog,
                             std::function<void(std::optional<std::size_t>)> answered);

}  // namespace quillon
