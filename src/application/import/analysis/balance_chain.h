// The balance-chain step of a statement: per account, in time order, a row's
// balance before that differs from the previous row's balance after.
#pragma once

#include <cstdint>

#include "application/import/analysis/analysis_context.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::analysis {

// The number of BALANCE_CHAIN_BREAK findings written (saturating), or
// Cancelled or Scratch. Not built yet: succeeds with 0 without reading or
// writing anything.
AnalysisResult<std::uint64_t> check_balance_chain(staging::ScratchDb& db, AnalysisContext& context);

}  // namespace tovren::analysis
