// The commit service's steps.
#include "application/import/commit/commit_service.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "application/import/commit/commit_write.h"
#include "application/import/commit/staged_header.h"
#include "base/poison_mutex.h"
#include "infrastructure/staging/plan_guard.h"
#include "infrastructure/staging/staged_acks.h"

namespace tovren::import_commit {
namespace {

using Failure = std::unexpected<CommitError>;
using domain::staging::StagingError;

// Takes a sealed import attempt through its checks, claims it, runs the workspace write and
// settles the lifecycle byte by the result. The checks before the claim only read, so a refusal
// there leaves nothing to undo; once claim_commit has set the byte to committing, each way out has
// to resolve the claim. The scratch store is moved out of the record for the write and handed back
// before the claim is resolved. The helpers take the record's mutex themselves, so commit_import
// closes its own guard scopes before calling them.
std::unexpected<AttemptError> refuse(AttemptErrorKind kind) { return std::unexpected(AttemptError::of(kind)); }

AttemptErrorKind kind_of(StagingError error) {
  switch (static_cast<std::uint8_t>(error)) {
    case 1: return AttemptErrorKind::InvalidState;
    case 2: return AttemptErrorKind::NotSealed;
    case 7:
    case 8: return AttemptErrorKind::TokenMismatch;
    // Staging errors without a case of their own end here, so a new one is refused as Internal
    // until it is given a case.
    default: return AttemptErrorKind::Internal;
  }
}

// The refusal of a lifecycle value that is not 5, 6 or 10.
AttemptErrorKind lifecycle_refusal(std::uint8_t value) {
  switch (value) {
    case lifecycle::kCommitting: return AttemptErrorKind::CommitInProgress;
    case lifecycle::kOutcomeUnknown: return AttemptErrorKind::CommitOutcomeUnknown;
    case lifecycle::kCommitted:
    case lifecycle::kEnded:
    case lifecycle::kPoisoned: return AttemptErrorKind::AlreadyTerminal;
    default: return AttemptErrorKind::NotSealed;
  }
}

// The statement context the preview showed.
StatementContext previewed_context(const domain::AccountPolicy& policy, std::optional<AccountTransitionAck> ack) {
  StatementContext context;
  context.decision_class = static_cast<std::uint8_t>(policy.kind);
  context.head_activation_id = policy.head_activation_id;
  // With no account rows there is no incoming number to carry, so account_number keeps its default
  // value.
  if (policy.kind != domain::AccountCheckKind::NoAccountRows) context.account_number = policy.incoming_raw_d;
  context.ack = std::move(ack);
  return context;
}

}  // namespace

void CommitClaim::move(std::uint8_t from, std::uint8_t to) {
  PoisonGuard lock(record_->mutex());
  if (lock.poisoned()) return;
  // Comparing and setting under one guard means that a claim already resolved is not resolved
  // again: after release_claim has set 6, a later mark_stale finds 6 instead of 7 and leaves it.
  if (record_->state() == from) record_->state() = to;
}

void CommitClaim::release_claim() { move(lifecycle::kCommitting, lifecycle::kAcknowledged); }
void CommitClaim::mark_stale() { move(lifecycle::kCommitting, lifecycle::kStale); }
void CommitClaim::mark_unknown() { move(lifecycle::kCommitting, lifecycle::kOutcomeUnknown); }

bool CommitClaim::mark_committed() {
  PoisonGuard lock(record_->mutex());
  if (lock.poisoned()) return false;
  const std::uint8_t state = record_->state();
  // Outcome unknown is accepted too, so an attempt left in doubt can still be marked once its
  // write is known to have been committed.
  if (state != lifecycle::kCommitting && state != lifecycle::kOutcomeUnknown) return false;
  // The byte is set before the staging is closed, so a close that fails still leaves the attempt
  // committed. The false result then speaks of the cleanup only.
  record_->state() = lifecycle::kCommitted;
  // Calling an empty std::function throws, hence the test. The attempt's own handle goes first, so
  // it is no longer held when the staging is closed.
  if (release_staging_handle_) release_staging_handle_();
  return staging::close_record_staging(*record_) == staging::ReleaseOutcome::Released;
}

std::expected<SealAndAcks, AttemptError> read_seal_and_acks(staging::ImportAttemptRecord& record) {
  PoisonGuard lock(record.mutex());
  if (lock.poisoned() || !record.scratch() || !record.scratch()->available()) {
    return refuse(AttemptErrorKind::Internal);
  }
  staging::ScratchDb& store = *record.scratch();
  sqlite::Connection& scratch = *store.connection();
  auto seals = staging::prepare_guarded(scratch, "SELECT COUNT(*) FROM seal;");
  if (!seals) return refuse(kind_of(seals.error()));
  // COUNT(*) gives a row even for an empty table, so a missing seal shows up as 0 and not as a
  // failed read.
  if (*seals == 0) return refuse(AttemptErrorKind::NotSealed);
  auto required = staging::read_required_acks(scratch);
  if (!required) return refuse(kind_of(required.error()));
  auto staged = staging::read_staged_acks(store);
  if (!staged) return refuse(kind_of(staged.error()));
  // As sets, neither order nor repeats matter: staged A, A satisfies required A. A surplus code
  // does not pass, though: required A against staged A, B is incomplete.
  const std::set<domain::FindingCode> wanted(required->begin(), required->end());
  std::set<domain::FindingCode> given;
  for (const staging::StagedAck& ack : *staged) given.insert(ack.code);
  return SealAndAcks{wanted == given};
}

std::expected<CommitInputs, AttemptError> read_commit_inputs(staging::AttemptPipelineRecord& pipeline) {
  staging::ImportAttemptRecord& record = *pipeline.attempt;
  PoisonGuard lock(record.mutex());
  if (lock.poisoned()) return refuse(AttemptErrorKind::Internal);
  const std::uint8_t state = record.state();
  // Stale is accepted here although claim_commit refuses it, as this only reads the values and
  // changes no state.
  if (state != lifecycle::kPreviewed && state != lifecycle::kAcknowledged && state != lifecycle::kStale) {
    return refuse(lifecycle_refusal(state));
  }
  if (!pipeline.seal_record) return refuse(AttemptErrorKind::NotSealed);
  if (!record.scratch()) return refuse(AttemptErrorKind::Internal);
  // The digests are copied while the mutex is held, so the caller can use them after the guard is
  // gone.
  return CommitInputs{pipeline.seal_record->confirmation_token, pipeline.seal_record->final_digest};
}

std::expected<CommitClaim, AttemptError> claim_commit(CommitAttempt& attempt, const Sha256Digest& token,
                                                      const Sha256Digest& final_digest) {
  staging::ImportAttemptRecord& record = *attempt.pipeline.attempt;
  // The checks and the change to committing share this one guard. Of two callers that both passed
  // the earlier checks, only the first finds 5 or 6; the second finds 7 and is refused.
  PoisonGuard lock(record.mutex());
  if (lock.poisoned()) return refuse(AttemptErrorKind::Internal);
  const std::uint8_t state = record.state();
  if (state == lifecycle::kCommitting) return refuse(AttemptErrorKind::CommitInProgress);
  if (state != lifecycle::kPreviewed && state != lifecycle::kAcknowledged) return refuse(lifecycle_refusal(state));
  const auto& sealed = attempt.pipeline.seal_record;
  if (!sealed) return refuse(AttemptErrorKind::NotSealed);
  if (sealed->confirmation_token != token) return refuse(AttemptErrorKind::TokenMismatch);
  if (sealed->final_digest != final_digest) return refuse(AttemptErrorKind::DigestMismatch);
  // This stays the last step after all checks, so that a refusal leaves the lifecycle byte as it
  // was.
  record.state() = lifecycle::kCommitting;
  return CommitClaim(attempt.pipeline.attempt, attempt.release_staging_handle);
}

std::expected<CommitOutcome, CommitError> commit_import(CommitAttempt& attempt, const Sha256Digest& token,
                                                        const Sha256Digest& final_digest,
                                                        r5::WriteAdmission& admission,
                                                        std::optional<AccountTransitionAck> ack,
                                                        const r5::WriteOptions& options) {
  staging::AttemptPipelineRecord& pipeline = attempt.pipeline;
  staging::ImportAttemptRecord& record = *pipeline.attempt;

  // 1: the lifecycle; a committed attempt answers its kept outcome.
  const std::uint8_t before = staging::read_attempt_state(record);
  switch (before) {
    case lifecycle::kCommitting: return Failure(CommitError::CommitInProgress);
    case lifecycle::kOutcomeUnknown: return Failure(CommitError::OutcomeUnknown);
    case lifecycle::kStale: return Failure(CommitError::StalePreview);
    case lifecycle::kCommitted:
      // A repeated call with the token of the finished commit gets the same outcome again,
      // cleanup_pending included, and writes nothing. Another token is refused, so that its caller
      // does not take this outcome for its own.
      if (!attempt.kept) return Failure(CommitError::NotCommittable);
      if (attempt.kept->token != token) return Failure(CommitError::TokenMismatch);
      return attempt.kept->outcome;
    case lifecycle::kPreviewed:
    case lifecycle::kAcknowledged: break;
    default: return Failure(CommitError::NotCommittable);
  }

  // 2: the sealed record.
  if (!pipeline.seal_record) return Failure(CommitError::NotCommittable);
  if (pipeline.seal_record->confirmation_token != token) return Failure(CommitError::TokenMismatch);
  if (pipeline.seal_record->final_digest != final_digest) return Failure(CommitError::DigestMismatch);
  const staging::SealSourceKind source_kind = pipeline.seal_inputs.source_kind;
  if (source_kind == staging::SealSourceKind::NotIdentified) return Failure(CommitError::UnsupportedSnapshot);

  // 3-4: the staged header and its consistency.
  {
    PoisonGuard lock(record.mutex());
    if (lock.poisoned()) return Failure(CommitError::PersistenceFailure);
    // An empty slot and a store that is present but unusable are told apart: the first is
    // NotCommittable, the second StagingUnavailable.
    if (!record.scratch()) return Failure(CommitError::NotCommittable);
    if (!record.scratch()->available()) return Failure(CommitError::StagingUnavailable);
    auto header = read_scratch_header(*record.scratch()->connection());
    if (!header) return Failure(CommitError::StagingUnavailable);
    switch (check_header_consistency(*header)) {
      case HeaderVerdict::Ok: break;
      case HeaderVerdict::NotEligible: return Failure(CommitError::NotCommittable);
      case HeaderVerdict::Inconsistent: return Failure(CommitError::UnsupportedSnapshot);
    }
  }

  // 5: the seal row and the acknowledgements.
  auto acks = read_seal_and_acks(record);
  if (!acks) return Failure(CommitError::StagingUnavailable);
  if (!acks->acks_complete) return Failure(CommitError::AcksIncomplete);

  // 6: the claim.
  auto claim = claim_commit(attempt, token, final_digest);
  if (!claim) {
    switch (claim.error().kind) {
      case AttemptErrorKind::CommitInProgress: return Failure(CommitError::CommitInProgress);
      case AttemptErrorKind::TokenMismatch: return Failure(CommitError::TokenMismatch);
      case AttemptErrorKind::DigestMismatch: return Failure(CommitError::DigestMismatch);
      default: return Failure(CommitError::NotCommittable);
    }
  }

  // 7: the statement context.
  std::optional<StatementContext> statement;
  if (source_kind == staging::SealSourceKind::StatementWorkbook) {
    if (!pipeline.account_policy) {
      // Releasing leads to acknowledged whatever the state was before, so an attempt claimed from
      // 5 stands at 6 after this refusal.
      claim->release_claim();
      return Failure(CommitError::NotCommittable);
    }
    // Only a statement workbook fills this. For a contact import it stays empty and ack is not
    // passed on; run_commit_write also goes by its presence when it chooses the larger page cache.
    statement = previewed_context(*pipeline.account_policy, std::move(ack));
  }

  // 8: the scratch store leaves its slot for the write.
  std::optional<staging::ScratchDb> store;
  {
    PoisonGuard lock(record.mutex());
    if (!lock.poisoned() && record.scratch()) {
      store = std::move(record.scratch());
      // A moved-from optional still holds a value, so without the reset the slot would look filled
      // while the store is in use here.
      record.scratch().reset();
    }
  }
  const auto give_back = [&] {
    PoisonGuard lock(record.mutex());
    // With a poisoned mutex the store is closed (dropped) instead.
    if (!lock.poisoned()) record.scratch() = std::move(store);
    // On the normal path this clears the moved-from shell. With a poisoned mutex the store was not
    // moved, and this is what closes it.
    store.reset();
  };
  // Reached with a poisoned mutex or an empty slot. Nothing was taken out, so there is nothing to
  // give back and only the claim is released.
  if (!store) {
    claim->release_claim();
    return Failure(CommitError::StagingUnavailable);
  }
  if (!store->available()) {
    // The store returns before the claim is released, so the slot is filled again by the time the
    // lifecycle allows another commit.
    give_back();
    claim->release_claim();
    return Failure(CommitError::StagingUnavailable);
  }

  // 9-10: the write, then the store goes back.
  CommitWriteResult written;
  {
    // The inputs are built around the store taken out above; the enclosing block ends them before
    // give_back moves that store away.
    EngineInputs inputs{*store,
                        *pipeline.seal_record,
                        attempt.clock,
                        attempt.progress,
                        attempt.rules,
                        token,
                        final_digest,
                        std::move(statement)};
    written = run_commit_write(admission, inputs, options);
  }
  // Runs for all three results, and ahead of mark_committed, which closes the record's staging and
  // so needs the store back in its slot.
  give_back();

  switch (written.kind) {
    case CommitWriteResult::Kind::Committed: {
      // 11: the attempt is committed; its staging goes.
      CommitOutcome outcome{std::move(*written.outcome), false};
      // The workspace data is already committed at this point. If marking or closing fails, the
      // call still succeeds and only reports the cleanup as pending.
      outcome.cleanup_pending = !claim->mark_committed();
      pipeline.source_file.reset();
      // Stored after cleanup_pending is settled, so a repeated call answers exactly what this one
      // returns.
      attempt.kept = KeptCommitOutcome{outcome, token};
      return outcome;
    }
    case CommitWriteResult::Kind::Unacknowledged:
      // 13: in doubt.
      claim->mark_unknown();
      return Failure(CommitError::OutcomeUnknown);
    case CommitWriteResult::Kind::Failed: break;
  }

  // 12: the claim resolved by the failure's kind.
  const CommitError kind = written.error.value_or(CommitError::OutcomeUnknown);
  switch (kind) {
    case CommitError::EngineStale:
    case CommitError::AccountTransitionStale:
    // All three end as stale, so a further commit of this attempt is refused with StalePreview.
    case CommitError::AccountChoiceRequired: claim->mark_stale(); break;
    case CommitError::OutcomeUnknown: claim->mark_unknown(); break;
    case CommitError::AccountTransitionRequired: {
      claim->release_claim();
      PoisonGuard lock(record.mutex());
      // The refusal puts the attempt back where it was: one that began at 5 goes 5, 7, 6 and then
      // 5 again. The check for 6 leaves the byte alone if release_claim did not take effect or the
      // state has moved on since.
      if (!lock.poisoned() && record.state() == lifecycle::kAcknowledged) record.state() = before;
      break;
    }
    // The remaining kinds leave the attempt acknowledged, from where the same token and digest can
    // be committed again.
    default: claim->release_claim(); break;
  }
  return Failure(kind);
}

}  // namespace tovren::import_commit
