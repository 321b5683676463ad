// The one mapping of backup-layer failures to secure command codes.
#include "application/workspace/restore/backup_failure.h"

namespace tovren::keys {

// Turns a backup-layer error into the code a secure command answers. The caller's `use` matters in
// one case: Invalid becomes BackupInvalid for a kChosen package and Internal for a kCreated one.
domain::SecurityErrorKind backup_failure_kind(BackupError error, BackupUse use) noexcept {
  using domain::SecurityErrorKind;
  switch (error) {
    case BackupError::WorkspaceLocked:
    case BackupError::SessionStaleEpoch:
    case BackupError::SessionBusy:
    case BackupError::SessionClosing:
      return SecurityErrorKind::Busy;
    case BackupError::Invalid:
      return use == BackupUse::kChosen ? SecurityErrorKind::BackupInvalid : SecurityErrorKind::Internal;
    case BackupError::DestinationExists:
      return SecurityErrorKind::BackupDestinationExists;
    case BackupError::DestinationUnsupported:
      return SecurityErrorKind::BackupDestinationUnsupported;
    case BackupError::WriteUnacknowledged:
    case BackupError::SessionStorageFailed:
    case BackupError::Internal:
      break;
  }
  // Also answers a value outside the named enumerators, which matches no case, so the function
  // returns a code for any input.
  return SecurityErrorKind::Internal;
}

}  // namespace tovren::keys
