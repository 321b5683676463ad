// The matching step of a statement, its last step: every phone key of column
// O carried by a matchable row (outcome 0, 1 or 2) is evaluated once against
// its committed holders, and every matchable row is given its match columns.
//
// Per key the step records the evidence the preview shows and the commit
// reproduces: `matching_per_key` (the key's current resolution and generation
// as the workspace holds them, with the running rule version and
// fingerprint), `matching_per_key_holders` (its committed holders with their
// names), `matching_per_key_entries` (the holders' phone entries that carry
// the key) and `matching_per_key_additional_holders` (current holders that an
// active decision did not know). Per row it writes the `match_*` columns and,
// for a new row (outcome 0), `rowgen_hash`, the match row digest of its
// inputs. Rows of outcome 3, 4 and 5 keep every match column NULL.
//
// The keys are walked in ascending order through the index
// `ix_tmp_txn_phones_key`, which this step adds to the scratch database, in
// pages of 500 keys, and each key's rows in keyset pages of 500 that carry
// what the row evaluation reads of them, so memory stays within a page of
// each. What all rows of a key read (its summary and recorded evidence) is
// read once per key. The
// per-key facts that the row evaluation reads live in the temporary table
// `tmp_match_key_info`; `tmp_decision_holders` holds the holders of the active
// decision of the key being evaluated.
//
// Contract: runs on the attempt's import host thread; reads the workspace only
// through the snapshot's connection and writes only the scratch tables named
// above and the temporary tables. Every scratch statement first checks that
// the scratch database is available. Failures are Cancelled (a tick saw the
// cancellation) or Scratch (any failed read or write on either side, an
// unavailable scratch database, or data that breaks a rule of the
// evaluation); rows written before a failure stay written.
#pragma once

#include <cstdint>
#include <optional>

#include "application/import/analysis/analysis_context.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/phone_key.h"
#include "domain/rule_set.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::analysis {

// Keys and rows evaluated (saturating).
struct MatchingTotals {
  std::uint64_t keys_evaluated = 0;
  std::uint64_t rows_evaluated = 0;
  bool operator==(const MatchingTotals&) const = default;
};

// The whole step, as the driver calls it.
AnalysisResult<MatchingTotals> evaluate_matching(staging::ScratchDb& db, database::ReadSnapshot& snapshot,
                                                 AnalysisContext& context, const domain::RuleSet& rules);

// Records the key's evidence and its summary in tmp_match_key_info, then
// evaluates every matchable row that carries it in column O. `fingerprint`
// is the running matching fingerprint; `totals` counts the key and its rows.
AnalysisResult<void> evaluate_match_key(staging::ScratchDb& db, sqlite::Connection& workspace,
                                        AnalysisContext& context, const domain::NormalizedPhoneKey& key,
                                        const Sha256Digest& fingerprint, MatchingTotals& totals,
                                        const domain::RuleSet& rules);

// The current holders of the key that are not in tmp_decision_holders, as
// additional-holder rows in ascending contact order.
AnalysisResult<void> record_additional_holders(sqlite::Connection& workspace, staging::ScratchDb& db,
                                               const domain::NormalizedPhoneKey& key);

// Decides and writes one row's match columns (and its digest for outcome 0).
// `txn_type` is the staged type code (NULL for an unrecognised type).
AnalysisResult<void> evaluate_transaction_match(staging::ScratchDb& db, std::int64_t source_row,
                                                std::optional<std::int64_t> txn_type, std::int64_t outcome,
                                                const Sha256Digest& fingerprint, const domain::RuleSet& rules);

}  // namespace tovren::analysis
