// The possible-duplicate step of a statement: staged rows that repeat
// another row in every column but the transaction number, which the number
// groups cannot see. It never changes an outcome; it writes POSSIBLE_DUPLICATE
// Warnings. Three passes, always in this order, stopping at the first
// failure:
//   1. the raw pass: rows sharing a dup15_raw_hash whose raw texts B to AK
//      are byte-equal;
//   2. the value pass: rows sharing a dup15_value_hash whose values are equal
//      although their texts differ (another amount form, say);
//   3. the committed pass: every New row against the committed transactions
//      whose stored digests equal its own, confirmed on the occurrence's raw
//      texts (or on its values derived from them).
// Digests only select candidates: equality is always confirmed on the texts,
// so a digest collision never produces a finding.
//
// Rules shared by the passes:
// - eligible rows have outcome 0, 1 or 2 (the committed pass: 0 only); other
//   rows are never counted, compared, referenced or reported;
// - a set of equal eligible rows is flagged only when it has at least two
//   members carrying at least two different transaction numbers, and then
//   every member gets one finding;
// - inside a flagged set every member names its first member (lowest
//   source_row) as related row, and the first member names the second.
//
// Contract: runs on the attempt's import host thread; reads the workspace
// only through the snapshot; writes only scratch findings. Every scratch
// statement first checks that the scratch database is available. The
// in-file digests are walked in one read of the rows through each digest's
// index (holding one row), every per-row pass over a larger group goes in
// keyset pages of at most 500 rows, so the work is
// linear in the number of rows except inside a group whose shared digest
// does not mean equal content, where the class search is quadratic in the
// group's size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "application/import/analysis/analysis_context.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::analysis {

// The step's result; every counter saturates.
struct DuplicateCounts {
  std::uint64_t raw_groups = 0;        // raw groups and raw collision classes flagged
  std::uint64_t value_groups = 0;      // value groups and value collision classes flagged
  std::uint64_t findings_written = 0;  // findings of all three passes
  bool operator==(const DuplicateCounts&) const = default;
};

// The 36 raw texts raw_b to raw_ak of a staged row.
using StagedRawTexts = std::array<std::string, 36>;

// Cancelled or Scratch on failure; findings written before it stay.
AnalysisResult<DuplicateCounts> detect_possible_duplicates(staging::ScratchDb& db, database::ReadSnapshot& snapshot,
                                                           AnalysisContext& context);

// The passes, in the step's order.
AnalysisResult<void> flag_raw_hash_duplicates(staging::ScratchDb& db, AnalysisContext& context,
                                              DuplicateCounts& counts);
AnalysisResult<void> flag_value_hash_duplicates(staging::ScratchDb& db, AnalysisContext& context,
                                                DuplicateCounts& counts);
AnalysisResult<void> flag_committed_duplicates(staging::ScratchDb& db, sqlite::Connection& workspace,
                                               AnalysisContext& context, DuplicateCounts& counts);

// The raw texts of one staged row; any failure, a missing row included, is
// Scratch.
AnalysisResult<StagedRawTexts> read_staged_raw_texts(staging::ScratchDb& db, std::uint32_t source_row);

// The finding of a row flagged with other staged rows (`related_row` absent:
// NULL) and of a New row against a committed transaction. `account` is the
// row's raw_d as staged.
AnalysisResult<void> insert_staged_duplicate_finding(staging::ScratchDb& db, std::uint32_t row,
                                                     std::optional<std::uint32_t> related_row, std::string_view account,
                                                     std::uint64_t item_count);
AnalysisResult<void> insert_committed_duplicate_finding(staging::ScratchDb& db, std::uint32_t row,
                                                        std::int64_t committed_transaction_id, std::string_view account,
                                                        std::uint64_t item_count);

}  // namespace tovren::analysis
