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

// Not written yet: every contact import answers the unmapped kind, which the
// commit reports as INTERNAL_ERROR, and nothing is written.
std::expected<EngineOutcome, CommitError> commit_contacts_import(sqlite::Connection& workspace, EngineInputs& inputs,
                                                                 const StagedHeader& header,
                                                                 const Sha256Digest& running_fingerprint,
                                                                 CommitProgress& progress);

}  // namespace tovren::import_commit
