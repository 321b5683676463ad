// Positioned reads with pread (see random_access_file.h).
#include "platform/random_access_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/posix_detail.h"

namespace tovren::platform {

Result<RandomAccessFile> RandomAccessFile::open(const std::filesystem::path& path) {
  auto fd = detail::open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  // Ownership passes to the new object; without release, the local UniqueFd would close the
  // descriptor on return.
  return RandomAccessFile(fd->release());
}

RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RandomAccessFile::~RandomAccessFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> RandomAccessFile::size() const {
  auto st = detail::fstat_status(fd_);
  if (!st) return std::unexpected(st.error());
  return st->size;
}

Result<std::size_t> RandomAccessFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (out.empty()) return std::size_t{0};
  // A larger offset would turn negative in the cast to off_t. No file reaches that far, so it is
  // answered like any read past the end.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::size_t{0};
  for (;;) {
    const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    // A short count goes back as it is; a caller that needs the whole range must read again at
    // offset plus count.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(detail::last_error());
  }
}

}  // namespace tovren::platform
