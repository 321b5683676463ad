// The access question of platform/access.h.
#include "platform/access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_detail.h"

namespace tovren::platform {

Result<bool> may_access(const std::filesystem::path& path, std::uint8_t needed) {
  int mode = 0;
  if ((needed & kNeedRead) != 0) mode |= R_OK;
  if ((needed & kNeedWrite) != 0) mode |= W_OK;
  if ((needed & kNeedSearch) != 0) mode |= X_OK;
  // With none of the three needs set, only the existence of the name is asked.
  if (mode == 0) mode = F_OK;
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return true;
  // EROFS is a plain "no" only when writing was asked for. Otherwise it goes out as an error, as
  // does a missing name.
  if (errno == EACCES || errno == EPERM || (errno == EROFS && (needed & kNeedWrite) != 0)) return false;
  return std::unexpected(detail::last_error());
}

}  // namespace tovren::platform
