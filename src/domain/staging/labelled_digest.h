// The labelled SHA-256 digest and the primitive encodings written into it.
// Opening writes the label's byte length as a big-endian u32 and the label;
// everything after is a sequence of the primitives below (all integers
// unsigned big-endian; texts and blobs framed by a big-endian u64 length).
// Two writers that make the same calls produce the same digest byte for byte.
//
// A transcript may be attached (tests): it receives every byte hashed, so a
// preimage can be compared with a hand-computed one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "domain/signed_decimal.h"

namespace tovren::domain::staging {

class LabelledDigest {
 public:
  explicit LabelledDigest(std::string_view label, std::vector<std::uint8_t>* transcript = nullptr);
  // A writer that hashes nothing and writes no label: it appends the bytes
  // of every primitive to `bytes`, the encoding of a part of a digest's
  // input made apart, for the digest itself to take later with put_raw.
  // finish() is meaningless on it.
  struct RecordOnly {};
  LabelledDigest(RecordOnly, std::vector<std::uint8_t>& bytes);
  LabelledDigest(const LabelledDigest&) = delete;
  LabelledDigest& operator=(const LabelledDigest&) = delete;

  void put_byte(std::uint8_t value);
  void put_bool(bool value) { put_byte(value ? 1 : 0); }
  void put_u16(std::uint16_t value);
  void put_u32(std::uint32_t value);
  void put_u64(std::uint64_t value);
  // A stored signed integer as its 64-bit two's complement.
  void put_i64(std::int64_t value) { put_u64(static_cast<std::uint64_t>(value)); }
  void put_count(std::uint64_t value) { put_u64(value); }
  // The byte length as a u64, then the bytes.
  void put_framed(std::span<const std::uint8_t> bytes);
  void put_framed(std::string_view text);
  // A 32-byte value, framed.
  void put_digest(const Sha256Digest& digest) { put_framed(std::span<const std::uint8_t>(digest)); }
  // Presence byte 0 alone for an absent value, else 1 and the value.
  void put_optional_u64(std::optional<std::uint64_t> value);
  void put_optional_i64(std::optional<std::int64_t> value);
  void put_optional_u32(std::optional<std::uint32_t> value);
  void put_optional_byte(std::optional<std::uint8_t> value);
  void put_optional_framed(std::optional<std::string_view> text);
  void put_optional_digest(const std::optional<Sha256Digest>& digest);
  // Framed ten ASCII digits; refused (false, nothing written) for any other
  // text. The stricter key shape is the reader's check.
  [[nodiscard]] bool put_phone_key(std::string_view key);
  [[nodiscard]] bool put_optional_phone_key(std::optional<std::string_view> key);
  // The canonical decimal text of the value, framed.
  void put_money(const SignedDecimal& value) { put_framed(value.text()); }
  void put_optional_money(const std::optional<SignedDecimal>& value);

  // Raw bytes, for labels of nested digests and tests.
  void put_raw(std::span<const std::uint8_t> bytes);

  // The digest of everything written; the object must not be used afterwards.
  Sha256Digest finish();

 private:
  Sha256 hash_;
  std::vector<std::uint8_t>* transcript_;
  bool hashing_ = true;
};

// Exactly ten bytes, each "0"-"9".
bool is_ten_ascii_digits(std::string_view text);

// A stored blob as a digest: exactly 32 bytes, else nullopt.
std::optional<Sha256Digest> digest_from_blob(std::span<const std::uint8_t> blob);

}  // namespace tovren::domain::staging
