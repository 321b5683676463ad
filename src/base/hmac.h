// HMAC-SHA-256 (RFC 2104), one-shot and streaming. Backed by OpenSSL; the MAC
// state (which holds key-derived pads) is wiped by the library when freed.
// Compare MACs with constant_time_equal (base/ct.h), never with ==.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tovren {

inline constexpr std::size_t kHmacSha256Size = 32;
using HmacSha256Tag = std::array<std::uint8_t, kHmacSha256Size>;

HmacSha256Tag hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// A keyed MAC computation. The key bytes are not retained by this object
// beyond the library's own (wiped) state; the caller keeps ownership of its
// key buffer. One thread at a time.
class HmacSha256 {
 public:
  explicit HmacSha256(std::span<const std::uint8_t> key);
  ~HmacSha256();
  HmacSha256(HmacSha256&&) noexcept;
  HmacSha256& operator=(HmacSha256&&) noexcept;
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The MAC of everything fed since construction or the last finish(); the
  // computation then starts over under the same key.
  HmacSha256Tag finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovren
