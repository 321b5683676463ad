// The chosen source as the workbook reader's archive input: positioned reads
// and the size of the open source file. The source is borrowed and must
// outlive the adapter; its sequential position is left alone. An interrupted
// read is passed on as Interrupted (the archive layer repeats it) and a
// broken pipe as BrokenPipe (read as the end of input).
#pragma once

#include "infrastructure/source/source_file.h"
#include "parser/zip/zip_input.h"

namespace tovren::source {

class SourceZipInput final : public zip::RandomAccessInput {
 public:
  explicit SourceZipInput(SourceFile& file) : file_(file) {}
  std::expected<std::uint64_t, ReadError> size() override;
  ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  SourceFile& file_;
};

}  // namespace tovren::source
