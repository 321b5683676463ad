// How the secure commands answer a failure of the backup layer. One table for
// every command: session refusals 0 to 3 are BUSY, 4 and 5 INTERNAL; a package
// that is not what it claims is BACKUP_INVALID when the user chose it
// (choose, verify, restore) and INTERNAL when the program just wrote it
// (create); file and system failures are INTERNAL.
#pragma once

#include "domain/outcome_codes.h"
#include "infrastructure/keys/backup_package.h"

namespace tovren::keys {

enum class BackupUse : std::uint8_t {
  kChosen,   // a package the user picked: choose, verify, restore
  kCreated,  // a package this program writes: create, safety backups
};

domain::SecurityErrorKind backup_failure_kind(BackupError error, BackupUse use) noexcept;

}  // namespace tovren::keys
