// The restoration candidates of a contact re-import: the removed contacts of
// the earlier import of the same file, counted before the user chooses a
// RestorationPolicy and staged after the choice.
#pragma once

#include <cstdint>
#include <expected>

#include "application/import/analysis/analysis_context.h"
#include "domain/rule_set.h"
#include "domain/staging/restoration_options.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::analysis {

enum class RestorationFailure : std::uint8_t {
  TooManyCandidates,  // more than the policy's limit (CONTACT_LIMIT_EXCEEDED)
  Cancelled,
  Storage,
};

// The options for the earlier import `earliest_import_id` (when
// `has_prior_import`), with `revision` written as decimal text. Not built
// yet: counts no candidates (only the earlier import and the revision are
// filled in).
std::expected<domain::staging::RestorationOptions, RestorationFailure> count_restoration_candidates(
    database::ReadSnapshot& snapshot, bool has_prior_import, std::int64_t earliest_import_id, std::int64_t revision);

// Stages the candidates under `policy`. Not built yet: succeeds without
// writing anything.
std::expected<void, RestorationFailure> stage_restoration_candidates(
    staging::ScratchDb& db, database::ReadSnapshot& snapshot, std::int64_t earliest_import_id,
    domain::staging::RestorationPolicy policy, const domain::RuleSet& rules, AnalysisContext& context);

}  // namespace tovren::analysis
