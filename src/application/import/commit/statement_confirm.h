// The confirm of an import attempt as host jobs: the confirm job (the
// attempt's checks, the exclusive hold of the workspace access gate, the
// preview's eligibility and acknowledgements, the staging state and the seal
// identity, the account-replacement check, the commit) and the replay job of
// an attempt already committed; and how a commit's result is recorded in the
// attempt, shared with the outcome resolution.
//
// Invariants:
// - nothing is written to the workspace unless commit_import commits; every
//   refusal before it leaves the workspace untouched;
// - every result produced while the access gate hold is held is recorded in
//   the attempt (publish_commit_result); refusals before the hold record
//   nothing, so the attempt is still committing when the command sees them;
// - an accepted account replacement is kept only for the attempt, preview,
//   seal token and sealed revision it was given for.
//
// Threads: the bodies run on the attempt's host thread only, inside host
// calls with the base preamble (session epoch, closed attempt, preview
// handle) and the reply gate (import_host/host_job.h).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/workspace_access_gate.h"
#include "application/import/commit/commit_host_jobs.h"
#include "application/import/commit/commit_service.h"
#include "application/import/host/host_context.h"
#include "domain/outcome_codes.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::import_commit {

// The account-replacement agreement as the confirm received it: none (a
// missing key or null), unreadable (any other value that is not the
// agreement), or given.
struct TransitionAckArgument {
  enum class Kind : std::uint8_t { None, Unreadable, Given };
  Kind kind = Kind::None;
  std::int64_t head_activation_id = 0;
  std::string incoming_raw_d;
};

// What a confirm job carries besides its header.
struct ConfirmJobInput {
  std::string attempt_handle;
  TransitionAckArgument ack;
  // The session's access gate; null answers WORKSPACE_BUSY.
  std::shared_ptr<app::WorkspaceAccessGate> access;
  r5::WriteOptions write_options;  // tests only
};

// Records a commit's result in the attempt: an outcome becomes the kept
// outcome (with `token`), sets the attempt's cleanup flag (counting the
// clean-up failure once when set) and the state committed; an error sets the
// state commit_refusal_body gives its code, with a copy of the error.
void publish_commit_result(import_host::HostContext& context,
                           const std::expected<CommitOutcome, domain::ImportError>& result, const Sha256Digest& token);

// The confirm job's body after the base preamble.
std::expected<CommitOutcome, domain::ImportError> confirm_host_job(import_host::HostContext& context,
                                                                   ConfirmJobInput input);

// The replay job's body after the base preamble: the attempt's kept outcome,
// or INTERNAL_ERROR when none is kept.
std::expected<CommitOutcome, domain::ImportError> replay_commit_outcome(import_host::HostContext& context);

// The account-replacement check of a statement confirm against the staged
// account check, with the seal identity's token and sealed revision: the
// agreement to pass to the commit (none when none is needed or given), or
// ACCOUNT_TRANSITION_STALE (the staging turned stale) or NOT_SEALED.
std::expected<std::optional<AccountTransitionAck>, domain::ImportError> check_account_transition(
    import_host::HostContext& context, const std::string& attempt_handle, const TransitionAckArgument& ack,
    const Sha256Digest& token, std::uint64_t sealed_revision);

}  // namespace tovren::import_commit
