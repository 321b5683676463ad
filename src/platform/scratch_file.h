// A scratch file without a name: opened with O_TMPFILE in a given folder, so
// that it never appears in the folder and its blocks are freed when the
// descriptor closes, also when the process dies. Used for data that must not
// outlive the operation that writes it (the worksheet rows of an export
// while the workbook is assembled).
//
// Contract: the file is created 0600 and can never be linked into the folder
// (O_EXCL). Appends go to the end; reads are positioned and do not move the
// append position. One thread at a time; moves transfer the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/platform_error.h"

namespace tovren::platform {

class ScratchFile {
 public:
  // Creates the file in `folder`, which must exist and is not followed when
  // it is a symbolic link. A missing folder fails with kNotFound; a file
  // system without O_TMPFILE fails with kOther (EOPNOTSUPP, or EISDIR on
  // older kernels).
  static Result<ScratchFile> create_in(const std::filesystem::path& folder);

  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  // Writes every byte at the end of the file (short writes continued, EINTR
  // retried). After a failure the size is unchanged only if nothing was taken.
  Status append(std::span<const std::uint8_t> bytes);
  // Bytes appended so far.
  std::uint64_t size() const { return size_; }
  // Reads out.size() bytes at `offset`; the range must lie within size().
  Status read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  explicit ScratchFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace tovren::platform
