// The workbook file as the archive writer fills it: a buffered, counting sink
// over an open platform file. The file must be empty and positioned at its
// start; the stream never seeks, so offsets are the count of bytes written.
//
// Contract: the file is borrowed and must outlive the stream. flush() writes
// what is buffered; nothing here syncs or closes the file. One thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "infrastructure/xlsx_export/xlsx_writer/byte_sink.h"
#include "platform/files.h"

namespace tovren::xlsx_export {

class OutputStream final : public ByteSink {
 public:
  explicit OutputStream(platform::WritableFile& file);

  WriteStatus put(std::span<const std::uint8_t> bytes) override;
  WriteStatus flush();
  // Bytes taken so far (written or buffered).
  std::uint64_t offset() const { return offset_; }

 private:
  platform::WritableFile& file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::uint64_t offset_ = 0;
};

}  // namespace tovren::xlsx_export
