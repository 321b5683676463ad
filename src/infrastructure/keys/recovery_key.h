// The recovery key, the second way into a workspace: 30 characters of the
// alphabet "0123456789ABCDEFGHJKMNPQRSTVWXYZ" (no I, L, O, U), shown to the
// user once in the recovery kit. Everywhere else it is stood for by its
// 32-byte digest; the recovery key-encryption key is derived from the digest,
// never from the characters.
//
// Also the kit text that ties a recovery key to a key-metadata image
// ("TVKIT1:<workspace id>:<digest>:<image>", 587 lower-case hex characters and
// separators) and the RecoveryKit record the security backend keeps until the
// user has saved it.
//
// Invariants: the key text, its digest and the kit text live only in
// SecretBuffers, wiped when their owner is dropped or moved from, and on a
// refused parse the partly collected characters are wiped too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/keys/key_slots.h"

namespace tovren::keys {

inline constexpr std::size_t kRecoveryKeyLength = 30;
inline constexpr std::string_view kRecoveryKeyAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kKitTextLength = 587;
inline constexpr std::string_view kRecoveryKitLabel = "Tovren workspace";

using RecoveryDigest = SecretBuffer<kKeySize>;
using KitText = SecretBuffer<kKitTextLength>;

// A valid recovery key and its digest. Move-only; a moved-from key is empty.
class RecoveryKey {
 public:
  RecoveryKey(RecoveryKey&&) noexcept = default;
  RecoveryKey& operator=(RecoveryKey&&) noexcept = default;
  RecoveryKey(const RecoveryKey&) = delete;
  RecoveryKey& operator=(const RecoveryKey&) = delete;

  // The 30 upper-case characters; valid while the key lives.
  std::string_view text() const noexcept { return text_.text(); }
  // The 32-byte digest.
  std::span<const std::uint8_t, kKeySize> digest() const noexcept {
    return std::span<const std::uint8_t, kKeySize>(digest_.data(), kKeySize);
  }
  // A view to open the recovery slot with; valid while the key lives.
  WorkspaceSecret as_secret() const noexcept { return WorkspaceSecret::recovery_digest(digest()); }

 private:
  RecoveryKey() = default;
  friend std::expected<RecoveryKey, R5Error> generate_recovery_key(RandomFill fill);
  friend std::optional<RecoveryKey> parse_recovery_key(std::string_view typed);
  static RecoveryKey from_characters(std::span<const std::uint8_t> characters);

  SecretBuffer<kRecoveryKeyLength> text_;
  RecoveryDigest digest_;
};

// A fresh key: 30 random bytes, each giving the alphabet entry of its low five
// bits. KEY_RANDOM_FAILED when the random source fails (no key is made).
std::expected<RecoveryKey, R5Error> generate_recovery_key(RandomFill fill = nullptr);

// Reads a typed key: TAB, LF, FF, CR, space and '-' are skipped anywhere,
// 'a'..'z' fold to upper case, every other character must be in the alphabet
// (no look-alike mapping: O and I are refused). nullopt unless exactly 30
// characters remain, and for a text longer than kMaxSecretBytes. Callers
// report a refusal only as a wrong secret.
std::optional<RecoveryKey> parse_recovery_key(std::string_view typed);

// SHA-256 over the 28-byte recovery-code label (27 ASCII bytes and a zero
// byte) followed by the characters, with no framing.
RecoveryDigest recovery_key_digest(std::string_view characters);

// "TVKIT1:" + workspace id (32 hex) + ":" + digest (64 hex) + ":" + the
// 241-byte key-metadata image of `meta` (482 hex); lower-case digits.
KitText keymeta_kit_text(const KeyMeta& meta, std::span<const std::uint8_t, kKeySize> recovery_digest);

// The kit awaiting delivery to the user. Move-only: it holds the recovery key
// and the kit text, both wiped when it is dropped.
class RecoveryKit {
 public:
  // Copies the key's text and the kit text; the fixed label, the saved flag
  // false. `created_at` is the caller's creation-time text.
  RecoveryKit(const RecoveryKey& recovery_key, const KitText& kit_text, std::string created_at);
  RecoveryKit(RecoveryKit&&) noexcept = default;
  RecoveryKit& operator=(RecoveryKit&&) noexcept = default;
  RecoveryKit(const RecoveryKit&) = delete;
  RecoveryKit& operator=(const RecoveryKit&) = delete;

  std::string_view recovery_key() const noexcept { return recovery_key_.text(); }
  std::string_view kit_text() const noexcept { return kit_text_.text(); }
  std::string_view workspace_label() const noexcept { return kRecoveryKitLabel; }
  const std::string& created_at() const noexcept { return created_at_; }
  bool saved() const noexcept { return saved_; }
  void mark_saved() noexcept { saved_ = true; }

 private:
  SecretBuffer<kRecoveryKeyLength> recovery_key_;
  KitText kit_text_;
  std::string created_at_;
  bool saved_ = false;
};

}  // namespace tovren::keys
