// Internal helpers of the platform layer's POSIX code: an owning descriptor
// and the conversion of a stat record. Not for use outside src/platform/.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <utility>

#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/platform_error.h"

namespace tovren::platform::detail {

// Owns one descriptor and closes it when destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and takes `fd`; answers the errno of
  // close, 0 when it succeeded.
  int reset(int fd = -1);

 private:
  int fd_ = -1;
};

FileStatus status_from_stat(const struct stat& st);

// The error of the current errno.
PlatformError last_error();

// open(2) retried while interrupted; answers the descriptor or the error.
Result<UniqueFd> open_retrying(const char* path, int flags, unsigned mode = 0);

// Sets the permission bits of `path` without following a final link: through
// an open descriptor, or (when the current bits forbid opening it) fchmodat
// with AT_SYMLINK_NOFOLLOW. kIsLink for a link.
Status chmod_no_follow(const char* path, unsigned mode_for_directory, unsigned mode_for_other);

// fstat of a descriptor.
Result<FileStatus> fstat_status(int fd);

// The machine's WritableFile over an open descriptor it takes over.
std::unique_ptr<WritableFile> make_writable_file(UniqueFd fd);

}  // namespace tovren::platform::detail
