// The W01 instance of the write transaction.
#include "application/import/commit/commit_write.h"

namespace tovren::import_commit {
namespace {

CommitError lease_refusal_kind(domain::LeaseRefusal refusal) {
  switch (refusal) {
    case domain::LeaseRefusal::WorkspaceLocked:
    case domain::LeaseRefusal::SessionStaleEpoch:
    case domain::LeaseRefusal::SessionClosing: return CommitError::NotCommittable;
    case domain::LeaseRefusal::SessionBusy: return CommitError::EnginePersistence;
    case domain::LeaseRefusal::WriteUnacknowledged:
    case domain::LeaseRefusal::SessionStorageFailed: return CommitError::OutcomeUnknown;
  }
  return CommitError::OutcomeUnknown;
}

}  // namespace

CommitWriteResult run_commit_write(r5::WriteAdmission& admission, EngineInputs& inputs,
                                   const r5::WriteOptions& options) {
  auto written = r5::r5_write_transaction(
      admission, r5::WriteSite::W01,
      [&](sqlite::Connection& workspace) { return commit_engine_run(workspace, inputs); }, options);
  CommitWriteResult result;
  if (written.committed()) {
    result.kind = CommitWriteResult::Kind::Committed;
    result.outcome = std::move(written.value);
    return result;
  }
  if (written.unknown()) {
    result.kind = CommitWriteResult::Kind::Unacknowledged;
    return result;
  }
  result.kind = CommitWriteResult::Kind::Failed;
  switch (written.reason) {
    case r5::NotCommittedReason::LeaseRefused:
      result.error = lease_refusal_kind(written.refusal.value_or(domain::LeaseRefusal::SessionStorageFailed));
      break;
    case r5::NotCommittedReason::BodyError:
      result.error = written.body_error.value_or(CommitError::OutcomeUnknown);
      break;
    case r5::NotCommittedReason::Busy:
      result.error = CommitError::EnginePersistence;
      break;
    case r5::NotCommittedReason::Failed:
      // The nonce is drawn before "BEGIN IMMEDIATE;": nothing had begun.
      result.error = written.code == r5::R5Error::R5RandomFailed ? CommitError::EnginePersistence
                                                                  : CommitError::OutcomeUnknown;
      break;
  }
  return result;
}

}  // namespace tovren::import_commit
