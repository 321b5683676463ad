// The match row digest "tovren.match.rowgen.v1": 32 bytes that fix every
// input a transaction's match result is computed from (its type text, the
// raw value of its matching field, the evaluation of that phone, the holders
// of its key, the key's resolution decision and the matching fingerprint).
// The analysis seals it for each new staged row; the commit stores it as the
// match result's input fingerprint; the re-evaluation and the resolution
// writer recompute it. Every producer must therefore write the same bytes
// from the same inputs; they differ only in where the holder ids come from,
// and all of them go through MatchRowDigest.
//
// Bytes, in order (integers big-endian): the label's length as u32 and the
// label; the type text framed (u64 length, bytes); the matching field (00 00
// when absent, else 01, the field code, 01 and the raw value framed); the
// phone (00 when absent, else 01, state byte, reason byte, then 00 for no key
// or 01 and the ten-digit key framed); the holder count H as u64 and each
// holder id as u64 (two's complement); the resolution (00 when absent, else
// 01, the decision id as u64 and the state byte); the matching fingerprint
// framed (u64 32 and the 32 bytes).
//
// Pure; a MatchRowDigest is used by one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "domain/staging/labelled_digest.h"

namespace tovren::domain {

inline constexpr std::string_view kMatchRowDigestLabel = "tovren.match.rowgen.v1";

// The matching field code of column O, the only one.
inline constexpr std::uint8_t kMatchingFieldColumnO = 0;

struct MatchRowField {
  std::uint8_t code = kMatchingFieldColumnO;
  std::string raw_value;  // the raw text of the field as stored
};

struct MatchRowPhone {
  std::uint8_t state = 0;          // PhoneState code
  std::uint8_t reason = 0;         // PhoneReason code
  std::optional<std::string> key;  // ten ASCII digits; only for a Valid phone
};

struct MatchRowResolution {
  std::uint64_t decision_id = 0;
  std::uint8_t state = 0;  // ResolutionState code; Superseded is refused
};

// The inputs besides the holders.
struct MatchRow {
  std::string type_text;                     // the raw type text (column C)
  std::optional<MatchRowField> matching_field;  // absent: the type has no matching field
  std::optional<MatchRowPhone> phone;        // absent: no evaluated phone
  std::optional<MatchRowResolution> resolution;
  Sha256Digest matching_fingerprint{};       // the key's generation's, else the running one
};

enum class MatchDigestFailure : std::uint8_t {
  InvalidKey = 0,           // a present key that is not ten ASCII digits
  HolderCountMismatch = 1,  // the source gave another number of ids than H (or a row could not be read)
  HoldersOutOfOrder = 2,    // an id not greater than the one before (signed)
  InconsistentRow = 3,      // a field code other than 0; a Superseded resolution; no field but holders,
                            // a phone or a resolution
};

// The digest built while the holders are read, one id at a time.
class MatchRowDigest {
 public:
  // Validates the row (InconsistentRow before anything else), then writes
  // every item up to and including H; a bad key is InvalidKey.
  MatchRowDigest(const MatchRow& row, std::uint64_t holder_count);
  MatchRowDigest(const MatchRowDigest&) = delete;
  MatchRowDigest& operator=(const MatchRowDigest&) = delete;

  // The next holder id in the order the source yields them; ignored once the
  // digest has failed.
  void add_holder(std::int64_t contact_id);
  // The first failure, else HolderCountMismatch when the ids added are not H,
  // else the digest. Called once.
  std::expected<Sha256Digest, MatchDigestFailure> finish();

 private:
  staging::LabelledDigest digest_;
  std::optional<MatchDigestFailure> failure_;
  std::uint64_t expected_ = 0;
  std::uint64_t added_ = 0;
  std::optional<std::int64_t> previous_;
  std::optional<MatchRowResolution> resolution_;
  Sha256Digest fingerprint_{};
};

// The holders from an in-memory ascending, duplicate-free set (the set is
// read entirely, also on failure).
std::expected<Sha256Digest, MatchDigestFailure> match_set_row_digest(const MatchRow& row, std::uint64_t holder_count,
                                                                     const std::set<std::int64_t>& holders);

// The after-import digest of a committed transaction over the prospective
// holders of its key, as the contact commit recomputes it: the set form.
inline std::expected<Sha256Digest, MatchDigestFailure> prospective_match_row_digest(
    const MatchRow& inputs, std::uint64_t holder_count, const std::set<std::int64_t>& holders) {
  return match_set_row_digest(inputs, holder_count, holders);
}

// A row without holder ids: H must be 0 (else HolderCountMismatch, after the
// row and key checks).
std::expected<Sha256Digest, MatchDigestFailure> match_txn_row_digest(const MatchRow& row, std::uint64_t holder_count);

// The match input fingerprint of one transaction: the row with its key's
// holder ids in the order given and the holder count the caller states. The
// ids must rise strictly (HoldersOutOfOrder) and number exactly
// `holder_count` (HolderCountMismatch); the row is checked first
// (InconsistentRow, then InvalidKey). The value stored as a match result's
// input fingerprint and compared by every re-evaluation.
struct MatchInput {
  MatchRow row;
  std::vector<std::int64_t> holders;
  std::uint64_t holder_count = 0;
};
std::expected<Sha256Digest, MatchDigestFailure> match_input_fingerprint(const MatchInput& input);

}  // namespace tovren::domain
