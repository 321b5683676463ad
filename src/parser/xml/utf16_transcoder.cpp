// The UTF-16 to UTF-8 transcoder (see utf16_transcoder.h).
#include "parser/xml/utf16_transcoder.h"

#include <algorithm>
#include <cstring>

#include "parser/xml/xml_chars.h"

namespace tovren::xml {

// Converts UTF-16 from the inner source to UTF-8, one block per round. A read first hands out
// converted bytes left in output_, then a held-back error, then the lasting failure, and takes new
// input after those. Rounds repeat until one gives output, an end or an error, because returning 0
// for a block that held just half a character would look like the end of the input. Such halves
// wait in the pending fields for the next block.
Utf16Transcoder::Utf16Transcoder(ByteSource& inner, bool big_endian, XlsxLocation location)
    : inner_(&inner), big_endian_(big_endian), location_(std::move(location)) {}

ReadError Utf16Transcoder::invalid() const {
  return xlsx_error_into_io(XlsxError::malformed("invalid_utf16", location_));
}

ReadResult Utf16Transcoder::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  auto deliver = [&]() -> std::size_t {
    const std::size_t n = std::min(out.size(), out_len_ - out_pos_);
    std::memcpy(out.data(), output_.data() + out_pos_, n);
    out_pos_ += n;
    return n;
  };
  if (out_pos_ < out_len_) return deliver();
  if (held_back_) {
    ReadError e = std::move(*held_back_);
    held_back_.reset();
    return std::unexpected(std::move(e));
  }
  if (failed_) return std::unexpected(ReadError::plain(*failed_));

  for (;;) {
    out_pos_ = out_len_ = 0;
    std::array<std::uint8_t, 512> block{};
    std::size_t have = 0;
    if (pending_odd_) {
      block[0] = odd_;
      have = 1;
    }
    auto r = inner_->read(std::span<std::uint8_t>(block).subspan(have));
    if (!r) {
      // An interrupted read leaves failed_ and the pending byte and surrogate untouched, so a
      // repeated call resumes exactly where this one stopped.
      if (r.error().kind != ReadErrorKind::Interrupted) failed_ = r.error().kind;
      return std::unexpected(std::move(r.error()));
    }
    if (*r == 0) {
      if (!pending_odd_ && !pending_high_) return 0;
      failed_ = ReadErrorKind::Other;
      return std::unexpected(invalid());
    }
    pending_odd_ = false;
    have += *r;
    if (have % 2 == 1) {
      pending_odd_ = true;
      odd_ = block[have - 1];
      --have;
    }
    bool bad = false;
    for (std::size_t i = 0; i < have; i += 2) {
      const auto unit = static_cast<std::uint16_t>(
          big_endian_ ? (block[i] << 8) | block[i + 1] : (block[i + 1] << 8) | block[i]);
      std::uint32_t cp;
      if (pending_high_) {
        if (unit < 0xDC00 || unit > 0xDFFF) {
          bad = true;
          break;
        }
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000u + ((static_cast<std::uint32_t>(high_) - 0xD800u) << 10) + (unit - 0xDC00u);
        pending_high_ = false;
      } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        pending_high_ = true;
        high_ = unit;
        continue;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        bad = true;
        break;
      } else {
        cp = unit;
      }
      // No bounds test is needed: the worst block completes a pending pair (4 bytes) and adds 255
      // units of 3 bytes, 769 in all.
      out_len_ += encode_utf8(cp, reinterpret_cast<char*>(output_.data() + out_len_));
    }
    if (bad) {
      failed_ = ReadErrorKind::Other;
      pending_odd_ = false;
      if (out_len_ > 0) {
        held_back_ = invalid();
        return deliver();
      }
      return std::unexpected(invalid());
    }
    if (out_len_ > 0) return deliver();
  }
}

}  // namespace tovren::xml
