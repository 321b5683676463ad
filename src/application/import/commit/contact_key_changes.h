// The phone-key work of a contact import's commit: the keys that gain
// holders through the import (its New cards and its restored contacts) get a
// new immutable generation, become current and record their new holders;
// every active committed transaction on a key that already had a generation
// is re-evaluated from the live workspace, checked against the sealed MAT-20
// evidence and updated; and one 'ContactImport' re-evaluation records the
// transitions, the per-account counts and the generation changes.
//
// Also the prospective holders of a key (the contacts that hold it once the
// import is written) with their holder-set fingerprint, and the count slots
// of the re-evaluation.
//
// Contract: runs on the attempt's host thread inside the commit's write
// transaction, after the card writer and any restoration; streams the sealed
// evidence one key and one transaction at a time; writes nothing on the
// scratch connection. The first failure ends the work and the write
// transaction rolls everything back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "application/import/commit/commit_reads.h"
#include "application/import/commit/contact_commit_sql.h"
#include "application/import/commit/staged_header.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"

namespace tovren::import_commit {

// One key whose holder set this import changes.
struct KeyGenerationChange {
  std::string normalized_key;
  std::optional<std::int64_t> previous_generation;  // none for a key seen for the first time
  std::int64_t new_generation = 0;
  bool operator==(const KeyGenerationChange&) const = default;
};

// The number of distinct New cards with a Valid staged entry for the key,
// plus the restoration candidates that hold it (saturating).
ContactResult<std::uint64_t> count_prospective_key_holders(sqlite::Connection& scratch, std::string_view key);

// The committed holders of the key, the restoration candidates holding it and
// the prospective contacts of New cards with a Valid entry for it, as one set.
ContactResult<std::set<std::int64_t>> read_prospective_key_holders(sqlite::Connection& scratch,
                                                                   sqlite::Connection& workspace,
                                                                   std::string_view key);

// The holder-set fingerprint over the prospective holders with their Valid
// references to the key on the workspace, announcing `expected_holders`.
// Storage for a failed read; Inconsistent (and no digest) for a key that is
// not normalized or a broken order or count.
ContactResult<Sha256Digest> prospective_holder_set_fingerprint(sqlite::Connection& workspace,
                                                               sqlite::Connection& scratch, std::string_view key,
                                                               std::uint64_t expected_holders);

// The number of phone_key_holder rows of the key and, when it is one, that
// holder.
struct KeyHolderCount {
  std::int64_t count = 0;
  std::optional<std::int64_t> sole;
};
ContactResult<KeyHolderCount> read_key_holders(sqlite::Connection& workspace, std::string_view key);

// The new generations, current pointers and holder rows of every key of the
// sealed evidence that gains holders, in key order; identifiers from
// `generations`. Storage, Constraint or Inconsistent.
ContactResult<std::vector<KeyGenerationChange>> write_key_generations(sqlite::Connection& workspace,
                                                                      sqlite::Connection& scratch,
                                                                      std::string_view rule_version,
                                                                      std::string_view committed_at,
                                                                      const Sha256Digest& fingerprint,
                                                                      IdCounter& generations);

// The slot 0..6 of a (status, conflict state) pair of texts: (Matched),
// (Unmatched), (Conflict, Unresolved), (Conflict, Resolved), (Conflict,
// NeedsReview), (NotMatchable), (NotApplicable); none for any other pair.
std::optional<std::size_t> match_count_slot(std::string_view status, std::optional<std::string_view> conflict_state);

using CountSlots = std::array<std::int64_t, 7>;

// The fourteen reevaluation_count rows of one account (zero counts too).
ContactResult<> insert_reevaluation_counts(std::int64_t reevaluation_id, std::int64_t account_id,
                                           const CountSlots& before, const CountSlots& after,
                                           sqlite::Connection& workspace);

struct KeyChangeContext {
  sqlite::Connection& workspace;
  sqlite::Connection& scratch;
  const StagedHeader& header;
  std::string_view committed_at;
  const Sha256Digest& fingerprint;
  std::int64_t import_id = 0;
  IdCounter& generations;
  std::int64_t reevaluation_id = 0;
};

// The match results of the active transactions on every changed key that had
// a generation, recomputed, checked against the sealed after state and row
// digest (Stale when they differ) and updated.
ContactResult<> reevaluate_key_matches(const std::vector<KeyGenerationChange>& changes, sqlite::Connection& workspace,
                                       sqlite::Connection& scratch, std::string_view rule_version,
                                       std::string_view committed_at, const Sha256Digest& fingerprint);

// The 'ContactImport' re-evaluation with its children.
ContactResult<> record_contact_import_reevaluation(const std::vector<KeyGenerationChange>& changes,
                                                   const KeyChangeContext& context);

// The three in order; the re-evaluation is recorded unless no key changed
// and the restoration policy is not RestoreAll.
ContactResult<std::vector<KeyGenerationChange>> commit_contact_key_changes(KeyChangeContext& context);

}  // namespace tovren::import_commit
