// The W01 instance of the write transaction.
#include "application/import/commit/commit_write.h"

#include <atomic>

namespace tovren::import_commit {
namespace {

// The workspace connection's page cache while an import is committed. The
// commit writes every row of the import and then reads them back through
// the self-check and the import record's triggers, in orders unrelated to
// the order of writing; with the connection's usual 64 MiB a 100,000-row
// import (about 210 MB of pages) has its pages written out, read back and
// decrypted many times over. 208 MiB holds such an import; at 1,048,576
// rows (about 2 GB of pages) every insert into an index of digests still
// reads its page back, and the bound is what the 512 MiB memory budget
// leaves (with 256 MiB and the scratch connection's usual 64 MiB the commit
// peaked at 526 MiB): the scratch connection keeps only 16 MiB meanwhile,
// as the commit reads its rows in order, and the cache never grows past it.
// A contact import keeps the usual cache: its pages fit, and on this road
// the larger cache only costs the fresh memory it takes (50,000 cards
// measured 14.0 s with it against 12.5 s without).
constexpr std::int64_t kCommitPageCacheKib = 212992;

// The bound a benchmark set instead, 0 when none.
std::atomic<std::int64_t> g_statement_commit_cache_kib{0};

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

void set_statement_commit_cache_kib(std::int64_t kib) { g_statement_commit_cache_kib.store(kib > 0 ? kib : 0); }

CommitWriteResult run_commit_write(r5::WriteAdmission& admission, EngineInputs& inputs,
                                   const r5::WriteOptions& options) {
  r5::WriteOptions commit_options = options;
  if (inputs.statement) {
    const std::int64_t bound = g_statement_commit_cache_kib.load();
    commit_options.page_cache_kib = bound > 0 ? bound : kCommitPageCacheKib;
    inputs.store.narrow_for_commit();
  }
  auto written = r5::r5_write_transaction(
      admission, r5::WriteSite::W01,
      [&](sqlite::Connection& workspace) { return commit_engine_run(workspace, inputs); }, commit_options);
  if (inputs.statement) inputs.store.restore_usual_cache();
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
      // The nonce is drawn before "BEGIN IMMEDIATE;": nothing had begun, and
      // nothing had either when the checks before it could not read a folder
      // the user may no longer use. A write that had begun and was rolled
      // back, its acknowledged state proved again (the journal could not be
      // made in a folder the user may not write to, say), holds nothing of
      // the import. Either way its outcome is known, and the import may be
      // confirmed again.
      result.error = written.code == r5::R5Error::R5RandomFailed || written.rolled_back || written.folder_denied
                         ? CommitError::EnginePersistence
                         : CommitError::OutcomeUnknown;
      break;
  }
  return result;
}

}  // namespace tovren::import_commit
