// A byte reader that first delivers up to 8 held bytes, then reads on from
// its inner reader. The XML part opener uses two: one replays the encoding
// detection head (past any byte-order mark), one hands back the bytes the
// declaration probe took.
//
// Failure: the first read error of the inner reader is reported once, after
// every held byte has been delivered (a read that copied held bytes returns
// them and holds the error back for the next read); every later read fails
// with a plain read error of the same kind. An interrupted read of the inner
// reader is passed on (or dropped when held bytes were copied) without ending
// the reader, so that a caller may repeat it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "parser/common/byte_source.h"

namespace tovren::xml {

class PrefixedReader final : public ByteSource {
 public:
  static constexpr std::size_t kCapacity = 8;

  // `inner` must outlive the reader. `held` holds at most 8 bytes; reading
  // starts at `position`.
  PrefixedReader(ByteSource& inner, std::span<const std::uint8_t> held, std::size_t position);
  PrefixedReader(const PrefixedReader&) = delete;
  PrefixedReader& operator=(const PrefixedReader&) = delete;

  ReadResult read(std::span<std::uint8_t> out) override;

 private:
  ByteSource* inner_;
  std::array<std::uint8_t, kCapacity> held_{};
  std::size_t position_ = 0;
  std::size_t count_ = 0;
  std::optional<ReadError> held_back_;
  std::optional<ReadErrorKind> failed_;
};

}  // namespace tovren::xml
