// The byte-reader model shared by the reader layers (ZIP entry reader, UTF-16
// transcoder, prefixed readers, the XML part input): a pull interface that reads
// up to N bytes into the caller's buffer and answers a count (0 = the input has
// ended) or a ReadError.
//
// A ReadError has a kind (Interrupted means the read may simply be repeated;
// BrokenPipe is read as an end of input by the ZIP layer) and may carry an
// XlsxError. A layer that fails with its own XlsxError wraps it with
// xlsx_error_into_io; the first receiver above the byte readers takes it out
// unchanged with read_error_to_xlsx (recognised by the carried value's presence,
// never by text). A ReadError that carries nothing becomes MALFORMED_FILE
// "input_io" at the receiver's location.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "parser/common/xlsx_error.h"

namespace tovren {

enum class ReadErrorKind : std::uint8_t {
  Interrupted,  // repeat the read
  BrokenPipe,   // the ZIP layer treats it as end of input
  Other,
};

struct ReadError {
  ReadErrorKind kind = ReadErrorKind::Other;
  std::optional<XlsxError> carried;  // set by xlsx_error_into_io

  // A read error of `kind` that carries no XlsxError (what a failed layer
  // answers on every read after its first failure).
  static ReadError plain(ReadErrorKind kind_value) { return ReadError{kind_value, std::nullopt}; }
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// Count of bytes written (0 = end of input), or the read error.
using ReadResult = std::expected<std::size_t, ReadError>;

// The pull interface. Implementations write at most out.size() bytes into
// `out`; a call with an empty span answers 0 without touching the input.
// Not thread-safe: one reader belongs to one read on one thread.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual ReadResult read(std::span<std::uint8_t> out) = 0;
};

// Wraps a reader's XlsxError into a read error (kind Other) that carries it whole.
inline ReadError xlsx_error_into_io(XlsxError error) {
  return ReadError{ReadErrorKind::Other, std::move(error)};
}

// The carried XlsxError, unchanged (its own location kept, `at` dropped); any
// other read error becomes MALFORMED_FILE "input_io" at `at`. This is the one
// mapping behind the ZIP layer's and the part readers' I/O error conversions.
inline XlsxError read_error_to_xlsx(const ReadError& error, XlsxLocation at) {
  if (error.carried) return *error.carried;
  return XlsxError::malformed("input_io", std::move(at));
}

}  // namespace tovren
