// The commit's host jobs.
#include "application/import/commit/commit_host_jobs.h"

#include <utility>

#include "application/import/host/attempt_shared.h"
#include "application/import/host/attempt_teardown.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/poison_mutex.h"
#include "infrastructure/staging/plan_guard.h"

namespace tovren::import_commit {
namespace {

using domain::ImportError;
using import_host::HostContext;

// Carries a contacts confirm from its checks through commit_import to the stored reply and the
// attempt's status. Once the permit is held, each refusal passes through recorded, which sets the
// status and returns the same error. The AttemptCommitRecord in the host context links the two
// entry points: a successful confirm stores its reply there, and the outcome call answers from it
// without committing again.
constexpr std::string_view kEligibilitySql = "SELECT commit_eligible FROM header WHERE singleton = 1;";

// Only the message is replaced by the default one, so callers must tell refusals apart by their
// code.
ImportError refusal(std::string_view code) {
  ImportError error = domain::user_message_for_code(code);
  error.message = std::string(domain::kDefaultImportMessage);
  return error;
}

// Records the refusal or failure on the attempt's status and answers it.
std::unexpected<ImportError> recorded(HostContext& context, ImportError error) {
  // The status is set first because the next line moves the error away; the state is derived from
  // its code.
  import_host::set_attempt_status(*context.shared, commit_refusal_body(error.code), error);
  return std::unexpected(std::move(error));
}

std::unexpected<ImportError> recorded(HostContext& context, std::string_view code) {
  return recorded(context, refusal(code));
}

// The specific message that commit_error_code found is dropped for the default one, as in refusal.
std::unexpected<ImportError> recorded(HostContext& context, const AttemptError& error) {
  ImportError body = commit_error_code(error);
  body.message = std::string(domain::kDefaultImportMessage);
  return recorded(context, std::move(body));
}

}  // namespace

// The mutex is held until return, so the lifecycle check and the header read happen under one
// lock. It is released before the caller goes on. The returned views point to string literals and
// stay valid.
std::expected<bool, std::string_view> read_commit_eligibility(staging::AttemptPipelineRecord& pipeline) {
  staging::ImportAttemptRecord& record = *pipeline.attempt;
  PoisonGuard lock(record.mutex());
  if (lock.poisoned()) return std::unexpected("INTERNAL_ERROR");
  switch (record.state()) {
    case lifecycle::kCommitting: return std::unexpected("COMMIT_IN_PROGRESS");
    case lifecycle::kOutcomeUnknown: return std::unexpected("COMMIT_OUTCOME_UNKNOWN");
    case lifecycle::kCommitted:
    case lifecycle::kEnded:
    case lifecycle::kPoisoned: return std::unexpected("ALREADY_TERMINAL");
    // A stale attempt passes this check like a previewed or acknowledged one.
    case lifecycle::kPreviewed:
    case lifecycle::kAcknowledged:
    case lifecycle::kStale: break;
    default: return std::unexpected("NOT_SEALED");
  }
  // Tested after the lifecycle, so a committed attempt answers ALREADY_TERMINAL even when it has
  // no seal record.
  if (!pipeline.seal_record) return std::unexpected("NOT_SEALED");
  if (!record.scratch()) return std::unexpected("INTERNAL_ERROR");
  if (!record.scratch()->available()) return std::unexpected("PREVIEW_UNAVAILABLE");
  sqlite::Connection& scratch = *record.scratch()->connection();
  if (!staging::check_query_plan(scratch, kEligibilitySql)) return std::unexpected("PREVIEW_UNAVAILABLE");
  auto s = scratch.prepare(kEligibilitySql);
  if (!s || s->parameter_count() != 0) return std::unexpected("PREVIEW_UNAVAILABLE");
  auto step = s->step();
  // The type is checked because SQLite reads a NULL as integer 0, which would pass for "not
  // eligible" and be reported as BLOCKING_FINDINGS instead of an unreadable header.
  if (!step || *step != sqlite::StepResult::Row || s->column_type(0) != sqlite::ColumnType::Integer) {
    return std::unexpected("PREVIEW_UNAVAILABLE");
  }
  return s->column_int64(0) != 0;
}

AttemptCommitRecord& attempt_commit_record(HostContext& context) {
  // The cast below relies on this slot holding nothing but an AttemptCommitRecord.
  if (!context.pending_commit_outcome) context.pending_commit_outcome = std::make_shared<AttemptCommitRecord>();
  return *static_cast<AttemptCommitRecord*>(context.pending_commit_outcome.get());
}

// The progress callback owns a share of the attempt's state, but the marker callback refers to the
// context itself, so the CommitAttempt must not outlive the context.
CommitAttempt commit_attempt_of(HostContext& context, AttemptCommitRecord& record) {
  const import_host::ImportHostDependencies& deps = *context.deps;
  std::shared_ptr<import_host::AttemptShared> shared = context.shared;
  return CommitAttempt{context.staging->pipeline,
                       record.kept,
                       deps.clock,
                       [shared](std::uint8_t, std::uint64_t done, std::uint64_t total) {
                         import_host::report_commit_progress(*shared, done, total);
                       },
                       deps.rule_set(),
                       [&context] {
                         // Staging is tested when the callback runs, not when it is built, since
                         // it may be gone by then.
                         if (context.staging) context.staging->release_marker();
                       }};
}

ContactsConfirmReply record_commit_outcome(HostContext& context, const CommitOutcome& outcome) {
  ContactsConfirmReply reply;
  const EngineOutcome& engine = outcome.engine;
  if (engine.restoration) {
    reply.restoration = ContactsConfirmReply::Restoration{engine.restoration->policy,
                                                          engine.restoration->restored_count,
                                                          engine.restoration->batch_id};
  }
  reply.committed_at = engine.committed_at;
  reply.records_read = engine.records_read;
  reply.new_cards = engine.new_contacts;
  reply.duplicate_cards = engine.duplicate_records;
  reply.empty_cards = engine.empty_cards;
  reply.invalid_cards = 0;
  reply.cleanup_pending = outcome.cleanup_pending;
  // A copy is kept, so a repeated confirm gets the same values as this reply.
  attempt_commit_record(context).reported = reply;
  return reply;
}

std::expected<ContactsConfirmReply, ImportError> check_commit_preconditions(HostContext& context) {
  // 1: the commit's permit, an admission of the session's gate held until
  // the reply is built, so that a session close waits for the commit.
  const import_host::ImportHostDependencies& deps = *context.deps;
  std::optional<app::AdmissionPermit> permit;
  // Without a gate the permit also stays empty, and the confirm answers WORKSPACE_BUSY.
  if (deps.gate) {
    auto admitted = deps.gate->admit(deps.admission_token, app::admission_kind::kWriteLease);
    if (admitted) permit.emplace(std::move(*admitted));
  }
  // Returned without recorded, so the attempt's status stays as it was.
  if (!permit) return std::unexpected(domain::user_message_for_code("WORKSPACE_BUSY"));
  // 2-3: a sealed contact file.
  if (!context.staging || !context.staging->pipeline.seal_record) return recorded(context, "NOT_SEALED");
  staging::AttemptPipelineRecord& pipeline = context.staging->pipeline;
  if (pipeline.seal_inputs.source_kind != staging::SealSourceKind::ContactFile) {
    return recorded(context, "INVALID_STATE");
  }
  // 4-6: the lifecycle and the eligibility.
  auto eligible = read_commit_eligibility(pipeline);
  if (!eligible) return recorded(context, eligible.error());
  // This code keeps the attempt in preview (2), whereas the INVALID_STATE above leads to 6.
  if (!*eligible) return recorded(context, "BLOCKING_FINDINGS");
  // 7-8: the seal and the acknowledgements.
  if (!pipeline.seal_record) return recorded(context, "NOT_SEALED");
  auto acks = read_seal_and_acks(*pipeline.attempt);
  if (!acks) return recorded(context, acks.error());
  if (!acks->acks_complete) return recorded(context, "ACKS_INCOMPLETE");
  // 9: the commit starts.
  import_host::AttemptShared& shared = *context.shared;
  // Progress begins only after the eligibility and acknowledgement checks, so a confirm refused by
  // them never shows as committing.
  import_host::begin_commit_progress(shared);
  // 10-11: the commit.
  auto inputs = read_commit_inputs(pipeline);
  if (!inputs) return recorded(context, inputs.error());
  AttemptCommitRecord& record = attempt_commit_record(context);
  CommitAttempt attempt = commit_attempt_of(context, record);
  keys::SessionWriteAdmission admission(deps.ticket);
  auto outcome = commit_import(attempt, inputs->token, inputs->final_digest, admission, std::nullopt);
  // This error keeps its own message, which matters for the account kinds. OutcomeUnknown becomes
  // COMMIT_OUTCOME_UNKNOWN and so state 8.
  if (!outcome) return recorded(context, commit_error_message(outcome.error()));
  // 12: the reply, the status.
  ContactsConfirmReply reply = record_commit_outcome(context, *outcome);
  // The cleanup flag is stored before the status turns to committed below.
  shared.cleanup_pending.store(reply.cleanup_pending ? 1 : 0, std::memory_order_release);
  if (reply.cleanup_pending) (void)import_host::mark_commit_started(context);
  import_host::finish_commit_progress(shared);
  import_host::set_attempt_status(shared, import_host::attempt_state::kCommitted, std::nullopt);
  return reply;
}

std::expected<ContactsConfirmReply, ImportError> stored_contacts_outcome(HostContext& context) {
  // Tested first because attempt_commit_record would create an empty record. Both refusals here
  // skip recorded, since recording INTERNAL_ERROR would turn a committed attempt's state into 6.
  if (!context.pending_commit_outcome) return std::unexpected(refusal("INTERNAL_ERROR"));
  const AttemptCommitRecord& record = attempt_commit_record(context);
  if (!record.reported) return std::unexpected(refusal("INTERNAL_ERROR"));
  return *record.reported;
}

std::expected<ContactsConfirmReply, ImportError> confirm_contacts_import(
    const std::shared_ptr<import_host::AttemptEntry>& entry) {
  return import_host::call_import_host<ContactsConfirmReply>(
      entry, import_host::JobPreamble::Base,
      [](HostContext& context) { return check_commit_preconditions(context); });
}

std::expected<ContactsConfirmReply, ImportError> contacts_commit_outcome(
    const std::shared_ptr<import_host::AttemptEntry>& entry) {
  return import_host::call_import_host<ContactsConfirmReply>(
      entry, import_host::JobPreamble::Base, [](HostContext& context) { return stored_contacts_outcome(context); });
}

}  // namespace tovren::import_commit
