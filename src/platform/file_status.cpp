// Status queries, the owner-only rule and canonical paths.
#include "platform/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix_detail.h"

namespace tovren::platform {

// Turns stat results into FileStatus values, judges ownership from such a value without going back
// to the file, and changes modes through one shared helper. An ownership answer therefore
// describes the moment the status was taken.
Result<FileStatus> status_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(detail::last_error());
  return detail::status_from_stat(st);
}

Result<FileStatus> status_following(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(detail::last_error());
  return detail::status_from_stat(st);
}

bool is_owner_only(const FileStatus& status) {
  // 0600 and 0700 leave nothing under the 077 mask, while 0640 leaves 040 and fails.
  return status.type != FileType::kSymlink && status.owner_uid == ::geteuid() &&
         (status.permissions & 077u) == 0;
}

bool is_owned_by_effective_user(const FileStatus& status) {
  return status.type != FileType::kSymlink && status.owner_uid == ::geteuid();
}

Status make_owner_only(const std::filesystem::path& path) {
  return detail::chmod_no_follow(path.c_str(), 0700, 0600);
}

Status set_file_permissions(const std::filesystem::path& path, std::uint32_t permissions) {
  // The mask drops file type bits, so a full mode of 0100755 becomes 0755.
  const unsigned mode = permissions & 07777u;
  return detail::chmod_no_follow(path.c_str(), mode, mode);
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free once it is
  // copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(detail::last_error());
  std::filesystem::path result(resolved);
  std::free(resolved);
  return result;
}

}  // namespace tovren::platform
