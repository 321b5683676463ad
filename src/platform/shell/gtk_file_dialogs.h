// The native file dialogs (GtkFileChooserNative) behind the dialog port. A
// dialog is built and shown on the GTK thread while the calling thread waits
// for the answer; a choice with no local path is "not usable". Called on the
// GTK thread itself it cannot wait, and answers cancelled.
#pragma once

#include "platform/shell/file_dialog_port.h"

namespace tovren::platform::shell {

class GtkFileDialogs final : public FileDialogPort {
 public:
  DialogAnswer show(const DialogRequest& request) override;
};

}  // namespace tovren::platform::shell
