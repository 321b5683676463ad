// Internal POSIX helpers of the platform layer.
#include "platform/posix_detail.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tovren::platform::detail {

// Wraps raw POSIX calls so that the platform layer gets owned descriptors, FileStatus values and
// PlatformErrors instead of integers and errno. Opening retries when a signal interrupts it, while
// closing is tried once and its errno handed back, 0 meaning success. Both ways of reading a
// status go through one conversion from struct stat. Errors are taken from errno, so they must be
// collected before another call can change it.
int UniqueFd::reset(int fd) {
  int error_number = 0;
  if (fd_ >= 0) {
    // close is not retried on EINTR: on Linux the descriptor is gone anyway.
    if (::close(fd_) != 0) error_number = errno;
  }
  fd_ = fd;
  return error_number;
}

FileStatus status_from_stat(const struct stat& st) {
  FileStatus status;
  if (S_ISREG(st.st_mode)) {
    status.type = FileType::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    status.type = FileType::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    status.type = FileType::kSymlink;
  } else {
    status.type = FileType::kOther;
  }
  status.identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  status.link_count = static_cast<std::uint64_t>(st.st_nlink);
  // st_size is signed; a negative value becomes 0 instead of wrapping to a huge unsigned size.
  status.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  status.owner_uid = static_cast<std::uint32_t>(st.st_uid);
  // Drops the file type bits and keeps the set-ID, sticky and rwx bits: 0100644 becomes 0644.
  status.permissions = static_cast<std::uint32_t>(st.st_mode) & 07777u;
  return status;
}

PlatformError last_error() { return error_from_errno(errno); }

Result<UniqueFd> open_retrying(const char* path, int flags, unsigned mode) {
  for (;;) {
    int fd = ::open(path, flags, static_cast<mode_t>(mode));
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

Status chmod_no_follow(const char* path, unsigned mode_for_directory, unsigned mode_for_other) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  auto fd = open_retrying(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd) {
    auto status = fstat_status(fd->get());
    if (!status) return std::unexpected(status.error());
    const unsigned mode = status->type == FileType::kDirectory ? mode_for_directory : mode_for_other;
    if (::fchmod(fd->get(), static_cast<mode_t>(mode)) != 0) return std::unexpected(last_error());
    return {};
  }
  // Only a denied open goes on by path: an owner may change the mode of a file they cannot read,
  // such as one with mode 0200. A link has already failed with ELOOP and returns here as kIsLink.
  if (fd.error().kind != PlatformErrorKind::kAccessDenied) return std::unexpected(fd.error());
  struct stat st {};
  if (::lstat(path, &st) != 0) return std::unexpected(last_error());
  if (S_ISLNK(st.st_mode)) return std::unexpected(PlatformError{PlatformErrorKind::kIsLink, ELOOP});
  const unsigned mode = S_ISDIR(st.st_mode) ? mode_for_directory : mode_for_other;
  if (::fchmodat(AT_FDCWD, path, static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) != 0) {
    // The name may have become a link since lstat; it is then reported with the same error as a
    // link found earlier.
    if (errno == EOPNOTSUPP) return std::unexpected(PlatformError{PlatformErrorKind::kIsLink, ELOOP});
    return std::unexpected(last_error());
  }
  return {};
}

Result<FileStatus> fstat_status(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  return status_from_stat(st);
}

}  // namespace tovren::platform::detail
