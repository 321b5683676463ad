// Key derivation and the two key slots of the key metadata. The workspace data
// key is stored only sealed (AES-256-GCM), once under a key-encryption key
// derived from the password (Argon2id) and once under one derived from the
// recovery-key digest (HKDF-SHA-256). Every slot is bound to its file header
// through a 143-byte envelope context used as associated data, so a change to
// any header byte or to the slot's parameters, salt or nonce makes the slot
// fail to open.
//
// Invariants: every key (data key, key-encryption key) lives in a SecretBuffer
// and is wiped on every path; a failure never hands out a partial key; errors
// are codes only and never carry secret bytes. All functions are pure apart
// from the random source, hold no shared state and may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "base/secret.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/r5_error.h"
#include "platform/platform_error.h"

namespace tovren::keys {

using durability::KeyMeta;
using durability::KeySlot;
using durability::R5Error;

inline constexpr std::size_t kKeySize = 32;
// A data key or a key-encryption key: always exactly 32 bytes when handed out.
using SecretKey = SecretBuffer<kKeySize>;
using SealedKey = std::array<std::uint8_t, durability::kSealedKeySize>;

// The longest secret the program takes, in bytes: a password's UTF-8 bytes
// or a recovery key as typed. No password longer than this is ever sealed
// into a slot, so a longer one opens none.
inline constexpr std::size_t kMaxSecretBytes = 4096;

inline constexpr std::size_t kEnvelopeContextSize = 143;
using EnvelopeContext = std::array<std::uint8_t, kEnvelopeContextSize>;

// The Argon2id cost of a password slot.
struct Argon2Settings {
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint32_t parallelism = 0;
};
// The settings a new workspace is created with.
inline constexpr Argon2Settings kCreationArgon2{65536, 3, 1};

// The random source used for salts and nonces; platform::fill_random unless a
// test substitutes one.
using RandomFill = platform::Status (*)(std::span<std::uint8_t>);

// What a caller offers to open a slot. A view: the bytes stay in the caller's
// wiped buffer and must outlive the call. For a password they are its UTF-8
// bytes; for a recovery key the 32-byte recovery-key digest (never its text).
struct WorkspaceSecret {
  enum class Kind : std::uint8_t { kPassword, kRecoveryKey };
  Kind kind = Kind::kPassword;
  std::span<const std::uint8_t> bytes;

  static WorkspaceSecret password(std::span<const std::uint8_t> utf8) { return {Kind::kPassword, utf8}; }
  static WorkspaceSecret recovery_digest(std::span<const std::uint8_t, kKeySize> digest) {
    return {Kind::kRecoveryKey, digest};
  }
};

// The input of seal_key_slots. The spans refer to the caller's wiped buffers.
struct SlotSealRequest {
  std::array<std::uint8_t, 16> workspace_id{};
  std::array<std::uint8_t, 16> cipher_salt{};
  std::span<const std::uint8_t, kKeySize> data_key;
  std::span<const std::uint8_t> password;  // UTF-8 bytes
  std::span<const std::uint8_t, kKeySize> recovery_digest;
  std::uint64_t keymeta_generation = 0;
  std::uint32_t dek_generation = 0;
  Argon2Settings argon2;
};

// True when the settings lie within memory 19456..262144 KiB, iterations 2..4
// and parallelism 1..4 (inclusive).
bool argon2_settings_in_bounds(const Argon2Settings& settings) noexcept;

// The password key-encryption key: Argon2id v0x13 of the password bytes with
// the slot's salt, output 32 bytes. META_KDF_OUT_OF_BOUNDS for settings
// outside the bounds (checked before any memory is taken); KEY_KDF_FAILED for
// a password over 2^32 - 1 bytes or any Argon2 failure (its memory is zeroed
// by the library on every path).
std::expected<SecretKey, R5Error> derive_password_kek(std::span<const std::uint8_t> password,
                                                      std::span<const std::uint8_t, 16> salt,
                                                      const Argon2Settings& settings);

// The recovery key-encryption key: HKDF-SHA-256 with the slot's salt over the
// 32-byte recovery-key digest, with the fixed recovery label as info.
// KEY_KDF_FAILED when the library fails.
std::expected<SecretKey, R5Error> derive_recovery_kek(std::span<const std::uint8_t, kKeySize> digest,
                                                      std::span<const std::uint8_t, 16> salt);

// The 143-byte context binding `slot` to the header fields of `header`
// (version, workspace id, cipher salt, both generations): the envelope label,
// then every field preceded by its length as a big-endian u16. The sealed key
// is not part of it.
EnvelopeContext envelope_context(const KeyMeta& header, const KeySlot& slot);

// Seals the 32-byte data key under `kek` with `nonce` and the context as
// associated data: 32 bytes of ciphertext followed by the 16-byte tag.
// KEY_KDF_FAILED when the cipher refuses.
std::expected<SealedKey, R5Error> seal_key_slot(std::span<const std::uint8_t, kKeySize> kek,
                                                std::span<const std::uint8_t, 12> nonce,
                                                const EnvelopeContext& context,
                                                std::span<const std::uint8_t, kKeySize> data_key);

// Opens `slot` under `kek` and its context. SECRET_REJECTED for a tag that
// does not verify or any cipher failure; no unauthenticated byte is returned.
std::expected<SecretKey, R5Error> open_key_slot(std::span<const std::uint8_t, kKeySize> kek,
                                                const KeySlot& slot, const EnvelopeContext& context);

// A new KeyMeta (version 1) with both slots freshly sealed: 56 random bytes
// give the password salt and nonce and the recovery salt and nonce.
// KEY_RANDOM_FAILED when no random bytes could be drawn; the password
// derivation's code; KEY_KDF_FAILED when a sealing fails.
std::expected<KeyMeta, R5Error> seal_key_slots(const SlotSealRequest& request,
                                               RandomFill fill = nullptr);

// Seals both slots again for `data_key` with fresh salts and nonces, keeping
// the header of `meta` (workspace id, cipher salt, both generations) and the
// Argon2 settings of its password slot. Callers change header fields in the
// KeyMeta they pass. Errors as seal_key_slots.
std::expected<KeyMeta, R5Error> reseal_key_slots(const KeyMeta& meta,
                                                 std::span<const std::uint8_t, kKeySize> data_key,
                                                 std::span<const std::uint8_t> password,
                                                 std::span<const std::uint8_t, kKeySize> recovery_digest,
                                                 RandomFill fill = nullptr);

// The data key from the password slot (Password) or the recovery slot
// (RecoveryKey). SECRET_REJECTED for a slot of the wrong kind, a recovery
// secret that is not 32 bytes, or a secret that does not open the slot; the
// password derivation's code as it is.
std::expected<SecretKey, R5Error> unwrap_workspace_key(const KeyMeta& meta, const WorkspaceSecret& secret);

// The data key from the recovery slot (no kind check). SECRET_REJECTED when
// the digest does not open it.
std::expected<SecretKey, R5Error> open_recovery_slot(const KeyMeta& meta,
                                                     std::span<const std::uint8_t, kKeySize> recovery_digest);

// Success only when the recovery slot opens with the digest and holds exactly
// `expected_key` (compared in constant time); RECOVERY_KEY_MISMATCH otherwise.
std::expected<void, R5Error> recovery_key_matches(const KeyMeta& meta,
                                                  std::span<const std::uint8_t, kKeySize> expected_key,
                                                  std::span<const std::uint8_t, kKeySize> recovery_digest);

}  // namespace tovren::keys
