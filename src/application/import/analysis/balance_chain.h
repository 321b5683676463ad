// The balance-chain step of a statement: per account (a distinct raw_d, the
// empty text included), the staged rows with an interpretable time read in
// chain order (timestamp_sort_key, then raw_a as bytes, then source_row); the
// balance after of one link must be the balance before of the next. Links are
// the New and Duplicate rows, and an Invalid row that is the first staged row
// of its transaction number in a non-empty account; in-file duplicates,
// collisions and empty rows are skipped. Where two consecutive links both
// carry the compared balances and they differ by value, the later link gets a
// BALANCE_CHAIN_BREAK Warning naming the earlier one. Balances are integers of
// any length (an optional minus and decimal digits), so nothing overflows; a
// NULL or unreadable balance decides nothing.
//
// Contract: runs on the attempt's import host thread after the number groups;
// reads only the scratch database and writes only its findings. Memory stays
// within one page of 500 rows and the previous link.
#pragma once

#include <cstdint>

#include "application/import/analysis/analysis_context.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::analysis {

// The number of BALANCE_CHAIN_BREAK findings written (saturating), or
// Cancelled or Scratch.
AnalysisResult<std::uint64_t> check_balance_chain(staging::ScratchDb& db, AnalysisContext& context);

}  // namespace tovren::analysis
