// The restoration candidates of a contact re-import: the contacts that the
// earlier import of the same file created (origin VcfImport) and that the
// user has removed since, each counted once however many cards named it.
// Before the file is staged further the user chooses to restore them all
// (RestoreAll) or to keep them removed (KeepRemoved); count_restoration_
// candidates tells which choices the workspace limits allow, and
// stage_restoration_candidates writes the chosen policy, the candidates
// (their head event and last-state witness) and, for RestoreAll, their
// retained phones re-evaluated under the running phone rules.
//
// Limits of RestoreAll: at most 50,000 candidates, 50,000 effective contacts
// after restoring, 50,000 business transactions, 500,000 phone entries after
// restoring (phones of effective contacts plus those of transactions) and
// 5,000 retained phones on one candidate. KeepRemoved allows up to 1,048,576
// candidates; more fail the count itself.
//
// Contract: each call reads one consistent snapshot and runs on the attempt's
// import host thread; staging streams the candidates and their phones one row
// at a time and computes the candidate digest as it goes. Rows written before
// a failure stay.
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
  TooManyCandidates,  // a limit is exceeded (CONTACT_LIMIT_EXCEEDED)
  Cancelled,
  Storage,
};

inline constexpr std::int64_t kRestoreContactLimit = 50'000;
inline constexpr std::int64_t kRestoreTransactionLimit = 50'000;
inline constexpr std::int64_t kRestorePhoneLimit = 500'000;
inline constexpr std::int64_t kRestorePhonesPerCandidateLimit = 5'000;

// The options for the earlier import `earliest_import_id` (when
// `has_prior_import`; without one nothing is read and there are no
// candidates), with `revision` written as decimal text. More than 1,048,576
// candidates: TooManyCandidates.
std::expected<domain::staging::RestorationOptions, RestorationFailure> count_restoration_candidates(
    database::ReadSnapshot& snapshot, bool has_prior_import, std::int64_t earliest_import_id, std::int64_t revision);
// The same on any connection that sees the workspace (the commit's write
// connection re-checks the options with it).
std::expected<domain::staging::RestorationOptions, RestorationFailure> count_restoration_candidates(
    sqlite::Connection& workspace, bool has_prior_import, std::int64_t earliest_import_id, std::int64_t revision);

// Stages the candidates of `earliest_import_id` under `policy`: nothing
// without candidates; TooManyCandidates when a limit of the policy is
// exceeded (policy None with any candidate included); one tick per candidate
// and per phone.
std::expected<void, RestorationFailure> stage_restoration_candidates(
    staging::ScratchDb& db, database::ReadSnapshot& snapshot, std::int64_t earliest_import_id,
    domain::staging::RestorationPolicy policy, const domain::RuleSet& rules, AnalysisContext& context);

}  // namespace tovren::analysis
