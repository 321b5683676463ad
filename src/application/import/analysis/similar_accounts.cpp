// The similar-accounts step (not built yet).
#include "application/import/analysis/similar_accounts.h"

namespace tovren::analysis {

AnalysisResult<std::uint64_t> detect_similar_accounts(staging::ScratchDb&, database::ReadSnapshot&, AnalysisContext&) {
  return 0;
}

}  // namespace tovren::analysis
