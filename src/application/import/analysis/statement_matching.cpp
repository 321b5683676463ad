// The matching step (not built yet).
#include "application/import/analysis/statement_matching.h"

namespace tovren::analysis {

AnalysisResult<MatchingTotals> evaluate_matching(staging::ScratchDb&, database::ReadSnapshot&, AnalysisContext&,
                                                 const domain::RuleSet&) {
  return MatchingTotals{};
}

}  // namespace tovren::analysis
