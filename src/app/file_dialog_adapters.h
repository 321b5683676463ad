// The file dialogs as the import and export work sees them: one FileDialogs
// object per session registry, and three views of it (the export save dialog,
// the statement open dialog, the contact open dialog), each with its single
// filter and its own error codes.
//
// FileDialogs reaches the shell's dialog port through the shell handle, which
// the session registry fills in once when it is installed; before that every
// dialog answers its "no handle yet" error and shows nothing. A cancel is not
// an error: the answer is then an empty optional.
//
// Threads: the dialogs block the calling thread until the user answers; call
// them from blocking work, never from the shell's event-loop thread. Setting
// and reading the handle is safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/shell_port.h"
#include "domain/outcome_codes.h"
#include "platform/shell/file_dialog_port.h"

namespace tovren::app {

// A chosen path, or nothing for a cancel.
using DialogChoice = std::optional<std::filesystem::path>;

inline constexpr std::string_view kExportNoHandleCode = "PERSISTENCE_UNAVAILABLE";
inline constexpr std::string_view kExportPathNotUsableCode = "EXPORT_FAILED";
inline constexpr std::string_view kImportNoHandleCode = "HOST_UNAVAILABLE";
inline constexpr std::string_view kImportPathNotUsableCode = "SOURCE_UNREADABLE";

class FileDialogs {
 public:
  FileDialogs() = default;
  FileDialogs(const FileDialogs&) = delete;
  FileDialogs& operator=(const FileDialogs&) = delete;

  // Fills the handle slot. Only the first call with a non-null shell takes
  // effect; later calls leave the slot as it is and answer false.
  bool set_shell(std::shared_ptr<ShellPort> shell);
  bool has_shell() const;

  // The save dialog for an export workbook ("Excel workbook" / "مصنف Excel",
  // "xlsx"), with `suggested_name` pre-filled. Errors are the bare codes above.
  std::expected<DialogChoice, std::string_view> choose_export_target(std::string_view suggested_name) const;
  // The open dialogs of the statement workbook ("Transactions" / "ملف
  // المعاملات", "xlsx") and the contact file ("Contacts" / "ملف جهات
  // الاتصال", "vcf").
  std::expected<DialogChoice, domain::ImportError> choose_statement_file() const;
  std::expected<DialogChoice, domain::ImportError> choose_contact_file() const;

 private:
  // The dialog's answer; nullopt when there is no handle yet.
  std::optional<platform::shell::DialogAnswer> show(const platform::shell::DialogRequest& request) const;
  std::expected<DialogChoice, domain::ImportError> choose_import_file(std::string_view filter_name,
                                                                      std::string_view filter_name_arabic,
                                                                      std::string_view extension) const;

  mutable std::mutex mutex_;
  std::shared_ptr<ShellPort> shell_;
};

// The export service's view: the save dialog only.
class ExportSaveDialog {
 public:
  explicit ExportSaveDialog(std::shared_ptr<const FileDialogs> dialogs) : dialogs_(std::move(dialogs)) {}
  std::expected<DialogChoice, std::string_view> choose(std::string_view suggested_name) const {
    return dialogs_->choose_export_target(suggested_name);
  }

 private:
  std::shared_ptr<const FileDialogs> dialogs_;
};

// The import host's view: the two open dialogs.
class ImportOpenDialogs {
 public:
  explicit ImportOpenDialogs(std::shared_ptr<const FileDialogs> dialogs) : dialogs_(std::move(dialogs)) {}
  std::expected<DialogChoice, domain::ImportError> choose_statement() const {
    return dialogs_->choose_statement_file();
  }
  std::expected<DialogChoice, domain::ImportError> choose_contacts() const {
    return dialogs_->choose_contact_file();
  }

 private:
  std::shared_ptr<const FileDialogs> dialogs_;
};

}  // namespace tovren::app
