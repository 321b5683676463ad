// The possible-duplicate step of a statement: staged rows whose other fields
// repeat those of another staged row or of a committed transaction, under a
// different transaction number.
#pragma once

#include "application/import/analysis/analysis_context.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::analysis {

// Cancelled or Scratch on failure. Not built yet: succeeds without reading or
// writing anything.
AnalysisResult<void> detect_possible_duplicates(staging::ScratchDb& db, database::ReadSnapshot& snapshot,
                                                AnalysisContext& context);

}  // namespace tovren::analysis
