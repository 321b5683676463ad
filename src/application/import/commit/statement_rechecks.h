// The rechecks of a statement preview against the live workspace, run inside
// the commit's write transaction before anything of the import is written:
// the staged outcomes of every transaction number, the sealed matching
// evidence of every phone key, and every staged row's match result and row
// digest. None writes; each answers whether the preview is still current.
//
// Contract: run on the attempt's host thread with the write transaction's
// workspace connection (so they see the workspace as of the commit) and the
// attempt's scratch connection; one staged row or one key is held at a time.
#pragma once

#include <cstdint>

#include "application/import/commit/staged_rows.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/rule_set.h"

namespace tovren::import_commit {

enum class Recheck : std::uint8_t { Current, Stale };

// Per transaction number of the file: one head, New (no committed
// transaction has the number) or Duplicate (of exactly the committed
// transaction the analysis named, introduced by an import that exists and is
// older than `next_import_id`); every further row of the number an
// InFileDuplicate of the head. Empty rows are left out. A failed read is
// Storage.
RowResult<Recheck> recheck_staged_outcomes(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                           std::int64_t next_import_id);

// The sealed evidence of every key (generation, resolution, holders with
// their display names and Valid entries, holder-set fingerprints, holders
// added since the current decision) against the live workspace; stops at the
// first key that is not current.
struct EvidenceVerdict {
  bool failed = false;
  bool current = false;
  bool operator==(const EvidenceVerdict&) const = default;
};
EvidenceVerdict recheck_matching_evidence(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                          const domain::RuleSet& rules, const Sha256Digest& running_fingerprint);

// Recomputes every staged row's match (empty rows skipped) from the live
// workspace and compares it and the row digest with what was sealed; every
// row is examined and advances the progress counter. `still_current` is
// cleared by any row that changed. Storage or Inconsistent (malformed staged
// data) end the scan at once.
RowResult<void> recheck_staged_match_results(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                             const domain::RuleSet& rules, const Sha256Digest& running_fingerprint,
                                             CommitProgress& progress, bool& still_current);

}  // namespace tovren::import_commit
