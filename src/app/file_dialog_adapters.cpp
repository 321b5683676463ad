// The dialog views over the shell's dialog port.
#include "app/file_dialog_adapters.h"

#include <string>
#include <utility>

namespace tovren::app {
namespace {

using platform::shell::DialogAnswer;
using platform::shell::DialogKind;
using platform::shell::DialogRequest;

// Each import failure carries the same default message, so callers can tell one from another only
// by the code.
domain::ImportError import_error(std::string_view code) {
  domain::ImportError error;
  error.code = std::string(code);
  error.message = std::string(domain::kDefaultImportMessage);
  return error;
}

// Cancelled: nothing. Chosen with a path: the path. A choice that did not
// come with a path (not usable, or an empty path) is not usable.
enum class Outcome { Cancelled, Chosen, NotUsable };
// The path is looked at only for a Chosen answer: Chosen with "" gives NotUsable, while Cancelled
// stays Cancelled whatever its path holds.
Outcome outcome_of(const DialogAnswer& answer) {
  switch (answer.kind) {
    case DialogAnswer::Kind::Cancelled:
      return Outcome::Cancelled;
    case DialogAnswer::Kind::Chosen:
      return answer.path.empty() ? Outcome::NotUsable : Outcome::Chosen;
    case DialogAnswer::Kind::NotUsable:
      break;
  }
  return Outcome::NotUsable;
}

}  // namespace

// The emptiness test and the store happen under one lock, so when two threads race to set a shell,
// exactly one gets true. A null shell is refused first and leaves the slot open for a later call.
bool FileDialogs::set_shell(std::shared_ptr<ShellPort> shell) {
  if (!shell) return false;
  std::lock_guard guard(mutex_);
  if (shell_) return false;
  shell_ = std::move(shell);
  return true;
}

// Once true this stays true, because nothing clears the slot.
bool FileDialogs::has_shell() const {
  std::lock_guard guard(mutex_);
  return shell_ != nullptr;
}

// Here nullopt means only that no shell is set; a cancel comes back as an answer of kind
// Cancelled, and the callers map the two differently.
std::optional<DialogAnswer> FileDialogs::show(const DialogRequest& request) const {
  std::shared_ptr<ShellPort> shell;
  {
    std::lock_guard guard(mutex_);
    // This copy shares ownership, so the shell stays alive through the dialog after the lock is
    // gone. Holding the lock instead would block set_shell, has_shell and every other dialog call
    // until the user answered.
    shell = shell_;
  }
  if (!shell) return std::nullopt;
  // The lock is not held while the dialog waits for the user.
  return shell->file_dialogs().show(request);
}

std::expected<DialogChoice, std::string_view> FileDialogs::choose_export_target(
    std::string_view suggested_name) const {
  DialogRequest request;
  request.kind = DialogKind::SaveFile;
  request.filter_name = "Excel workbook";
  request.filter_name_arabic = "مصنف Excel";
  request.extension = "xlsx";
  request.suggested_name = std::string(suggested_name);
  auto answer = show(request);
  if (!answer) return std::unexpected(kExportNoHandleCode);
  switch (outcome_of(*answer)) {
    case Outcome::Cancelled:
      // A cancel is a successful result holding an empty optional, so callers must test the
      // expected first and then the optional inside it.
      return DialogChoice{};
    case Outcome::Chosen:
      // outcome_of has already ruled out an empty path, so a choice returned here always names
      // something.
      return DialogChoice{std::move(answer->path)};
    case Outcome::NotUsable:
      break;
  }
  return std::unexpected(kExportPathNotUsableCode);
}

std::expected<DialogChoice, domain::ImportError> FileDialogs::choose_import_file(
    std::string_view filter_name, std::string_view filter_name_arabic, std::string_view extension) const {
  DialogRequest request;
  request.kind = DialogKind::OpenFile;
  request.filter_name = std::string(filter_name);
  request.filter_name_arabic = std::string(filter_name_arabic);
  request.extension = std::string(extension);
  auto answer = show(request);
  if (!answer) return std::unexpected(import_error(kImportNoHandleCode));
  switch (outcome_of(*answer)) {
    case Outcome::Cancelled:
      return DialogChoice{};
    case Outcome::Chosen:
      return DialogChoice{std::move(answer->path)};
    case Outcome::NotUsable:
      break;
  }
  // Reached for a NotUsable answer and for a choice with an empty path: both become
  // SOURCE_UNREADABLE, whereas a missing shell was answered above with HOST_UNAVAILABLE.
  return std::unexpected(import_error(kImportPathNotUsableCode));
}

std::expected<DialogChoice, domain::ImportError> FileDialogs::choose_statement_file() const {
  return choose_import_file("Transactions", "ملف المعاملات", "xlsx");
}

std::expected<DialogChoice, domain::ImportError> FileDialogs::choose_contact_file() const {
  return choose_import_file("Contacts", "ملف جهات الاتصال", "vcf");
}

}  // namespace tovren::app
