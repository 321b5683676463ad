// Full writes over a WritableFile, and the read-only file.
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/posix_detail.h"

namespace tovren::platform {

// Wraps descriptor calls in loops that hide short transfers and interrupted calls from the caller.
// Writing goes through the WritableFile interface, while ReadOnlyFile owns one descriptor, with -1
// meaning none, and hands it over when moved. Its read_all takes a first size from status and then
// fills a buffer through read_at, whose positioned reads do not depend on a current file offset.
Status write_all(WritableFile& file, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto written = file.write_some(bytes.subspan(done));
    if (!written) {
      if (written.error().error_number == EINTR) continue;
      return std::unexpected(written.error());
    }
    if (*written == 0) return std::unexpected(PlatformError{PlatformErrorKind::kOther, EIO});
    // The cap keeps an implementation that reports too much from pushing the count past the end or
    // wrapping it.
    done += std::min(*written, bytes.size() - done);
  }
  return {};
}

Result<std::size_t> WritableFile::read_at(std::uint64_t, std::span<std::uint8_t>) {
  return std::unexpected(PlatformError{PlatformErrorKind::kOther, EBADF});
}

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  auto fd = detail::open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  return ReadOnlyFile(fd->release());
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileStatus> ReadOnlyFile::status() const { return detail::fstat_status(fd_); }

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(detail::last_error());
    }
    // pread answers 0 at the end of the file, the one case in which the returned count is short.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<std::vector<std::uint8_t>> ReadOnlyFile::read_all(std::size_t max_bytes) const {
  auto st = status();
  if (!st) return std::unexpected(st.error());
  if (st->size > max_bytes) return std::unexpected(PlatformError{PlatformErrorKind::kTooLarge, 0});
  // The file may grow between the fstat and the reads: read at most one byte
  // past the cap and refuse if it is there.
  const std::size_t cap_plus_one = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
  // The spare byte lets an unchanged file end without growing the buffer: with size 10 and cap 100
  // the buffer is 11, the first read brings 10 and the next brings 0.
  std::vector<std::uint8_t> bytes(std::min(static_cast<std::size_t>(st->size) + 1, cap_plus_one));
  std::size_t total = 0;
  for (;;) {
    if (total == bytes.size()) {
      // With a cap of 100 the buffer stops at 101 bytes, so filling it proves the file too large.
      if (bytes.size() > max_bytes) return std::unexpected(PlatformError{PlatformErrorKind::kTooLarge, 0});
      // A file whose reported size is 0 starts with 1 byte, then gets 4096, then doubles, within
      // the cap plus one.
      bytes.resize(std::min(cap_plus_one, std::max<std::size_t>(bytes.size() * 2, 4096)));
    }
    auto n = read_at(total, std::span(bytes).subspan(total));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    total += *n;
  }
  if (total > max_bytes) return std::unexpected(PlatformError{PlatformErrorKind::kTooLarge, 0});
  bytes.resize(total);
  return bytes;
}

}  // namespace tovren::platform
