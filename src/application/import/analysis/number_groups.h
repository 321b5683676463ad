// The number groups of a staged statement: its rows grouped by transaction
// number (column A, compared byte for byte). Every row that is not empty
// leaves with its final outcome: the first row of a number is new or a
// duplicate of the committed transaction with that number, identical later
// rows are in-file duplicates (each with an IN_FILE_DUPLICATE finding naming
// the first row), a group whose rows differ from each other or from the
// committed twin is a collision, and rows of a blank number, or that staging
// found invalid, are invalid. Rows whose number is committed get a copy of the
// committed texts for the side-by-side preview.
//
// Contract: runs on the attempt's import host thread; reads the workspace
// only through the snapshot and writes only the scratch tables transactions,
// findings and side_by_side_committed. Every scratch statement first checks
// that the scratch database is available. Memory stays within one page of
// 500 rows and three sets of 37 texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "application/import/analysis/analysis_context.h"
#include "domain/interpretation/statement_row.h"
#include "infrastructure/committed/committed_transactions.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::analysis {

// The value of column `outcome` of the scratch transactions.
enum class StagedOutcome : std::uint8_t {
  New = 0,
  Duplicate = 1,
  InFileDuplicate = 2,
  Collision = 3,
  Invalid = 4,
  Empty = 5,
};

using RawTexts = committed::OccurrenceRawTexts;

// The committed twin of a number (the raw texts of the committed
// transaction's introducing occurrence), none when the number is not
// committed.
using committed::CandidateOccurrence;
using committed::read_committed_occurrence_raw;

// One row gets outcome 0, 1 or 2 with the neutral match decision.
AnalysisResult<void> set_row_outcome(staging::ScratchDb& db, std::uint32_t source_row, StagedOutcome outcome,
                                     std::optional<std::int64_t> related_committed_transaction_id,
                                     std::optional<std::uint32_t> first_staged_row);
// One row gets outcome 4, every link and match column NULL.
AnalysisResult<void> mark_row_invalid(staging::ScratchDb& db, std::uint32_t source_row);
// The rows of a number (outcome 5 left alone): Collision or Invalid for the
// whole group, every link and match column NULL; or InFileDuplicate, with the
// neutral match decision, for every row but `first_staged_row`.
AnalysisResult<void> set_group_outcome(staging::ScratchDb& db, std::string_view number, StagedOutcome outcome,
                                       std::optional<std::uint32_t> first_staged_row = std::nullopt);
AnalysisResult<void> insert_in_file_duplicate_finding(staging::ScratchDb& db, std::uint32_t source_row,
                                                      std::uint32_t first_staged_row);
// A finding for every row of the number's group after its first row, in
// keyset pages of 500.
AnalysisResult<void> record_in_file_duplicate_findings(staging::ScratchDb& db, AnalysisContext& context,
                                                       std::string_view number, std::uint32_t first_staged_row);

AnalysisResult<void> classify_number_groups(staging::ScratchDb& db, database::ReadSnapshot& snapshot,
                                            AnalysisContext& context);

}  // namespace tovren::analysis
