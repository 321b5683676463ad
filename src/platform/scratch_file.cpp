// Unnamed scratch files (see scratch_file.h).
#include "platform/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/posix_detail.h"

namespace tovren::platform {

Result<ScratchFile> ScratchFile::create_in(const std::filesystem::path& folder) {
  auto fd = detail::open_retrying(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (!fd) return std::unexpected(fd.error());
  // The mode given to open is filtered by the umask; the file is the owner's.
  if (::fchmod(fd->get(), S_IRUSR | S_IWUSR) != 0) return std::unexpected(detail::last_error());
  return ScratchFile(fd->release());
}

// The size moves with the descriptor, because append and read_exact rely on it to describe that
// file.
ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status ScratchFile::append(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Writing at size_ makes the append position independent of the descriptor's own.
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(detail::last_error());
    }
    if (n == 0) return std::unexpected(PlatformError{PlatformErrorKind::kOther, EIO});
    done += static_cast<std::size_t>(n);
    // Advanced after each piece, so size_ also covers the bytes taken before a failure. If 60 of
    // 100 bytes are written and the next call fails, size_ has grown by 60, and repeating the
    // whole append would store those 60 twice.
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

Status ScratchFile::read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // The offset is tested first so that the subtraction cannot wrap. With 100 bytes stored, offset
  // 90 and 20 wanted, 20 exceeds the remaining 10 and the answer is EINVAL.
  if (offset > size_ || out.size() > size_ - offset) return std::unexpected(PlatformError{PlatformErrorKind::kOther, EINVAL});
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(detail::last_error());
    }
    // The range was checked against size_, so reaching the end here means the file is shorter than
    // recorded.
    if (n == 0) return std::unexpected(PlatformError{PlatformErrorKind::kOther, EIO});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace tovren::platform
