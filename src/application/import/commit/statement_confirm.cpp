// The confirm job, the replay job and the recording of a commit's result.
#include "application/import/commit/statement_confirm.h"

#include <utility>

#include "application/import/host/attempt_shared.h"
#include "application/import/host/attempt_teardown.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/poison_mutex.h"

namespace tovren::import_commit {
namespace {

using domain::ImportError;
using import_host::HostContext;
namespace ss = staging::staging_state;

// Carries a confirm from its first checks to the recorded result. confirm_host_job branches on the
// sealed source kind: a contact file goes to its own commit, while a statement takes write access,
// passes the checks of commit_under_hold in order and reaches commit_import only if all of them
// succeed. The attempt's commit record links the steps: it holds the recorded account agreement,
// the pending token and the kept outcome. publish_commit_result fills in that outcome for a
// statement, and replay_commit_outcome returns it later without committing again.
ImportError general(std::string_view code) {
  ImportError error = domain::user_message_for_code(code);
  error.message = std::string(domain::kDefaultImportMessage);
  return error;
}

// Keeps the code that commit_error_code chose but replaces its message with the default import
// message.
ImportError attempt_refusal(const AttemptError& error) {
  ImportError body = commit_error_code(error);
  body.message = std::string(domain::kDefaultImportMessage);
  return body;
}

// Without staging neither this nor is_contacts holds, so a false answer here does not mean the
// attempt is a contact file.
bool is_statement(const HostContext& context) {
  return context.staging && context.staging->pipeline.seal_inputs.source_kind == staging::SealSourceKind::StatementWorkbook;
}

bool is_contacts(const HostContext& context) {
  return context.staging && context.staging->pipeline.seal_inputs.source_kind == staging::SealSourceKind::ContactFile;
}

// Turns a sealed or acknowledged staging stale, drops the recorded
// agreement and answers ACCOUNT_TRANSITION_STALE.
ImportError reject_stale_transition(HostContext& context) {
  // The agreement is dropped before the staging is looked at, so it is gone even when there is no
  // staging or the state cannot be changed.
  attempt_commit_record(context).transition_ack.reset();
  if (context.staging) {
    staging::ImportAttemptRecord& record = context.staging->record();
    PoisonGuard lock(record.mutex());
    // The state is read and changed under the record's mutex. A poisoned mutex or a state other
    // than sealed or ready leaves it as it is; the caller gets the same refusal either way.
    if (!lock.poisoned() && (record.state() == ss::kSealed || record.state() == ss::kReady)) record.state() = ss::kStale;
  }
  return domain::user_message_for_code("ACCOUNT_TRANSITION_STALE");
}

// Both optionals are tested before they are dereferenced, so a policy lacking either value matches
// nothing. With a policy that replaces head 7 by "A", the answer (7, "A") matches, while (8, "A")
// and (7, "B") do not.
bool replaces(const domain::AccountPolicy& check, std::int64_t head, const std::string& incoming) {
  return check.kind == domain::AccountCheckKind::Replace && check.head_activation_id && *check.head_activation_id == head &&
         check.incoming_raw_d && *check.incoming_raw_d == incoming;
}

// Steps 7 to 14 of the confirm: everything that runs under the hold.
std::expected<CommitOutcome, ImportError> commit_under_hold(HostContext& context, ConfirmJobInput& input,
                                                            Sha256Digest& token) {
  // 7.
  if (!context.staging) return std::unexpected(general("NOT_SEALED"));
  // 8. What the preview summary shows of the attempt: its eligibility and
  // whether its acknowledgements are complete.
  auto eligible = read_commit_eligibility(context.staging->pipeline);
  if (!eligible) return std::unexpected(general(eligible.error()));
  if (!*eligible) return std::unexpected(general("BLOCKING_FINDINGS"));
  auto acks = read_seal_and_acks(context.staging->record());
  if (!acks) return std::unexpected(attempt_refusal(acks.error()));
  if (!acks->acks_complete) return std::unexpected(general("ACKS_INCOMPLETE"));
  // 9, 10.
  if (!context.staging) return std::unexpected(general("NOT_SEALED"));
  staging::AttemptPipelineRecord& pipeline = context.staging->pipeline;
  auto inputs = read_commit_inputs(pipeline);
  if (!inputs) return std::unexpected(attempt_refusal(inputs.error()));
  // Handed to the caller through the reference as soon as it is known. Refusals above leave the
  // caller's token unset, which does no harm because publish_commit_result uses the token only for
  // a success.
  token = inputs->token;
  const std::uint64_t sealed_revision = pipeline.seal_record ? pipeline.seal_record->sealed_revision : 0;
  // 11.
  auto ack = check_account_transition(context, input.attempt_handle, input.ack, inputs->token, sealed_revision);
  // This check needs the token and sealed revision read just above, as a recorded agreement counts
  // only for the seal it was given for. An empty `ack` is a success and goes on to commit_import
  // as no agreement.
  if (!ack) return std::unexpected(std::move(ack.error()));
  // 12.
  import_host::AttemptShared& shared = *context.shared;
  // Started only after the checks, so an attempt refused by one of them never shows commit
  // progress.
  import_host::begin_commit_progress(shared);
  // 13, 14. The token is kept before the write: an interrupted commit is
  // looked up by it.
  if (!context.staging) return std::unexpected(general("NOT_SEALED"));
  AttemptCommitRecord& record = attempt_commit_record(context);
  record.pending_token = inputs->token;
  CommitAttempt attempt = commit_attempt_of(context, record);
  keys::SessionWriteAdmission admission(context.deps->ticket);
  auto outcome = commit_import(attempt, inputs->token, inputs->final_digest, admission, std::move(*ack),
                               input.write_options);
  // Unlike the refusals above, this error goes out as commit_error_message built it, without the
  // default message put over it.
  if (!outcome) return std::unexpected(commit_error_message(outcome.error()));
  return std::move(*outcome);
}

// Step 5: a contact file's confirm runs the contacts commit, which records
// its own result.
std::expected<CommitOutcome, ImportError> confirm_contacts(HostContext& context, const ConfirmJobInput& input) {
  // Account agreements belong to statements, so any argument here, an unreadable one included, is
  // refused before the contacts commit starts.
  if (input.ack.kind != TransitionAckArgument::Kind::None)
    return std::unexpected(general("CONTACT_RESTORATION_CHOICE_INVALID"));
  auto done = check_commit_preconditions(context);
  if (!done) return std::unexpected(std::move(done.error()));
  const AttemptCommitRecord& record = attempt_commit_record(context);
  // The value in `done` is not used: the outcome comes from the commit record, and a success that
  // left none there is reported as an internal error.
  if (!record.kept) return std::unexpected(general("INTERNAL_ERROR"));
  return record.kept->outcome;
}

}  // namespace

// On success the outcome, the cleanup flag and the progress are settled first and the committed
// status is set last, so the attempt is not announced as committed before its result can be
// replayed. A refusal sets only the status, chosen by the error code, and leaves any kept outcome
// alone.
void publish_commit_result(HostContext& context, const std::expected<CommitOutcome, ImportError>& result,
                           const Sha256Digest& token) {
  import_host::AttemptShared& shared = *context.shared;
  if (result) {
    attempt_commit_record(context).kept = KeptCommitOutcome{*result, token};
    shared.cleanup_pending.store(result->cleanup_pending ? 1 : 0, std::memory_order_release);
    // The result is ignored on purpose: the import is already committed, and a failure to mark it
    // must not turn that into a refusal.
    if (result->cleanup_pending) (void)import_host::mark_commit_started(context);
    import_host::finish_commit_progress(shared);
    import_host::set_attempt_status(shared, import_host::attempt_state::kCommitted, std::nullopt);
    return;
  }
  import_host::set_attempt_status(shared, commit_refusal_body(result.error().code), result.error());
}

// Has three results: an agreement to pass to the commit, an empty optional when there is none to
// pass, or an error. Apart from missing staging, each error goes through reject_stale_transition,
// which also drops the recorded agreement and can turn the staging stale.
std::expected<std::optional<AccountTransitionAck>, ImportError> check_account_transition(
    HostContext& context, const std::string& attempt_handle, const TransitionAckArgument& ack,
    const Sha256Digest& token, std::uint64_t sealed_revision) {
  using Kind = TransitionAckArgument::Kind;
  // 1.
  if (!context.staging) return std::unexpected(general("NOT_SEALED"));
  AttemptCommitRecord& record = attempt_commit_record(context);
  // 2.
  const std::optional<domain::AccountPolicy>& staged = context.staging->pipeline.account_policy;
  if (!staged) {
    // With no account policy staged there is nothing to agree to, so silence passes and any
    // argument counts as stale.
    if (ack.kind == Kind::None) return std::optional<AccountTransitionAck>();
    return std::unexpected(reject_stale_transition(context));
  }
  // 3.
  const domain::AccountPolicy check = *staged;
  if (context.shared->cancelled()) return std::unexpected(reject_stale_transition(context));
  switch (ack.kind) {
    case Kind::None: {
      // 4.
      if (!record.transition_ack) return std::optional<AccountTransitionAck>();
      const RecordedTransitionAck& kept = *record.transition_ack;
      // An agreement recorded by an earlier confirm is reused only if everything it was bound to
      // is unchanged and it still fits the staged policy. One recorded at sealed revision 4 is
      // refused once the revision is 5. `kept` points into the record, so it must not be used
      // after reject_stale_transition has reset it.
      if (kept.attempt_handle == attempt_handle && kept.preview_handle == context.preview_handle &&
          kept.token == token && kept.sealed_revision == sealed_revision &&
          replaces(check, kept.head_activation_id, kept.incoming_raw_d))
        return std::optional<AccountTransitionAck>(AccountTransitionAck{kept.incoming_raw_d, kept.head_activation_id});
      return std::unexpected(reject_stale_transition(context));
    }
    case Kind::Unreadable:
      // 5.
      return std::unexpected(reject_stale_transition(context));
    case Kind::Given:
      // 6.
      if (!replaces(check, ack.head_activation_id, ack.incoming_raw_d))
        return std::unexpected(reject_stale_transition(context));
      // Stored with the handles, token and revision of this moment, replacing any earlier
      // agreement, so that a later confirm without an argument can be checked against them in case
      // None.
      record.transition_ack = RecordedTransitionAck{attempt_handle,       context.preview_handle, ack.incoming_raw_d,
                                                    token,                sealed_revision,        ack.head_activation_id};
      return std::optional<AccountTransitionAck>(AccountTransitionAck{ack.incoming_raw_d, ack.head_activation_id});
  }
  // Reached only by a `kind` outside the three enumerators, which an enum can hold; it is refused
  // like a stale agreement.
  return std::unexpected(reject_stale_transition(context));
}

std::expected<CommitOutcome, ImportError> confirm_host_job(HostContext& context, ConfirmJobInput input) {
  // 1 to 3 are the base preamble. 4.
  if (!context.staging) return std::unexpected(general("NOT_SEALED"));
  // 5.
  if (is_contacts(context)) return confirm_contacts(context, input);
  if (!is_statement(context)) return std::unexpected(general("NOT_SEALED"));
  // 6.
  auto granted = app::acquire_write_access(input.access);
  // A busy workspace returns before anything is published, so the attempt's status and recorded
  // agreement stay as they were.
  if (!granted) return std::unexpected(domain::user_message_for_code("WORKSPACE_BUSY"));
  app::AccessGateHold hold = std::move(*granted);
  Sha256Digest token{};
  std::expected<CommitOutcome, ImportError> result = commit_under_hold(context, input, token);
  // 15.
  if (context.pending_commit_outcome) {
    AttemptCommitRecord& record = attempt_commit_record(context);
    // `result` is tested before its error is read, because error() may only be called on a
    // failure. Other refusals, such as ACKS_INCOMPLETE, keep the agreement, so a repeated confirm
    // need not send it again.
    if (context.shared->cancelled() || result ||
        (result.error().code == "STALE_PREVIEW" || result.error().code == "ACCOUNT_CHOICE_REQUIRED" ||
         result.error().code == "ACCOUNT_TRANSITION_STALE"))
      record.transition_ack.reset();
  }
  // 16. The hold is given back when `hold` ends, after the result is
  // recorded.
  publish_commit_result(context, result, token);
  return result;
}

// Changes nothing and takes no write access; it needs both the pending marker and a kept outcome,
// and lacking either is an internal error.
std::expected<CommitOutcome, ImportError> replay_commit_outcome(HostContext& context) {
  if (!context.pending_commit_outcome) return std::unexpected(general("INTERNAL_ERROR"));
  const AttemptCommitRecord& record = attempt_commit_record(context);
  if (!record.kept) return std::unexpected(general("INTERNAL_ERROR"));
  return record.kept->outcome;
}

}  // namespace tovren::import_commit
