// The tokenizer's buffered input with the per-event allowance (see
// xml_part_input.h).
#include "parser/xml/xml_part_input.h"

#include <algorithm>

namespace tovren::xml {

// Offers unread bytes without consuming them, so a repeated call offers the same bytes until
// consume() moves on. Returning true with an empty span means the input has ended.
bool XmlPartInput::fill(std::span<const char>& offered) {
  if (consumed_ >= allowance_) {
    last_error_ = xlsx_error_into_io(
        XlsxError::limit_reached(limit_value_, LimitKind::MemoryBudget, XlsxLocation::none()));
    return false;
  }
  if (position_ >= filled_) {
    position_ = filled_ = 0;
    // The full error saved by an earlier refill is delivered first; fills after that see only its
    // kind.
    if (held_back_) {
      last_error_ = std::move(*held_back_);
      held_back_.reset();
      return false;
    }
    if (failed_) {
      last_error_ = ReadError::plain(*failed_);
      return false;
    }
    // Unit by unit; a unit that ends short (the input ended) ends the refill.
    bool ended = false;
    while (!ended && filled_ < kBufferSize) {
      const std::size_t unit_end = filled_ + kFillUnit;
      while (filled_ < unit_end) {
        auto r = source_->read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer_.data()) + filled_,
                                                       unit_end - filled_));
        if (r) {
          if (*r == 0) {
            ended = true;
            break;
          }
          filled_ += *r;
          continue;
        }
        if (r.error().kind == ReadErrorKind::Interrupted) continue;
        failed_ = r.error().kind;
        // If 100 bytes arrived before the error, they are offered now and the error waits until
        // they have been consumed.
        if (filled_ > 0) {
          held_back_ = std::move(r.error());
          ended = true;
          break;
        }
        last_error_ = std::move(r.error());
        return false;
      }
    }
  }
  // With 16384 bytes buffered and an allowance of 300, only 300 are offered; once they are
  // consumed, the next fill fails.
  const std::uint64_t room = allowance_ - consumed_;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(filled_ - position_, room));
  offered = std::span<const char>(buffer_.data() + position_, n);
  return true;
}

void XmlPartInput::consume(std::size_t n) {
  n = std::min(n, filled_ - position_);
  position_ += n;
  total_consumed_ += n;
  // Stops at the maximum instead of wrapping, since a small count would reopen the allowance.
  consumed_ = consumed_ + n < consumed_ ? std::numeric_limits<std::uint64_t>::max() : consumed_ + n;
}

}  // namespace tovren::xml
