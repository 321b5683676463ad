// The archive file as the ZIP layer reads it: positioned reads over an input of
// known size. The import wires the opened source file (a platform file) behind
// this interface; tests and the fuzz target use MemoryInput.
//
// Contract: read_at writes at most out.size() bytes read from `offset` and
// answers the count (0 at or past the end) or a ReadError; a short count is not
// an error. Reads may be repeated at any offset. Not thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "parser/common/byte_source.h"
#include "parser/common/xlsx_error.h"

namespace tovren::zip {

class RandomAccessInput {
 public:
  virtual ~RandomAccessInput() = default;
  virtual std::expected<std::uint64_t, ReadError> size() = 0;
  virtual ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// An input over bytes the caller keeps alive for the input's whole life.
class MemoryInput final : public RandomAccessInput {
 public:
  explicit MemoryInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::expected<std::uint64_t, ReadError> size() override { return bytes_.size(); }
  ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// Reads exactly out.size() bytes from `offset`. Interrupted reads are repeated,
// a broken pipe counts as the end of input; a short read or any failure is
// `zip_io_error` at `at` (a carried XlsxError comes back unchanged).
XlsxResult<void> zip_read_exact(RandomAccessInput& input, std::uint64_t offset,
                                std::span<std::uint8_t> out, const XlsxLocation& at);

// One read of at most out.size() bytes, with interrupted reads repeated and a
// broken pipe read as 0 bytes.
ReadResult zip_read_some(RandomAccessInput& input, std::uint64_t offset, std::span<std::uint8_t> out);

// A read failure as an XlsxError: the carried one unchanged, else MALFORMED_FILE
// "input_io" at `at` (none for archive-wide reads, the entry name for one entry).
inline XlsxError zip_io_error(const ReadError& error, XlsxLocation at) {
  return read_error_to_xlsx(error, std::move(at));
}

}  // namespace tovren::zip
