// The reader of one entry's data (stored, or raw deflate through zlib) behind
// the ByteSource interface. It never hands out more than the entry declared, nor
// more than the per-part, whole-archive and compression-ratio limits allow, and
// at the end of the data it checks the size, the CRC-32 and the compressed
// length against the central directory.
//
// Contract:
// - Every failure is an XlsxError located at the entry's name (a carried error
//   from the input keeps its own), stored as the sticky failure and answered as
//   a ReadError carrying it, now and on every later read; the input is not
//   touched again after a failure.
// - read() of an empty span answers 0 without touching the input; a finished
//   reader answers 0 for ever.
// - Callers that stop before the end must still drain the entry (when no
//   failure is stored) so the end checks run: drain_zip_entry.
// - The reader charges nothing to the budget (its 32 KiB input buffer and the
//   inflate state are fixed costs). It refers to its archive's state and must
//   not outlive the archive. Movable, not copyable; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "parser/common/byte_source.h"
#include "parser/common/xlsx_error.h"
#include "parser/zip/zip_archive.h"

namespace tovren::zip {

class ZipEntryReader final : public ByteSource {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;
  ~ZipEntryReader() override;

  ReadResult read(std::span<std::uint8_t> out) override;

  const std::optional<XlsxError>& failure() const;
  bool finished() const;
  std::uint64_t produced() const;
  const std::string& name() const;

  struct Impl;
  explicit ZipEntryReader(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Checks the entry's local header and returns a reader positioned at its data.
// `index` must be below the entry count. Does not check or set the opened flags.
XlsxResult<ZipEntryReader> open_zip_entry(ZipArchive& archive, std::size_t index);

// The reader's read: bytes written (0 at the end of the entry) or a ReadError
// carrying the reader's XlsxError.
inline ReadResult read_zip_entry(ZipEntryReader& reader, std::span<std::uint8_t> out) {
  return reader.read(out);
}

// Reads the rest of the entry in 4096-byte pieces until it ends, so that the end
// checks run; the failure is the reader's own XlsxError.
XlsxResult<void> drain_zip_entry(ZipEntryReader& reader);

}  // namespace tovren::zip
