// The matching state of one phone key in the workspace: its current
// resolution (the owner's decision that selects one holder of a shared key,
// with the event that put it in its state) and its current generation (the
// record of its holder set under a rule version). The import analysis, the
// commit, the re-evaluation and the resolution writer read them here.
//
// Contract: each reader runs one cached statement on the given connection (a
// read snapshot, or the commit's write connection), reads at most its first
// row and writes nothing. Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/contact_phone_ref.h"
#include "domain/match_outcome.h"
#include "infrastructure/committed/database_failure.h"

namespace tovren::committed {

template <typename T>
using DatabaseResult = std::expected<T, DatabaseFailure>;

// One row of resolution_current joined with its decision and its event.
struct KeyResolution {
  std::string state;  // "Active", "NeedsReview" or "Revoked" (as stored)
  std::int64_t decision_id = 0;
  std::int64_t event_id = 0;
  std::int64_t selected_contact_id = 0;
  std::string selected_display_name;
  std::string activated_at;
  std::string rule_version;
  std::int64_t decision_generation_id = 0;
  std::optional<std::int64_t> previous_decision_id;
  std::optional<std::int64_t> previous_event_id;
  std::string event_type;
  std::string state_after;
  std::string cause_code;
  std::string occurred_at;
  std::string event_rule_version;
  std::int64_t generation_id = 0;
  bool operator==(const KeyResolution&) const = default;
};

// The key's generation named by phone_key_current.
struct KeyGeneration {
  std::int64_t generation_id = 0;
  Sha256Digest matching_fingerprint{};
  Sha256Digest holder_set_fingerprint{};
  std::int64_t holder_count = 0;
  std::optional<std::int64_t> resolution_event_id;
  std::string rule_version;
  std::string created_at;
  bool operator==(const KeyGeneration&) const = default;
};

// None when the key has no current resolution. Every column but the two
// previous ids must be present with its type.
DatabaseResult<std::optional<KeyResolution>> read_key_resolution(sqlite::Connection& connection,
                                                                 std::string_view key);

// None when the key has no current generation. A matching fingerprint that is
// not 32 bytes fails as a Conversion of column 1 ("invalid fingerprint
// length"), tested before the holder-set fingerprint (column 2, "invalid
// holder fingerprint length").
DatabaseResult<std::optional<KeyGeneration>> read_key_generation(sqlite::Connection& connection,
                                                                 std::string_view key);

// (selected contact, parsed state) of a resolution.
domain::ResolutionSummary resolution_summary(const KeyResolution& resolution);

// A contact phone entry (domain/contact_phone_ref.h).
using domain::PhoneRef;

// Exactly "Imported" or "App", with an id above 0; anything else is a
// Conversion failure.
DatabaseResult<PhoneRef> parse_phone_entry_kind(std::string_view entry_kind, std::int64_t entry_id);

}  // namespace tovren::committed
