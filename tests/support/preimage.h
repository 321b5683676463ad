// Hand-built digest preimages for the tests: the expected bytes of a digest
// are written out here, independently of the production encoders, and then
// hashed, so a test catches any change of the byte layout.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/sha256.h"

namespace tovren::testing {

struct Preimage {
  std::vector<std::uint8_t> bytes;

  Preimage& byte(std::uint8_t value) {
    bytes.push_back(value);
    return *this;
  }
  Preimage& u32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
  }
  Preimage& u64(std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
  }
  Preimage& i64(std::int64_t value) { return u64(static_cast<std::uint64_t>(value)); }
  Preimage& raw(std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  Preimage& raw(std::span<const std::uint8_t> data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  // u64 length, then the bytes.
  Preimage& framed(std::string_view text) { return u64(text.size()).raw(text); }
  Preimage& framed(std::span<const std::uint8_t> data) { return u64(data.size()).raw(data); }

  Sha256Digest digest() const { return sha256(std::span<const std::uint8_t>(bytes)); }
};

}  // namespace tovren::testing
