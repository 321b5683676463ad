// Comparison of secret-dependent byte strings in time that does not depend on
// where they differ (MACs, tags, digests of secrets).
#pragma once

#include <cstdint>
#include <span>

namespace tovren {

// True when both hold the same bytes. The lengths are not secret: different
// lengths answer false at once; equal lengths are compared in constant time.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

}  // namespace tovren
