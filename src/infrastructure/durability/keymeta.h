// The key-metadata file "workspace.keymeta": the one place where the workspace
// data key is stored, and only sealed under a key-encryption key. This file is
// the codec of its 241-byte image (reader, writer, digest, comparison); the
// file reads are in keymeta_file.h, sealing and opening slots in the key layer.
//
// Image (all integers big-endian):
//   0  8  magic "TVKMETA1"          42  4  dek_generation u32
//   8  2  version u16 = 1           46  8  keymeta_generation u64
//   10 16 workspace_id              54  1  slot count = 2
//   26 16 cipher_salt               55 93  password slot, 148 93 recovery slot
// Slot: kind, version (1), algorithm, memory_kib u32, iterations u32,
// parallelism u32, salt 16, nonce 12, sealed-key length u16 (48), sealed key 48.
//
// A KeyMeta holds no secret in the clear (the data key is only inside
// `sealed_key`), so it is an ordinary copyable value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "base/sha256.h"
#include "infrastructure/durability/r5_error.h"

namespace tovren::durability {

inline constexpr std::size_t kKeymetaImageSize = 241;
inline constexpr std::size_t kKeymetaHeaderSize = 55;
inline constexpr std::size_t kKeySlotSize = 93;
// Larger inputs are refused before any other check.
inline constexpr std::size_t kKeymetaMaxFileSize = 4096;

inline constexpr std::uint8_t kSlotKindPassword = 1;
inline constexpr std::uint8_t kSlotKindRecovery = 2;
inline constexpr std::uint8_t kSlotAlgorithmArgon2id = 1;
inline constexpr std::uint8_t kSlotAlgorithmRecoveryHkdf = 2;
inline constexpr std::size_t kSealedKeySize = 48;

// Argon2id bounds a password slot must respect (inclusive).
inline constexpr std::uint32_t kMinMemoryKib = 19456;
inline constexpr std::uint32_t kMaxMemoryKib = 262144;
inline constexpr std::uint32_t kMinIterations = 2;
inline constexpr std::uint32_t kMaxIterations = 4;
inline constexpr std::uint32_t kMinParallelism = 1;
inline constexpr std::uint32_t kMaxParallelism = 4;

using KeymetaImage = std::array<std::uint8_t, kKeymetaImageSize>;

struct KeySlot {
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, kSealedKeySize> sealed_key{};  // ciphertext + tag, never a clear key
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint32_t parallelism = 0;
  std::array<std::uint8_t, 12> nonce{};
  std::uint8_t kind = 0;
  std::uint8_t version = 1;
  std::uint8_t algorithm = 0;
  friend bool operator==(const KeySlot&, const KeySlot&) = default;
};

struct KeyMeta {
  std::array<std::uint8_t, 16> workspace_id{};
  std::array<std::uint8_t, 16> cipher_salt{};
  std::uint64_t keymeta_generation = 0;
  std::uint32_t dek_generation = 0;
  KeySlot password_slot;
  KeySlot recovery_slot;
  std::uint16_t version = 1;
  friend bool operator==(const KeyMeta&, const KeyMeta&) = default;
};

// The strict reader; the first failing check decides:
// more than 4096 bytes META_TOO_LARGE; fewer than 55 or another magic
// META_MALFORMED; version not 1 META_UNSUPPORTED_VERSION; length not
// 55 + 93 x count META_MALFORMED; per slot in file order: version byte not 1,
// a kind or algorithm outside the rules, or non-zero parameters in a recovery
// slot META_UNSUPPORTED_ALGORITHM, Argon2 parameters outside the bounds
// META_KDF_OUT_OF_BOUNDS, sealed-key length not 48 META_MALFORMED; finally
// anything but (password, recovery) META_MALFORMED.
std::expected<KeyMeta, R5Error> parse_keymeta(std::span<const std::uint8_t> bytes);

// The 241-byte image (version 1, slot count 2, both length fields 48).
KeymetaImage write_keymeta_image(const KeyMeta& meta);

// SHA-256 of an image, no label or framing.
Sha256Digest keymeta_digest(std::span<const std::uint8_t> image);

// keymeta_digest of write_keymeta_image(meta); the image is not kept.
Sha256Digest encode_keymeta(const KeyMeta& meta);

// Field-by-field equality (public data: no constant-time form needed).
bool keymeta_entry_equal(const KeySlot& a, const KeySlot& b);
bool keymeta_equal(const KeyMeta& a, const KeyMeta& b);

}  // namespace tovren::durability
