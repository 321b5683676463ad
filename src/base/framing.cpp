// Big-endian encodings and length-framed feeding of a SHA-256.
#include "base/framing.h"

#include <limits>

#include "base/crypto_error.h"

namespace tovren {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::array<std::uint8_t, 4> be_u32(std::uint32_t value) noexcept {
  // Each cast keeps the low 8 bits of the shifted value: 0x01020304 gives 01, 02, 03, 04.
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::array<std::uint8_t, 8> be_u64(std::uint64_t value) noexcept {
  std::array<std::uint8_t, 8> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    // The shift falls from 56 at i = 0 to 0 at i = 7.
    out[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  }
  return out;
}

std::uint32_t read_be_u32(std::span<const std::uint8_t> bytes) noexcept {
  std::uint32_t value = 0;
  // The indexing is unchecked, hence the caller's duty on length. For 00 00 01 02 the value runs
  // 0, 0, 1, 258.
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes[i];
  return value;
}

std::uint64_t read_be_u64(std::span<const std::uint8_t> bytes) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Putting the length first makes item boundaries count: "ab", "c" and "a", "bc" feed different
// bytes. An empty item still adds eight zero bytes.
void frame_u64_be(Sha256& hash, std::span<const std::uint8_t> item) {
  hash.update(be_u64(item.size()));
  hash.update(item);
}

void frame_u64_be(Sha256& hash, std::string_view item) { frame_u64_be(hash, bytes_of(item)); }

void frame_u32_be(Sha256& hash, std::span<const std::uint8_t> item) {
  // Must come before the narrowing cast below, which would wrap: a size of 2^32 + 5 would be
  // framed as 5.
  if (item.size() > std::numeric_limits<std::uint32_t>::max()) {
    detail::crypto_backend_abort("item too long for a 32-bit length frame");
  }
  hash.update(be_u32(static_cast<std::uint32_t>(item.size())));
  hash.update(item);
}

void frame_u32_be(Sha256& hash, std::string_view item) { frame_u32_be(hash, bytes_of(item)); }

void open_labelled(Sha256& hash, std::string_view label) { frame_u32_be(hash, label); }

}  // namespace tovren
