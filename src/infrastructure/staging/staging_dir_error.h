// The errors of the staging root and attempt folders, with the fixed texts
// they display. Any other input or output failure is Io; access denied
// (EACCES, EPERM) is AccessDenied.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform_error.h"

namespace tovren::staging {

enum class StagingDirError : std::uint8_t {
  ReparsePoint = 0,         // a folder on the way is a link, or not a directory
  CleanupLockBusy = 1,      // "cleanup.lock" stayed busy for 5 s
  AttemptLockFailed = 2,    // the attempt lock file is held by another
  AttemptDirExists = 3,     // the attempt folder's name is taken
  InvalidMarker = 4,        // a marker that does not read back
  RandomFailed = 5,         // (raised by id generation elsewhere)
  Io = 6,                   // any other failure; a missing application-data folder
  AccessDenied = 7,         // permission denied
  NotOwned = 8,             // the staging root is another user's, or others may write to it
  InvalidRoot = 9,          // an empty or relative LOCALAPPDATA
  QuarantineExists = 10,    // (raised by the quarantine move)
};

std::string_view staging_dir_error_text(StagingDirError error);

// The classification of a platform failure: access denied gives
// AccessDenied, everything else Io.
StagingDirError classify_io_error(const platform::PlatformError& error);

}  // namespace tovren::staging
