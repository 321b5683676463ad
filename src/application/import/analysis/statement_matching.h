// The matching step of a statement, its last step: every phone key of column
// O evaluated once against its committed holders, and every matchable row
// (outcome 0, 1 or 2) given its match columns.
#pragma once

#include <cstdint>

#include "application/import/analysis/analysis_context.h"
#include "domain/rule_set.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::analysis {

// Keys and rows evaluated (saturating).
struct MatchingTotals {
  std::uint64_t keys_evaluated = 0;
  std::uint64_t rows_evaluated = 0;
};

// Cancelled or Scratch on failure. Not built yet: succeeds with zero totals
// without reading or writing anything, so the rows keep the neutral match
// decision of the number groups.
AnalysisResult<MatchingTotals> evaluate_matching(staging::ScratchDb& db, database::ReadSnapshot& snapshot,
                                                 AnalysisContext& context, const domain::RuleSet& rules);

}  // namespace tovren::analysis
