// Whether the effective user may use a name as a caller is about to: read
// it, write to it (for a folder: make and remove names in it), search it (a
// folder). Asked of the kernel (faccessat with AT_EACCESS), so it answers for
// the name's own mode, owner and every folder on its way, and for a file
// system mounted read-only. A link at the end of the path is followed.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/platform_error.h"

namespace tovren::platform {

// What a caller needs of a name; combine with |.
enum AccessNeed : std::uint8_t {
  kNeedRead = 1,
  kNeedWrite = 2,
  kNeedSearch = 4,
};

// True when the effective user may use `path` as `needed` says; false when
// access is denied (EACCES, EPERM) or, with kNeedWrite, the file system is
// read-only (EROFS); kNotFound when there is no such name; other errors as
// they come.
Result<bool> may_access(const std::filesystem::path& path, std::uint8_t needed);

}  // namespace tovren::platform
