// The holder-set fingerprint "tovren.holders.v2": 32 bytes that name exactly
// which contacts hold one phone key and through which of their phone entries.
// Every phone_key_generation row stores one; the commit, the self-check and
// the resolution writer compute it from committed rows or from the sealed
// matching evidence of an import, and all of them write the bytes through
// HolderSetDigest, so equal holder sets give equal fingerprints.
//
// Bytes, in order (integers big-endian): the label's length as u32 and the
// 17-byte label; the key framed (u64 length 10 and the ten digits); the holder
// count H as u64; per holder, in strictly ascending contact id, the id as u64
// and its entry count E as u64, then E entries, each a kind byte (0 a phone of
// an imported card, 2 a phone added in the application) and the entry id as
// u64; all kind-0 entries before the kind-2 entries, each kind by ascending id.
//
// Pure; one HolderSetDigest is used by one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "base/sha256.h"
#include "domain/staging/labelled_digest.h"

namespace tovren::domain {

// Also the value of phone_key_generation.holder_encoding.
inline constexpr std::string_view kHolderSetLabel = "tovren.holders.v2";

inline constexpr std::uint8_t kHolderEntryImported = 0;
inline constexpr std::uint8_t kHolderEntryApp = 2;

// A broken rule of the sequence: the key is not a normalized key, an id below
// 1 or out of order, an entry kind that goes backwards or is neither 0 nor 2,
// or fewer or more holders or entries than announced.
struct HolderSetBroken {
  bool operator==(const HolderSetBroken&) const = default;
};

class HolderSetDigest {
 public:
  // Writes the label, the key and H. A key that is not ten digits, "0" then
  // 1-9 then eight digits, breaks the digest at once.
  HolderSetDigest(std::string_view key, std::uint64_t holder_count);
  HolderSetDigest(const HolderSetDigest&) = delete;
  HolderSetDigest& operator=(const HolderSetDigest&) = delete;

  // The next holder with the number of entries that will follow it. The
  // previous holder must have received all its entries.
  void begin_holder(std::int64_t contact_id, std::uint64_t entry_count);
  // The next entry of the current holder.
  void add_entry(std::uint8_t entry_kind, std::int64_t entry_id);
  // False once a rule was broken (the caller may stop feeding).
  bool intact() const { return !broken_; }
  // The fingerprint, or HolderSetBroken when any rule was broken or the
  // counts do not add up. Called once.
  std::expected<Sha256Digest, HolderSetBroken> finish();

 private:
  bool holder_complete() const { return entries_written_ == entries_expected_; }

  staging::LabelledDigest digest_;
  bool broken_ = false;
  std::uint64_t holders_expected_ = 0;
  std::uint64_t holders_written_ = 0;
  std::int64_t previous_holder_ = 0;
  std::uint64_t entries_expected_ = 0;
  std::uint64_t entries_written_ = 0;
  std::optional<std::uint8_t> previous_kind_;
  std::int64_t previous_entry_ = 0;
};

// The fingerprint of the key with no holders (H = 0).
std::expected<Sha256Digest, HolderSetBroken> holder_set_fingerprint(std::string_view key);

}  // namespace tovren::domain
