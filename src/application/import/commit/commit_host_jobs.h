// The commit as host jobs of an import attempt: the contacts confirm (its
// preconditions in a fixed order, the commit, the status around it and the
// reply), the repeated confirm of a committed contact import answered from
// the stored outcome, and what the attempt keeps of its commit.
//
// Both run on the attempt's import host thread as the bodies of host calls
// with the Base preamble (session epoch, closed attempt, preview handle) and
// the reply gate of every host job (import_host/host_job.h).
//
// Threads: the bodies run on the host thread only; the entry points may be
// called from any command thread and wait for the reply.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "application/import/commit/commit_service.h"
#include "application/import/host/host_context.h"
#include "application/import/host/host_job.h"
#include "domain/outcome_codes.h"

namespace tovren::import_commit {

// The reply of a contacts confirm.
struct ContactsConfirmReply {
  struct Restoration {
    std::string policy = "None";  // "None", "RestoreAll", "KeepRemoved"
    std::uint64_t restored_count = 0;
    std::optional<std::int64_t> batch_id;
    bool operator==(const Restoration&) const = default;
  };
  std::optional<Restoration> restoration;
  std::string committed_at;
  std::int64_t records_read = 0;
  std::int64_t new_cards = 0;
  std::int64_t duplicate_cards = 0;
  std::int64_t empty_cards = 0;
  std::int64_t invalid_cards = 0;  // always 0
  bool cleanup_pending = false;
  bool operator==(const ContactsConfirmReply&) const = default;
};

// A statement confirm's accepted agreement to replace the current account,
// bound to the attempt, its preview and its seal, so that a later confirm of
// the same sealed preview may leave it out.
struct RecordedTransitionAck {
  std::string attempt_handle;
  std::string preview_handle;
  std::string incoming_raw_d;
  Sha256Digest token{};
  std::uint64_t sealed_revision = 0;
  std::int64_t head_activation_id = 0;
};

// What an attempt keeps of its commit (in the host context's
// pending_commit_outcome): the committed outcome with its token, the reply
// of the last contacts confirm, the token of the commit that was started
// last (what an interrupted commit is looked up by), and the accepted
// account replacement.
struct AttemptCommitRecord {
  std::optional<KeptCommitOutcome> kept;
  std::optional<ContactsConfirmReply> reported;
  std::optional<Sha256Digest> pending_token;
  std::optional<RecordedTransitionAck> transition_ack;
};
// The record of `context`, created on first use.
AttemptCommitRecord& attempt_commit_record(import_host::HostContext& context);

// Under the record's mutex: the lifecycle and the sealed header's
// commit_eligible. The refusal's code: INTERNAL_ERROR (poisoned record, no
// scratch connection), by lifecycle COMMIT_IN_PROGRESS,
// COMMIT_OUTCOME_UNKNOWN, ALREADY_TERMINAL or NOT_SEALED (also without a
// sealed record), PREVIEW_UNAVAILABLE (an unusable store or an unreadable
// eligibility).
std::expected<bool, std::string_view> read_commit_eligibility(staging::AttemptPipelineRecord& pipeline);

// The commit inputs of the host's attempt: its pipeline record, the host's
// clock and rule set, its progress counters, its marker handle.
CommitAttempt commit_attempt_of(import_host::HostContext& context, AttemptCommitRecord& record);

// The contacts confirm body. Refusals in order: WORKSPACE_BUSY (the
// session's gate admits no more work; nothing is recorded), NOT_SEALED (no sealed
// record), INVALID_STATE (not a contact file), INTERNAL_ERROR (a poisoned
// attempt record), by lifecycle COMMIT_IN_PROGRESS, COMMIT_OUTCOME_UNKNOWN,
// ALREADY_TERMINAL or NOT_SEALED; for 5, 6 and 10 no store (INTERNAL_ERROR),
// an unusable store or an unreadable eligibility (PREVIEW_UNAVAILABLE);
// BLOCKING_FINDINGS, the seal and acknowledgement refusals, ACKS_INCOMPLETE;
// then the phase becomes committing and commit_import runs. Every refusal
// and failure is recorded on the attempt's status with the state
// commit_refusal_body gives it; a success records committed (5).
std::expected<ContactsConfirmReply, domain::ImportError> check_commit_preconditions(
    import_host::HostContext& context);

// The reply built from a successful outcome, kept as the attempt's reported
// outcome; the status's cleanup flag follows it (and the attempt keeps its
// gate unit when the staging could not be closed).
ContactsConfirmReply record_commit_outcome(import_host::HostContext& context, const CommitOutcome& outcome);

// The stored reply of a committed contact import, or INTERNAL_ERROR when
// there is none.
std::expected<ContactsConfirmReply, domain::ImportError> stored_contacts_outcome(import_host::HostContext& context);

// The two host calls of the contact confirm command.
std::expected<ContactsConfirmReply, domain::ImportError> confirm_contacts_import(
    const std::shared_ptr<import_host::AttemptEntry>& entry);
std::expected<ContactsConfirmReply, domain::ImportError> contacts_commit_outcome(
    const std::shared_ptr<import_host::AttemptEntry>& entry);

}  // namespace tovren::import_commit
