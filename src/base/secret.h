// Fixed-capacity buffers for secrets (passwords, keys, key-encryption keys).
// A SecretBuffer never allocates, never reallocates and is never copied: the
// bytes exist in exactly one place, which is wiped when the buffer is cleared,
// moved from or destroyed. The wipe goes through OPENSSL_cleanse (in
// secret.cpp) so the compiler cannot elide it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace tovren {

// Overwrites the bytes with zeros in a way the optimiser keeps.
void secure_wipe(std::span<std::uint8_t> bytes) noexcept;
void secure_wipe(std::span<std::byte> bytes) noexcept;
void secure_wipe(std::span<char> bytes) noexcept;

// Holds up to N bytes of secret material and a current length. Not thread-safe;
// one owner at a time. Operations that would exceed the capacity fail and leave
// the contents unchanged.
template <std::size_t N>
class SecretBuffer {
 public:
  SecretBuffer() noexcept = default;
  ~SecretBuffer() { secure_wipe(std::span<std::uint8_t>(bytes_)); }

  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  // Moves the bytes; the source is wiped and left empty.
  SecretBuffer(SecretBuffer&& other) noexcept : size_(other.size_) {
    std::memcpy(bytes_.data(), other.bytes_.data(), N);
    other.clear();
  }
  SecretBuffer& operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
      std::memcpy(bytes_.data(), other.bytes_.data(), N);
      size_ = other.size_;
      other.clear();
    }
    return *this;
  }

  static constexpr std::size_t capacity() noexcept { return N; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }

  // The current contents (size() bytes). Valid until the next change.
  std::span<std::uint8_t> span() noexcept { return {bytes_.data(), size_}; }
  std::span<const std::uint8_t> span() const noexcept { return {bytes_.data(), size_}; }
  // The contents read as text (for passwords held as UTF-8 bytes).
  std::string_view text() const noexcept {
    return {reinterpret_cast<const char*>(bytes_.data()), size_};
  }

  // Replaces the contents; false (contents unchanged) when longer than N.
  bool assign(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() > N) return false;
    clear();
    if (!bytes.empty()) std::memcpy(bytes_.data(), bytes.data(), bytes.size());
    size_ = bytes.size();
    return true;
  }
  bool assign(std::string_view text) noexcept { return assign(as_bytes(text)); }

  // Appends; false (contents unchanged) when the result would exceed N.
  bool append(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() > N - size_) return false;
    if (!bytes.empty()) std::memcpy(bytes_.data() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
  }
  bool append(std::string_view text) noexcept { return append(as_bytes(text)); }
  bool push_back(std::uint8_t byte) noexcept {
    if (size_ == N) return false;
    bytes_[size_++] = byte;
    return true;
  }

  // Sets the length to `size` so a primitive can write into span(); bytes past
  // the old length read as zero. False (unchanged) when size > N. Shrinking
  // wipes the bytes that fall off.
  bool resize(std::size_t size) noexcept {
    if (size > N) return false;
    if (size < size_) secure_wipe(std::span<std::uint8_t>(bytes_.data() + size, size_ - size));
    size_ = size;
    return true;
  }

  // Wipes the whole capacity and sets the length to 0.
  void clear() noexcept {
    secure_wipe(std::span<std::uint8_t>(bytes_));
    size_ = 0;
  }

 private:
  static std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

  std::array<std::uint8_t, N> bytes_{};
  std::size_t size_ = 0;
};

}  // namespace tovren
