// The anchor record: the sealed file, kept outside the workspace folder, that
// remembers the last durable state of a workspace (write sequence, nonce,
// keyed digest and row count, the key-metadata generation and digest, and the
// blocks of key changes and recovery in progress). This file is its codec:
// the state types, the associated-data header, sealing and opening. Placing
// the file on disk is anchor_file.h.
//
// File: magic "TVANCH03", the bytes 00 03, a fresh 12-byte nonce, then the
// body sealed with AES-256-GCM (ciphertext and 16-byte tag). The associated
// data is the 42-byte header (magic, 00 03, workspace id, cipher salt), so a
// record opened under another workspace or database fails authentication.
// The cipher key is HKDF-SHA-256 (no salt) of the data key with a fixed
// 16-byte label. A file is 38 + body bytes, at most 1024.
//
// Body (big-endian): magic, 00 03, workspace id, committed mark (seq, nonce,
// digest, row count), pending flag and mark, key-metadata generation, next
// generation, key-metadata digest, next digest, intent flag and id,
// predecessor flag and block, then two recovery blocks (flag, id, three
// 32-byte values, kind 0 or 1). Smallest body 175 bytes.
//
// Secrets: the data key is only borrowed (AnchorKey); the predecessor's data
// key lives in a SecretBuffer, so an AnchorState is move-only (clone_anchor_state
// copies it explicitly). The plaintext body exists only in wiped buffers.
// Sealing and opening are pure functions of their inputs, safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "base/secret.h"
#include "infrastructure/durability/r5_error.h"

namespace tovren::durability {

inline constexpr std::size_t kAnchorHeaderSize = 42;
inline constexpr std::size_t kAnchorPrefixSize = 22;  // magic, version, nonce
inline constexpr std::size_t kAnchorMinFileSize = 38;
inline constexpr std::size_t kAnchorMaxFileSize = 1024;
inline constexpr std::size_t kAnchorMaxBodySize = kAnchorMaxFileSize - kAnchorMinFileSize;  // 986
inline constexpr std::size_t kAnchorMinBodySize = 175;

using AnchorHeader = std::array<std::uint8_t, kAnchorHeaderSize>;
using AnchorBodyBuffer = SecretBuffer<kAnchorMaxBodySize>;

// What sealing and opening need; nothing of it is stored in the record.
// `data_key` is borrowed for the duration of a call and must be 32 bytes.
struct AnchorKey {
  std::span<const std::uint8_t> data_key;
  std::array<std::uint8_t, 16> workspace_id{};
  std::array<std::uint8_t, 16> cipher_salt{};
};

// One durable point of the write sequence.
struct AnchorMark {
  std::uint64_t seq = 0;
  std::array<std::uint8_t, 16> nonce{};
  std::array<std::uint8_t, 32> digest{};
  std::uint64_t row_count = 0;
  friend bool operator==(const AnchorMark&, const AnchorMark&) = default;
};

// The workspace as it was before a key rotation.
struct AnchorPredecessor {
  AnchorMark mark;
  std::uint64_t keymeta_generation = 0;
  std::array<std::uint8_t, 32> keymeta_digest{};
  SecretBuffer<32> data_key;  // always 32 bytes in a decoded or sealable record
  std::array<std::uint8_t, 16> cipher_salt{};
};

// A recovery record (also the checkpoint's record): an id, three values and a
// kind, 0 or 1.
struct AnchorRecoveryRecord {
  std::array<std::uint8_t, 16> id{};
  std::array<std::uint8_t, 32> value1{};
  std::array<std::uint8_t, 32> value2{};
  std::array<std::uint8_t, 32> value3{};
  std::uint8_t kind = 0;
  friend bool operator==(const AnchorRecoveryRecord&, const AnchorRecoveryRecord&) = default;
};

// The body of an anchor record, fields in their order of encoding.
struct AnchorState {
  AnchorMark committed;
  std::optional<AnchorMark> pending;
  std::uint64_t keymeta_generation = 0;
  std::uint64_t next_keymeta_generation = 0;  // 0: none announced
  std::array<std::uint8_t, 32> keymeta_digest{};
  std::array<std::uint8_t, 32> next_keymeta_digest{};  // zero: none announced
  std::optional<std::array<std::uint8_t, 16>> password_change_intent;
  std::optional<AnchorPredecessor> predecessor;
  // At most one of the two is present in a record that seals or opens.
  std::optional<AnchorRecoveryRecord> recovery1;
  std::optional<AnchorRecoveryRecord> recovery2;
};

// An explicit copy (the predecessor's key is copied into a new wiped buffer).
AnchorState clone_anchor_state(const AnchorState& state);
// Field-by-field equality; the predecessor keys are compared in constant time.
bool anchor_state_equal(const AnchorState& a, const AnchorState& b);

// The associated data: magic, 00 03, workspace id, cipher salt.
AnchorHeader anchor_header(const std::array<std::uint8_t, 16>& workspace_id,
                           const std::array<std::uint8_t, 16>& cipher_salt);

// Appends one recovery (intent) block: the presence byte, then when present
// the id, the three values and the kind. False when the buffer is full.
bool anchor_intent_block(AnchorBodyBuffer& body, const std::optional<AnchorRecoveryRecord>& block);

// The complete record bytes: encodes the body, draws a fresh nonce, seals.
// Writes nothing to disk. ANCHOR_INVALID when the key is not 32 bytes, the
// state carries both recovery records or a predecessor key not 32 bytes long,
// or the key derivation or the cipher fails; R5_RANDOM_FAILED when no nonce
// could be drawn. The derived key and the plaintext body are wiped on every
// path.
std::expected<std::vector<std::uint8_t>, R5Error> seal_anchor(const AnchorKey& key,
                                                             const AnchorState& state);

// Opens record bytes under the expected key, in this order: more than 1024
// bytes ANCHOR_INVALID; fewer than 38, another magic or version
// ANCHOR_VERSION_UNSUPPORTED; failed authentication (another key, workspace
// id or cipher salt, any altered byte) ANCHOR_INVALID; then the strict body
// parse.
std::expected<AnchorState, R5Error> open_anchor_record(std::span<const std::uint8_t> bytes,
                                                       const AnchorKey& key);

// The strict parse of an authenticated body: longer than 90 and at most 1024
// bytes; magic, version and workspace id as expected; every flag and recovery
// kind 0 or 1; every present block complete; nothing after the second
// recovery block; not both recovery blocks. Any breach ANCHOR_INVALID.
std::expected<AnchorState, R5Error> parse_anchor_body(std::span<const std::uint8_t> body,
                                                      const std::array<std::uint8_t, 16>& workspace_id);

}  // namespace tovren::durability
