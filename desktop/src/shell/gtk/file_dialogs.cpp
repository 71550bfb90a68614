/*
 * Shows native GTK file choosers without blocking and reports the outcome through a callback. Each
 * show function moves the callback into a heap object, hands it to the "response" signal as data
 * and returns. The matching handler later takes the object back, reads the chooser, releases the
 * dialog and runs the callback. A response other than accept gives an empty optional.
 */
#include "shell/gtk/file_dialogs.hpp"

#include <memory>
#include <utility>

namespace quillon::gtk {
namespace {

// What one open dialog calls when it answers. Owned by the dialog's
// "response" handler, which runs once; the dialog itself is released there
// too, after which nothing refers to it.
template <typename Answer>
struct PendingDialog {
  std::function<void(Answer)> done;
};

// GTK hands over both the list and its strings, so each name is freed once copied and the list
// cells after the loop.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = names; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
    g_free(item->data);
  }
  g_slist_free(names);
  return paths;
}

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes ownership back from the signal data, so the callback is freed when the handler ends. The
  // type must be the one allocated in show_open_dialog(), as the untyped pointer cannot reveal a
  // mismatch.
  std::unique_ptr<PendingDialog<std::optional<std::vector<std::string>>>> pending(
      static_cast<PendingDialog<std::optional<std::vector<std::string>>>*>(data));
  std::optional<std::vector<std::string>> answer;
  if (response == GTK_RESPONSE_ACCEPT)
    answer = chosen_paths(GTK_FILE_CHOOSER(dialog));
  // The paths have to be read before this, since it gives up the reference held since the dialog
  // was created.
  g_object_unref(dialog);
  pending->done(std::move(answer));
}

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog<std::optional<std::string>>> pending(
      static_cast<PendingDialog<std::optional<std::string>>*>(data));
  std::optional<std::string> answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The name can be null even after an accept; the answer then stays empty, the same as for a
    // cancelled dialog.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); name != nullptr) {
      answer = std::string(name);
      g_free(name);
    }
  }
  g_object_unref(dialog);
  pending->done(std::move(answer));
}

}  // namespace

void show_open_dialog(GtkWindow* parent,
                      std::function<void(std::optional<std::vector<std::string>>)> done) {
  // The reference returned here belongs to this code rather than to the parent window, and it
  // keeps the dialog alive until the response handler drops it.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, TRUE);
  // Only files with a local path can be granted and read.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new PendingDialog<std::optional<std::vector<std::string>>>{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_open_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_save_dialog(GtkWindow* parent, const std::string& proposed_name,
                      std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Replacing an existing file is the user's decision, asked in the dialog.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // This only fills in the name field, and the user can change it, so the answer may differ from
  // the proposed name.
  gtk_file_chooser_set_current_name(chooser, proposed_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new PendingDialog<std::optional<std::string>>{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace quillon::gtk
