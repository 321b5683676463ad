// Random bytes from the kernel's generator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/platform_error.h"

namespace tovren::platform {

// Fills `out` with bytes of getrandom, calling it until every byte is filled
// (retrying EINTR). A failure is an error value and leaves `out` partly
// written; callers must not use it then. Safe from any thread.
Status fill_random(std::span<std::uint8_t> out);

template <std::size_t N>
Result<std::array<std::uint8_t, N>> random_bytes() {
  std::array<std::uint8_t, N> bytes{};
  if (auto filled = fill_random(bytes); !filled) return std::unexpected(filled.error());
  return bytes;
}

}  // namespace tovren::platform
