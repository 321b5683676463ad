// Helpers shared by the key-layer tests: deterministic and failing random
// sources, and hex reading for the known answers.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "platform/platform_error.h"

namespace tovren::keys::test {

// Fills with 0, 1, 2, ... so that sealing is reproducible.
inline platform::Status fill_counting(std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
  return {};
}

inline platform::Status fill_failing(std::span<std::uint8_t>) {
  return std::unexpected(platform::PlatformError{platform::PlatformErrorKind::kOther, EIO});
}

template <std::size_t N>
std::array<std::uint8_t, N> from_hex(std::string_view hex) {
  std::array<std::uint8_t, N> out{};
  auto bytes = hex_decode(hex);
  if (bytes && bytes->size() == N) std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> byte_run(std::uint8_t first) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tovren::keys::test
