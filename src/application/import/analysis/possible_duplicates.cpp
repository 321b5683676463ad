// The possible-duplicate step (not built yet).
#include "application/import/analysis/possible_duplicates.h"

namespace tovren::analysis {

AnalysisResult<void> detect_possible_duplicates(staging::ScratchDb&, database::ReadSnapshot&, AnalysisContext&) {
  return {};
}

}  // namespace tovren::analysis
