/*
 * Shows a modal message dialog without blocking and reports the choice through a callback that
 * runs at most once. The callback sits in a heap object attached to the dialog's response signal.
 * A response reports a button index or nothing, then destroys the dialog; releasing the signal
 * handler frees the object.
 */
#include "shell/gtk/message_dialog.hpp"

#include <utility>

namespace quillon {
namespace {

// The dialog's callback, owned by the dialog widget and freed with it.
struct PendingAnswer {
  std::function<void(std::optional<std::size_t>)> answered;
  bool done = false;

  void answer(std::optional<std::size_t> index) {
    if (done)
      return;
    // Set before the call, so a second answer arriving while the callback runs is ignored.
    done = true;
    answered(index);
  }
};

GtkMessageType message_type(MessageDialog::Kind kind) {
  switch (kind) {
    case MessageDialog::Kind::warning:
      return GTK_MESSAGE_WARNING;
    case MessageDialog::Kind::error:
      return GTK_MESSAGE_ERROR;
    case MessageDialog::Kind::information:
      break;
  }
  return GTK_MESSAGE_INFO;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingAnswer*>(data);
  // Buttons answer with their index; closing the window or pressing Escape
  // answers with a negative response.
  pending->answer(response >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(response))
                                : std::nullopt);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_pending(gpointer data, GClosure*) {
  auto* pending = static_cast<PendingAnswer*>(data);
  // Has no effect after a response; a dialog destroyed without one, for instance along with its
  // parent, reports nullopt here.
  pending->answer(std::nullopt);
  delete pending;
}

}  // namespace

void show_gtk_message_dialog(GtkWindow* parent, MessageDialog dialog,
                             std::function<void(std::optional<std::size_t>)> answered) {
  // Passing the text through "%s" keeps a percent sign in it from being read as a format.
  GtkWidget* widget = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(dialog.kind), GTK_BUTTONS_NONE, "%s", dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
    // The index doubles as the response id: the second button responds with 1, while GTK's
    // predefined ids are negative.
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons[i].c_str(), static_cast<gint>(i));
  }
  if (!dialog.buttons.empty())
    gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
  g_signal_connect_data(widget, "response", G_CALLBACK(on_response),
                        new PendingAnswer{.answered = std::move(answered)}, free_pending,
                        static_cast<GConnectFlags>(0));
  gtk_widget_show(widget);
}

}  // namespace quillon
