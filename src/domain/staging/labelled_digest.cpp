// The primitive encodings of labelled digests (see the header for the bytes).
#include "domain/staging/labelled_digest.h"

#include <algorithm>
#include <cstring>

#include "base/framing.h"

namespace tovren::domain::staging {

// The label goes through the same put calls as later data, so an attached transcript starts with
// it. The transcript is appended to, not cleared.
LabelledDigest::LabelledDigest(std::string_view label, std::vector<std::uint8_t>* transcript)
    : transcript_(transcript) {
  put_u32(static_cast<std::uint32_t>(label.size()));
  put_raw({reinterpret_cast<const std::uint8_t*>(label.data()), label.size()});
}

// Keeps the address of `bytes`, so that vector must outlive the writer.
LabelledDigest::LabelledDigest(RecordOnly, std::vector<std::uint8_t>& bytes) : transcript_(&bytes), hashing_(false) {}

// The other put methods all end here, which keeps hash and transcript in step. `bytes` must not
// point into the transcript vector itself, because the insert may reallocate it.
void LabelledDigest::put_raw(std::span<const std::uint8_t> bytes) {
  if (hashing_) hash_.update(bytes);
  if (transcript_ != nullptr) transcript_->insert(transcript_->end(), bytes.begin(), bytes.end());
}

void LabelledDigest::put_byte(std::uint8_t value) { put_raw({&value, 1}); }

// High byte first, whatever the machine's byte order: 2024 (0x07E8) gives 07 E8.
void LabelledDigest::put_u16(std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value & 0xFF)};
  put_raw(bytes);
}

void LabelledDigest::put_u32(std::uint32_t value) { put_raw(be_u32(value)); }
void LabelledDigest::put_u64(std::uint64_t value) { put_raw(be_u64(value)); }

// The length in front keeps neighbouring fields apart: "ab" then "c" and "a" then "bc" give
// different bytes.
void LabelledDigest::put_framed(std::span<const std::uint8_t> bytes) {
  put_u64(bytes.size());
  put_raw(bytes);
}

void LabelledDigest::put_framed(std::string_view text) {
  // The explicit span selects the other overload; passing `text` on would call this method again.
  put_framed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void LabelledDigest::put_optional_u64(std::optional<std::uint64_t> value) {
  put_bool(value.has_value());
  if (value) put_u64(*value);
}

// The presence byte separates an absent value from zero. -1 is written as 01 and eight FF bytes,
// an absent value as a lone 00.
void LabelledDigest::put_optional_i64(std::optional<std::int64_t> value) {
  put_bool(value.has_value());
  if (value) put_i64(*value);
}

void LabelledDigest::put_optional_u32(std::optional<std::uint32_t> value) {
  put_bool(value.has_value());
  if (value) put_u32(*value);
}

void LabelledDigest::put_optional_byte(std::optional<std::uint8_t> value) {
  put_bool(value.has_value());
  if (value) put_byte(*value);
}

void LabelledDigest::put_optional_framed(std::optional<std::string_view> text) {
  put_bool(text.has_value());
  if (text) put_framed(*text);
}

void LabelledDigest::put_optional_digest(const std::optional<Sha256Digest>& digest) {
  put_bool(digest.has_value());
  if (digest) put_digest(*digest);
}

// The sign travels in the text: -5 is 01, the length 2 as a u64, then "-5".
void LabelledDigest::put_optional_money(const std::optional<SignedDecimal>& value) {
  put_bool(value.has_value());
  if (value) put_money(*value);
}

bool LabelledDigest::put_phone_key(std::string_view key) {
  if (!is_ten_ascii_digits(key)) return false;
  put_framed(key);
  return true;
}

// An absent key is valid and returns true; false means a present key was malformed. The check
// comes before the presence byte, so a refusal leaves no half-written field. A valid key takes 19
// bytes: 1 + 8 + 10.
bool LabelledDigest::put_optional_phone_key(std::optional<std::string_view> key) {
  if (!key) {
    put_byte(0);
    return true;
  }
  if (!is_ten_ascii_digits(*key)) return false;
  put_byte(1);
  put_framed(*key);
  return true;
}

Sha256Digest LabelledDigest::finish() { return hash_.finish(); }

// Compares byte ranges, so the result does not depend on the locale and digits of other scripts
// fail.
bool is_ten_ascii_digits(std::string_view text) {
  return text.size() == 10 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Sha256Digest> digest_from_blob(std::span<const std::uint8_t> blob) {
  // The size test must precede the memcpy, which reads exactly kSha256Size bytes from the blob.
  if (blob.size() != kSha256Size) return std::nullopt;
  Sha256Digest digest{};
  std::memcpy(digest.data(), blob.data(), kSha256Size);
  return digest;
}

}  // namespace tovren::domain::staging
