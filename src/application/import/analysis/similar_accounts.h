// The similar-accounts step of a statement: account values (column D) of the
// file and of the workspace that differ as texts but share their fold key
// (the same text up to Latin letter case and surrounding white space), which
// would otherwise enter the workspace as two accounts. Every distinct
// non-blank staged raw_d and every committed account's raw_d goes into the
// temporary work table tmp_similar_raw with its key; a key shared by two
// texts or more, at least one of them staged, is a similar family, and each
// of its texts gets one SIMILAR_ACCOUNT_IDENTITIES Warning: at the text's
// first staged row for a staged text, at the file for a committed-only one.
// Findings follow the families in ascending key order and their texts in
// ascending byte order.
//
// Contract: runs on the attempt's import host thread; reads the workspace
// only through the snapshot (streaming the committed accounts); writes the
// temporary work table (emptied at the start of every run) and scratch
// findings. Memory stays within one page of 500 family members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "application/import/analysis/analysis_context.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::analysis {

// The number of findings written (saturating), or Cancelled or Scratch.
AnalysisResult<std::uint64_t> detect_similar_accounts(staging::ScratchDb& db, database::ReadSnapshot& snapshot,
                                                      AnalysisContext& context);

// The smallest key of the work table, or none.
AnalysisResult<std::optional<std::string>> first_similar_key(staging::ScratchDb& db);
// The smallest key above `previous`, or none.
AnalysisResult<std::optional<std::string>> next_similar_key(staging::ScratchDb& db, std::string_view previous);
// The first staged row carrying `account` in raw_d, or none.
AnalysisResult<std::optional<std::uint32_t>> first_staged_row_of_account(staging::ScratchDb& db,
                                                                         std::string_view account);

}  // namespace tovren::analysis
