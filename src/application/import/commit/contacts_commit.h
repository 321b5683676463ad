// The contact (vCard) branch of the commit engine: the body that writes a
// contact import (card occurrences, contacts, phones, key generations and
// holders, restoration, re-evaluation, findings and summaries).
//
// Contract: called by the engine inside the write transaction after the
// shared rechecks, with the same inputs; answers the engine's outcome or a
// CommitError kind.
#pragma once

#include <expected>

#include "application/import/commit/engine.h"
#include "application/import/commit/staged_header.h"

namespace tovren::import_commit {

// Re-verifies the sealed matching evidence, the re-import links and the
// restoration against the live workspace, then writes the source file, the
// cards with their contacts and phones, the restoration, the key generations
// and re-evaluated matches, the findings, acknowledgements and phone
// summaries, the restoration choice, and the committed_import row last; the
// preview revision moves before a RestoreAll batch, otherwise last. Every
// failure leaves the write transaction to roll back.
std::expected<EngineOutcome, CommitError> commit_contacts_import(sqlite::Connection& workspace, EngineInputs& inputs,
                                                                 const StagedHeader& header,
                                                                 const Sha256Digest& running_fingerprint,
                                                                 CommitProgress& progress);

// Moves the workspace's preview revision from `expected` to the next:
// ContactLimitExceeded at the largest value, EngineStale when it is no longer
// `expected`, EngineConstraint or PersistenceFailure for a failed update.
std::expected<void, CommitError> bump_preview_revision(sqlite::Connection& workspace, std::int64_t expected);

}  // namespace tovren::import_commit
