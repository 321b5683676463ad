// flock-based exclusive locks with the identity re-check that makes removing a
// held lock file safe.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix_detail.h"

namespace tovren::platform {
namespace {

// How often the acquirer starts over when the name it locked was removed or
// replaced meanwhile. Each round means another holder removed the file while
// this one waited for nothing; a name that keeps changing this often is busy.
constexpr int kIdentityRounds = 64;

// Opens the lock file, creating it 0600 when missing; a final link is refused.
Result<detail::UniqueFd> open_lock_file(const std::filesystem::path& path) {
  for (;;) {
    auto created = detail::open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (created) {
      if (::fchmod(created->get(), 0600) != 0) return std::unexpected(detail::last_error());
      return created;
    }
    if (created.error().error_number != EEXIST) return created;
    auto existing = detail::open_retrying(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (existing || existing.error().error_number != ENOENT) return existing;
    // Removed between the two opens: start again.
  }
}

}  // namespace

Result<FileLock> lock_file_once(const std::filesystem::path& path) {
  for (int round = 0; round < kIdentityRounds; ++round) {
    auto fd = open_lock_file(path);
    if (!fd) return std::unexpected(fd.error());
    int rc = 0;
    do {
      rc = ::flock(fd->get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(detail::last_error());  // EWOULDBLOCK: kBusy

    auto locked = detail::fstat_status(fd->get());
    if (!locked) return std::unexpected(locked.error());
    if (locked->type != FileType::kRegular) return std::unexpected(PlatformError{PlatformErrorKind::kOther, EINVAL});
    auto named = status_no_follow(path);
    if (named && named->identity == locked->identity) {
      return FileLock(fd->release(), path, locked->identity);
    }
    if (!named && named.error().kind != PlatformErrorKind::kNotFound) {
      return std::unexpected(named.error());
    }
    // The holder before us removed the name (or it now names another file):
    // our lock is on an orphan. Drop it and lock whatever the name is now.
  }
  return std::unexpected(PlatformError{PlatformErrorKind::kBusy, EWOULDBLOCK});
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), identity_(other.identity_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    identity_ = other.identity_;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the last descriptor of the open file drops the flock
    fd_ = -1;
  }
}

Status FileLock::remove_and_release() {
  if (fd_ < 0) return std::unexpected(PlatformError{PlatformErrorKind::kOther, EBADF});
  Status result;
  auto named = status_no_follow(path_);
  if (named && named->identity == identity_) {
    if (::unlink(path_.c_str()) != 0) result = std::unexpected(detail::last_error());
  } else if (!named && named.error().kind != PlatformErrorKind::kNotFound) {
    result = std::unexpected(named.error());
  }
  release();
  return result;
}

}  // namespace tovren::platform
