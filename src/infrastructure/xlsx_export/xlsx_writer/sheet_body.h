// The sheet data of one streamed worksheet, compressed as it is written.
// XML text collects in a small buffer, goes through the sheet's own raw
// deflate stream, and the compressed bytes spill into an unnamed scratch
// file (platform ScratchFile, O_TMPFILE) in the scratch folder once they
// outgrow a buffer. So the worksheet never sits in memory, and a crash
// leaves no copy of its rows on disk: the scratch file has no name and its
// blocks are freed with the last descriptor.
//
// After finish() the body is a sync-flushed deflate segment that the archive
// writer splices into the worksheet's entry between its head and tail.
//
// Contract: one thread. The scratch file is created on the first spill, so
// a small sheet never touches the disk. After a failure the body is not
// used again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/xlsx_export/xlsx_writer/raw_deflater.h"
#include "infrastructure/xlsx_export/xlsx_writer/zip_writer.h"
#include "platform/scratch_file.h"

namespace tovren::xlsx_export {

class SheetBody final : public CompressedSegment {
 public:
  static WriteResult<std::unique_ptr<SheetBody>> create(std::filesystem::path scratch_folder,
                                                        int compression_level);

  SheetBody(std::filesystem::path scratch_folder, RawDeflater deflater);
  ~SheetBody() override;

  // The XML buffer: append to it, then call compress_if_full().
  std::string& text() { return text_; }
  WriteStatus compress_if_full();
  // Compresses what is buffered and sync-flushes the stream.
  WriteStatus finish();

  std::uint64_t compressed_size() const override;
  std::uint64_t uncompressed_size() const override { return uncompressed_; }
  std::uint32_t crc32() const override { return crc_; }
  WriteStatus copy_to(ByteSink& out) const override;

 private:
  class Spill;
  WriteStatus compress_text(RawDeflater::Flush flush);

  std::string text_;
  RawDeflater deflater_;
  std::unique_ptr<Spill> spill_;
  std::uint64_t uncompressed_ = 0;
  std::uint32_t crc_ = 0;
  bool finished_ = false;
};

}  // namespace tovren::xlsx_export
