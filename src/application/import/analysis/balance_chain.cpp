// The balance-chain step (not built yet).
#include "application/import/analysis/balance_chain.h"

namespace tovren::analysis {

AnalysisResult<std::uint64_t> check_balance_chain(staging::ScratchDb&, AnalysisContext&) { return 0; }

}  // namespace tovren::analysis
