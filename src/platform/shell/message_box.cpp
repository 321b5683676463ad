// The start-up failure message box on GTK.
#include "platform/shell/message_box.h"

#include <gtk/gtk.h>

#include <string>

namespace tovren::platform::shell {

// Runs a modal GTK box until it is dismissed, then handles the pending events so that the
// destroyed window leaves the screen.
void show_error_message_box(std::string_view caption, std::string_view message) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  // GTK needs null-terminated text, which a string_view does not guarantee.
  const std::string text(message);
  const std::string title(caption);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace tovren::platform::shell
