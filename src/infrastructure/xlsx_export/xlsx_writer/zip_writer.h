// The ZIP archive writer of the workbook: deflated entries streamed straight
// into the output (each followed by a data descriptor, so nothing is ever
// sought back), the central directory and the end records. Sizes and
// offsets that reach 4 GiB, and more than 65,534 entries, are written in the
// zip64 form: both sizes of such an entry in its central zip64 record and
// 8-byte sizes in its descriptor, the offset of an entry that starts beyond
// 4 GiB in its zip64 record, and the zip64 end record and locator when the
// directory's count, size or offset needs them.
//
// An entry's data can be joined from pieces compressed elsewhere
// (append_segment): the running stream is sync-flushed first and restarted
// after the piece, so the entry remains one valid deflate stream.
//
// Contract: entries are written one at a time (begin, write/append, end);
// finish() writes the directory and flushes, after which nothing more may be
// written. The output's file is borrowed. Names are stored as UTF-8 with the
// language-encoding flag. Every entry gets the fixed time 1980-01-01 00:00,
// so the archive carries no clock reading. One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "infrastructure/xlsx_export/xlsx_writer/byte_sink.h"
#include "infrastructure/xlsx_export/xlsx_writer/write_error.h"
#include "platform/files.h"

namespace tovren::xlsx_export {

struct ZipWriterOptions {
  // zlib's levels 0 to 9 (-1: zlib's default, 6). Level 1 deflates the XML
  // of a worksheet more than twice as fast as 6 for files about a third
  // larger; a full export's largest sheet stays far below 4 GiB compressed.
  int compression_level = 1;
  // The format's limits of the classic fields; tests lower them to reach
  // the zip64 records with small archives.
  // An entry whose compressed or uncompressed size reaches this value has
  // both sizes in its zip64 record and 8-byte sizes in its descriptor.
  std::uint64_t zip64_size_threshold = 0xFFFFFFFF;
  // An entry that starts at or beyond this offset has its offset in its
  // zip64 record; a directory that starts there or is that long needs the
  // zip64 end record.
  std::uint64_t zip64_offset_threshold = 0xFFFFFFFF;
  // An entry count at or above this value needs the zip64 end record.
  std::uint64_t entry_count_threshold = 0xFFFF;
};

// Deflate data made elsewhere: a run of non-final blocks ending on a byte
// boundary (a sync-flushed raw deflate stream), with the size and CRC-32 of
// what it decompresses to.
class CompressedSegment {
 public:
  CompressedSegment() = default;
  virtual ~CompressedSegment() = default;
  CompressedSegment(const CompressedSegment&) = delete;
  CompressedSegment& operator=(const CompressedSegment&) = delete;

  virtual std::uint64_t compressed_size() const = 0;
  virtual std::uint64_t uncompressed_size() const = 0;
  virtual std::uint32_t crc32() const = 0;
  // Hands exactly compressed_size() bytes to `out`.
  virtual WriteStatus copy_to(ByteSink& out) const = 0;
};

class ZipArchiveWriter {
 public:
  static WriteResult<ZipArchiveWriter> create(platform::WritableFile& file, const ZipWriterOptions& options = {});

  ZipArchiveWriter(ZipArchiveWriter&&) noexcept;
  ZipArchiveWriter& operator=(ZipArchiveWriter&&) noexcept;
  ~ZipArchiveWriter();

  WriteStatus begin_entry(std::string_view name);
  WriteStatus write(std::span<const std::uint8_t> bytes);
  WriteStatus write(std::string_view text);
  WriteStatus append_segment(const CompressedSegment& segment);
  WriteStatus end_entry();
  // The central directory and the end records; flushes the output.
  WriteStatus finish();

  // Bytes of the archive so far.
  std::uint64_t offset() const;

 private:
  struct State;
  explicit ZipArchiveWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tovren::xlsx_export
