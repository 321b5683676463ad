// Texts of the staging folder errors.
#include "infrastructure/staging/staging_dir_error.h"

namespace tovren::staging {

// Gives each staging folder error its fixed text and reduces platform failures to AccessDenied or
// Io.
std::string_view staging_dir_error_text(StagingDirError error) {
  switch (error) {
    case StagingDirError::ReparsePoint: return "Reparse point detected in staging path";
    case StagingDirError::CleanupLockBusy: return "Failed to acquire root cleanup lock";
    case StagingDirError::AttemptLockFailed: return "Failed to acquire attempt lock";
    case StagingDirError::AttemptDirExists: return "Attempt directory already exists";
    case StagingDirError::InvalidMarker: return "Invalid attempt directory marker";
    case StagingDirError::RandomFailed: return "Failed to generate random attempt id";
    case StagingDirError::Io: return "I/O error during staging directory operation";
    case StagingDirError::AccessDenied: return "Access denied during cleanup";
    case StagingDirError::NotOwned: return "Staging root is not owned by the current user";
    case StagingDirError::InvalidRoot: return "Invalid staging root";
    case StagingDirError::QuarantineExists:
      return "A quarantine directory with this name already exists";
  }
  // Reached only by a value outside the enumerators, such as a cast 11, which then reads like Io.
  // Leaving out a default case lets compilers warn when a new enumerator has no text.
  return "I/O error during staging directory operation";
}

// Not found, busy and already exists all become Io here, so a caller that treats one of them
// differently must test error.kind first, as exists_no_follow does for a missing path.
StagingDirError classify_io_error(const platform::PlatformError& error) {
  return error.kind == platform::PlatformErrorKind::kAccessDenied ? StagingDirError::AccessDenied
                                                                   : StagingDirError::Io;
}

}  // namespace tovren::staging
