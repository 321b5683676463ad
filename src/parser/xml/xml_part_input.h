// The tokenizer's input: a buffer over the part's decoded UTF-8 bytes, with
// the per-event allowance. The event reader sets the allowance before every
// event; when the bytes consumed for the event reach it, the next fill fails
// with RESOURCE_LIMIT_EXCEEDED, Limit {limit_value, MemoryBudget}, no
// location, even with bytes left in the buffer.
//
// The source is read in units of 256 bytes, each unit filled completely
// (read after read) unless the input ends or fails, exactly as refills of a
// 256-byte buffer would read it; a refill takes 64 such units at once, so
// the tokenizer sees long runs of bytes while the source sees the same
// requests, in the same order, as under a 256-byte buffer.
//
// Failures: interrupted reads are repeated; any other read error of the
// source is reported once (after the bytes read before it have been offered)
// and then every fill fails with a plain read error of the same kind. The
// failure of the last fill is kept for the owner (last_error()).
//
// The buffer is not charged to the budget (the reader's fixed charge covers
// the input, which holds no input-dependent memory).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "parser/common/byte_source.h"
#include "parser/xml/xml_tokenizer.h"

namespace tovren::xml {

class XmlPartInput final : public TokenInput {
 public:
  static constexpr std::size_t kFillUnit = 256;
  static constexpr std::size_t kBufferSize = 64 * kFillUnit;

  // `source` must outlive the input.
  explicit XmlPartInput(ByteSource& source) : source_(&source) {}
  XmlPartInput(const XmlPartInput&) = delete;
  XmlPartInput& operator=(const XmlPartInput&) = delete;

  bool fill(std::span<const char>& offered) override;
  void consume(std::size_t n) override;

  void set_allowance(std::uint64_t allowance, std::uint64_t limit_value) {
    consumed_ = 0;
    allowance_ = allowance;
    limit_value_ = limit_value;
  }
  std::uint64_t consumed() const { return consumed_; }
  // The unread bytes of the buffer, without reading or checking anything.
  std::string_view unread() const { return {buffer_.data() + position_, filled_ - position_}; }
  // Bytes consumed since the input was made: the stream offset of the next
  // unread byte.
  std::uint64_t stream_offset() const override { return total_consumed_; }
  const ReadError& last_error() const { return last_error_; }

 private:
  ByteSource* source_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  std::optional<ReadError> held_back_;
  std::optional<ReadErrorKind> failed_;
  std::uint64_t consumed_ = 0;
  std::uint64_t total_consumed_ = 0;
  std::uint64_t allowance_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t limit_value_ = 0;
  ReadError last_error_;
};

}  // namespace tovren::xml
