// The re-verification of a contact preview's sealed matching evidence inside
// the commit's write transaction, before anything of the import is written:
// the prospective contact identifiers still follow the largest committed
// contact, every key's generation, resolution, holders (with their live
// display names), holder-set fingerprint and holders beyond an active
// decision are still as sealed, and every MAT-20 transition still starts
// from the transaction's live match result with the sealed before and after
// states and row digests.
//
// Contract: runs on the attempt's host thread with the write transaction's
// workspace connection and the sealed scratch connection; writes nothing.
// The first pass that finds a difference answers stale; rows after a
// difference are still read (a failure there still fails) but not compared.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/import/commit/contact_commit_sql.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/rule_set.h"

namespace tovren::import_commit {

enum class EvidenceState : std::uint8_t { Current, Stale };

// Storage for every failure (statement, type, missing row, malformed sealed
// data).
ContactResult<EvidenceState> verify_contacts_matching_evidence(sqlite::Connection& scratch,
                                                               const domain::RuleSet& rules,
                                                               sqlite::Connection& workspace,
                                                               const Sha256Digest& running_fingerprint);

// The match result of one committed transaction.
struct MatchState {
  std::string status;
  std::optional<std::string> conflict_state;
  std::string reason;
  std::optional<std::int64_t> attributed_contact_id;
  std::int64_t holder_count = 0;
  std::optional<std::int64_t> phone_id;
  std::optional<std::int64_t> phone_revision;
  std::optional<std::string> normalized_key;
  std::optional<std::int64_t> key_generation_id;
  std::vector<std::uint8_t> matching_fingerprint;
  std::vector<std::uint8_t> input_fingerprint;
};
ContactResult<MatchState> read_match_state(sqlite::Connection& workspace, std::int64_t transaction_id);

// The display name of an effective contact (no row fails).
ContactResult<std::string> read_contact_display_name(sqlite::Connection& workspace, std::int64_t contact_id);

// "SELECT count(*) FROM matching_per_key_additional_holders WHERE key=?1;"
ContactResult<std::int64_t> count_additional_key_holders(sqlite::Connection& scratch, std::string_view key);

}  // namespace tovren::import_commit
