// The rechecks of a contact re-import inside the commit's write transaction,
// before anything of the import is written: the staged cards linked to the
// earlier import still match its cards; the removed contacts of the earlier
// import are still exactly the staged restoration candidates (heads,
// witnesses, count and digest); under RestoreAll every retained phone of
// every candidate, evaluated by the running rules, is still the staged one;
// and the chosen restoration fits the workspace limits.
//
// Contract: run on the attempt's host thread with the write transaction's
// workspace connection and the sealed scratch connection; they write
// nothing and answer success or the commit failure kind of the first
// difference or failed read.
#pragma once

#include <cstdint>
#include <expected>

#include "application/import/commit/commit_error.h"
#include "application/import/commit/staged_header.h"
#include "base/sqlite_connection.h"
#include "domain/rule_set.h"

namespace tovren::import_commit {

using RecheckResult = std::expected<void, CommitError>;

// Only for a known file (source identity 1): EnginePersistence for a read
// failure or a missing earlier card, EngineStale for a link that broke.
RecheckResult check_reimport_links(sqlite::Connection& workspace, sqlite::Connection& scratch,
                                   const StagedHeader& header);

// PersistenceFailure for a read failure, EngineStale when the candidates
// are not current.
RecheckResult check_restoration_candidates(sqlite::Connection& workspace, sqlite::Connection& scratch,
                                           const StagedHeader& header);

// StagingUnavailable for a read failure, EngineSnapshotIntegrity for a staged
// phone that does not match.
RecheckResult check_restoration_phones(sqlite::Connection& workspace, sqlite::Connection& scratch,
                                       const domain::RuleSet& rules);

// Limits of the restoration policy (ContactLimitExceeded), with
// StagingUnavailable or PersistenceFailure for read failures.
// (The limits are those the analysis offers the choice with.)
inline constexpr std::int64_t kLargestChangeId = 9'007'199'254'740'991;  // 2^53 - 1
RecheckResult check_restoration_limits(sqlite::Connection& workspace, sqlite::Connection& scratch);

// (largest batch id, largest event id) of the contact change tables, 0 for
// an empty table.
struct ChangeIdMaxima {
  std::int64_t batch_id = 0;
  std::int64_t event_id = 0;
};
std::expected<ChangeIdMaxima, CommitError> read_change_id_maxima(sqlite::Connection& workspace);

}  // namespace tovren::import_commit
