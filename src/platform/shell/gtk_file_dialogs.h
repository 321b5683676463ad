// The native file dialogs (GtkFileChooserNative) behind the dialog port. A
// dialog is built and shown on the GTK thread while the calling thread waits
// for the answer; a choice with no local path is "not usable". Called on the
// GTK thread itself it cannot wait, and answers cancelled.
//
// The filter is named in the language the page is shown in, which the shell
// reports through the language query ("en" gives the English name, anything
// else the Arabic one, the interface's default). A dialog starts in the
// user's documents folder, or the home folder when there is none, never in
// the folder the program was started from. A dialog is modal and transient
// for the main window, when there is one.
#pragma once

#include <functional>
#include <string>

#include "platform/shell/file_dialog_port.h"

namespace tovren::platform::shell {

class GtkFileDialogs final : public FileDialogPort {
 public:
  // Runs on the GTK thread and calls its argument once, on the GTK thread,
  // with the page's language ("ar", "en", or empty when it is not known).
  using LanguageQuery = std::function<void(std::function<void(std::string)>)>;
  // Runs on the GTK thread: the main window (a GtkWindow), or null.
  using ParentWindow = std::function<void*()>;

  explicit GtkFileDialogs(LanguageQuery language = {}, ParentWindow parent = {})
      : language_(std::move(language)), parent_(std::move(parent)) {}

  DialogAnswer show(const DialogRequest& request) override;

 private:
  LanguageQuery language_;
  ParentWindow parent_;
};

}  // namespace tovren::platform::shell
