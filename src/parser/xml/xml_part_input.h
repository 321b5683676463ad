// The tokenizer's input: a 256-byte buffer over the part's decoded UTF-8
// bytes, with the per-event allowance. The event reader sets the allowance
// before every event; when the bytes consumed for the event reach it, the
// next fill fails with RESOURCE_LIMIT_EXCEEDED, Limit {limit_value,
// MemoryBudget}, no location, even with bytes left in the buffer.
//
// Failures: interrupted reads are repeated; any other read error of the
// source is reported once (after the bytes read before it have been offered)
// and then every fill fails with a plain read error of the same kind. The
// failure of the last fill is kept for the owner (last_error()).
//
// The 256 bytes are not charged to the budget (the reader's fixed charge
// covers them).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "parser/common/byte_source.h"
#include "parser/xml/xml_tokenizer.h"

namespace tovren::xml {

class XmlPartInput final : public TokenInput {
 public:
  static constexpr std::size_t kBufferSize = 256;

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
  const ReadError& last_error() const { return last_error_; }

 private:
  ByteSource* source_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  std::optional<ReadError> held_back_;
  std::optional<ReadErrorKind> failed_;
  std::uint64_t consumed_ = 0;
  std::uint64_t allowance_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t limit_value_ = 0;
  ReadError last_error_;
};

}  // namespace tovren::xml
