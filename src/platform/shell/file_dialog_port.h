// The file-open and file-save dialogs as a port: the desktop shell shows
// native dialogs, the headless host answers from a script. A dialog blocks the
// calling thread until it is answered; it must never be called from the
// thread that runs the shell's event loop. A request names its one filter in
// both languages of the interface; the native dialog shows the name in the
// language the page is shown in.
#pragma once

#include <filesystem>
#include <string>

namespace tovren::platform::shell {

enum class DialogKind { OpenFile, SaveFile };

struct DialogRequest {
  DialogKind kind = DialogKind::OpenFile;
  std::string filter_name;         // the one filter in English, e.g. "Transactions"
  std::string filter_name_arabic;  // the same in Arabic, e.g. "ملف المعاملات"
  std::string extension;       // without the dot, e.g. "xlsx"
  std::string suggested_name;  // save dialogs only; empty for none
};

struct DialogAnswer {
  enum class Kind { Chosen, Cancelled, NotUsable };
  Kind kind = Kind::Cancelled;
  std::filesystem::path path;  // set for Chosen

  static DialogAnswer chosen(std::filesystem::path p) { return {Kind::Chosen, std::move(p)}; }
  static DialogAnswer cancelled() { return {Kind::Cancelled, {}}; }
  // A choice with no local file-system path.
  static DialogAnswer not_usable() { return {Kind::NotUsable, {}}; }
};

class FileDialogPort {
 public:
  FileDialogPort() = default;
  virtual ~FileDialogPort() = default;
  FileDialogPort(const FileDialogPort&) = delete;
  FileDialogPort& operator=(const FileDialogPort&) = delete;

  // Shows one dialog and waits for its answer. Safe from any thread but the
  // event-loop thread.
  virtual DialogAnswer show(const DialogRequest& request) = 0;
};

}  // namespace tovren::platform::shell
