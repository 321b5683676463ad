// A raw deflate stream (no zlib or gzip wrapper) on zlib, handing its output
// to a ByteSink in pieces of at most 64 KiB. zlib stays out of this header.
//
// Contract: one thread; not copyable, movable. A sync flush ends the output
// so far on a byte boundary without a final block, so that several streams'
// flushed outputs can be joined into one deflate stream as long as only the
// last one is finished.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "infrastructure/xlsx_export/xlsx_writer/byte_sink.h"
#include "infrastructure/xlsx_export/xlsx_writer/write_error.h"

namespace tovren::xlsx_export {

class RawDeflater {
 public:
  enum class Flush : std::uint8_t { None, Sync, Finish };

  // level: 0 (stored blocks) to 9, or -1 for zlib's default (6).
  static WriteResult<RawDeflater> create(int level);

  RawDeflater(RawDeflater&&) noexcept;
  RawDeflater& operator=(RawDeflater&&) noexcept;
  ~RawDeflater();

  // Compresses `input` and, with Sync or Finish, flushes. Finish ends the
  // stream; reset() starts a new one.
  WriteStatus compress(std::span<const std::uint8_t> input, Flush flush, ByteSink& out);
  // Forgets the history and starts a new stream at the same level.
  WriteStatus reset();

 private:
  struct State;
  explicit RawDeflater(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tovren::xlsx_export
