// The restoration candidates (not built yet beyond the options' frame).
#include "application/import/analysis/restoration_candidates.h"

#include <string>

namespace tovren::analysis {

std::expected<domain::staging::RestorationOptions, RestorationFailure> count_restoration_candidates(
    database::ReadSnapshot&, bool has_prior_import, std::int64_t earliest_import_id, std::int64_t revision) {
  domain::staging::RestorationOptions options;
  if (has_prior_import) options.earliest_import_id = earliest_import_id;
  options.revision = std::to_string(revision);
  options.candidate_count = 0;
  options.choice_required = false;
  options.restore_all_within_limit = true;
  options.keep_removed_within_limit = true;
  return options;
}

std::expected<void, RestorationFailure> stage_restoration_candidates(staging::ScratchDb&, database::ReadSnapshot&,
                                                                     std::int64_t, domain::staging::RestorationPolicy,
                                                                     const domain::RuleSet&, AnalysisContext&) {
  return {};
}

}  // namespace tovren::analysis
