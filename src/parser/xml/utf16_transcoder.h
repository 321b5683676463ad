// UTF-16 (either byte order) to UTF-8, as a byte reader over the part's
// PrefixedReader. Input is taken in blocks of at most 512 bytes into a
// 1024-byte output area (one block yields at most 769 bytes). A surrogate
// pair may straddle two blocks, and so may an odd byte.
//
// Refusals: a lone low surrogate, a high surrogate followed by anything but a
// low one, and an odd byte or a high surrogate left at the end of the input
// give MALFORMED_FILE "invalid_utf16" at the part, carried in a read error.
// Output made before a refusal is delivered first. Each failure is reported
// once; every later read fails with a plain read error of the same kind.
// U+0000, U+FFFE and U+FFFF pass: the event reader judges characters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "parser/common/byte_source.h"
#include "parser/common/xlsx_error.h"

namespace tovren::xml {

class Utf16Transcoder final : public ByteSource {
 public:
  // `inner` must outlive the transcoder.
  Utf16Transcoder(ByteSource& inner, bool big_endian, XlsxLocation location);
  Utf16Transcoder(const Utf16Transcoder&) = delete;
  Utf16Transcoder& operator=(const Utf16Transcoder&) = delete;

  ReadResult read(std::span<std::uint8_t> out) override;

 private:
  ReadError invalid() const;

  ByteSource* inner_;
  bool big_endian_;
  XlsxLocation location_;
  std::array<std::uint8_t, 1024> output_{};
  std::size_t out_pos_ = 0;
  std::size_t out_len_ = 0;
  std::optional<ReadError> held_back_;
  bool pending_high_ = false;
  std::uint16_t high_ = 0;
  bool pending_odd_ = false;
  std::uint8_t odd_ = 0;
  std::optional<ReadErrorKind> failed_;
};

}  // namespace tovren::xml
