// The similar-accounts step of a statement: account values of the file and of
// the workspace that differ but fold to the same key.
#pragma once

#include <cstdint>

#include "application/import/analysis/analysis_context.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::analysis {

// The number of findings written (saturating), or Cancelled or Scratch. Not
// built yet: succeeds with 0 without reading or writing anything.
AnalysisResult<std::uint64_t> detect_similar_accounts(staging::ScratchDb& db, database::ReadSnapshot& snapshot,
                                                      AnalysisContext& context);

}  // namespace tovren::analysis
