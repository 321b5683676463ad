// The contact branch of the engine, step by step.
#include "application/import/commit/contacts_commit.h"

#include <array>
#include <limits>
#include <utility>

#include "application/import/commit/contact_cards.h"
#include "application/import/commit/contact_commit_sql.h"
#include "application/import/commit/contact_evidence.h"
#include "application/import/commit/contact_key_changes.h"
#include "application/import/commit/contact_rechecks.h"
#include "application/import/commit/contact_restoration.h"
#include "application/import/commit/self_check.h"
#include "application/import/commit/statement_writers.h"
#include "base/timestamp.h"
#include "infrastructure/committed/contact_change_records.h"

namespace tovren::import_commit {
namespace {

using Failure = std::unexpected<CommitError>;

// A failed read of the next id becomes PersistenceFailure whatever its cause, so the callers in
// steps 9 and 14 only pass the CommitError on.
std::expected<std::int64_t, CommitError> allocated_id(committed::ReadResult<std::int64_t> answer) {
  if (!answer) return Failure(CommitError::PersistenceFailure);
  return *answer;
}

// The piece convention of the row writers: 0 PersistenceFailure, 1
// StagingUnavailable, 2 EngineConstraint.
CommitError piece_error(ContactFailure failure) {
  // Every other ContactFailure kind takes the default, so a kind added to the enum is reported as
  // PersistenceFailure until it gets a case of its own.
  switch (failure) {
    case ContactFailure::Inconsistent: return CommitError::StagingUnavailable;
    case ContactFailure::Constraint: return CommitError::EngineConstraint;
    default: return CommitError::PersistenceFailure;
  }
}
CommitError piece_error(RowFailure failure) {
  // There is no default here, so a compiler can point out an enumerator without a case. Storage
  // leaves the switch for the shared return below it.
  switch (failure) {
    case RowFailure::Inconsistent: return CommitError::StagingUnavailable;
    case RowFailure::Constraint: return CommitError::EngineConstraint;
    case RowFailure::Storage: break;
  }
  return CommitError::PersistenceFailure;
}

// The sealed scratch database is only read by the contact branch: one read
// transaction over the whole branch spares each statement the lock and the
// re-read of the database header an autocommit read takes. A transaction the
// caller already holds is left to the caller.
class ScratchReadTransaction {
 public:
  // The transaction is owned only when the connection was in autocommit and BEGIN succeeded. A
  // failed BEGIN is not an error: the reads then go on, each in a transaction of its own.
  explicit ScratchReadTransaction(sqlite::Connection& scratch)
      : scratch_(scratch), own_(scratch.is_autocommit() && scratch.exec("BEGIN;").has_value()) {}
  ~ScratchReadTransaction() {
    // The autocommit test covers a transaction that has already ended, for example because SQLite
    // rolled it back after an error; a COMMIT would then find nothing to end.
    if (!own_ || scratch_.is_autocommit()) return;
    // A COMMIT that fails can leave the transaction open, so ROLLBACK closes it. As the branch
    // only reads here, both endings leave the same data.
    if (!scratch_.exec("COMMIT;")) (void)scratch_.exec("ROLLBACK;");
  }
  // A copy would try to end the same transaction a second time.
  ScratchReadTransaction(const ScratchReadTransaction&) = delete;
  ScratchReadTransaction& operator=(const ScratchReadTransaction&) = delete;

 private:
  sqlite::Connection& scratch_;
  bool own_;
};

struct ContactCounters {
  IdCounter sources, imports, contacts, cards, properties, phones, generations, findings, reevaluations;
};

}  // namespace

std::expected<void, CommitError> bump_preview_revision(sqlite::Connection& workspace, std::int64_t expected) {
  // The test stands before the update because expected + 1 would overflow a signed 64-bit integer,
  // which is undefined behaviour.
  if (expected == std::numeric_limits<std::int64_t>::max()) return Failure(CommitError::ContactLimitExceeded);
  // Compare and set in one statement: with 41 expected, the row becomes 42 only while it still
  // holds 41, so no separate read is needed before the write.
  auto changed = contact_sql::write(
      workspace, "UPDATE workspace_state SET preview_revision=?1 WHERE singleton=1 AND preview_revision=?2",
      expected + 1, expected);
  if (!changed) {
    return Failure(changed.error() == ContactFailure::Constraint ? CommitError::EngineConstraint
                                                                 : CommitError::PersistenceFailure);
  }
  // No changed row means that the singleton row is absent or holds another revision; both count as
  // stale.
  if (*changed != 1) return Failure(CommitError::EngineStale);
  return {};
}

// The order matters: the evidence, restoration, acknowledgement, clock and rule set checks all
// pass before the first insert at step 10. A failure simply returns and undoes nothing itself,
// because the rows belong to the caller's write transaction.
std::expected<EngineOutcome, CommitError> commit_contacts_import(sqlite::Connection& workspace, EngineInputs& inputs,
                                                                 const StagedHeader& header,
                                                                 const Sha256Digest& running_fingerprint,
                                                                 CommitProgress& progress) {
  if (!inputs.store.available()) return Failure(CommitError::StagingUnavailable);
  sqlite::Connection& scratch = *inputs.store.connection();
  // It has to be a named local: an unnamed temporary would end the read transaction at the
  // semicolon instead of at the end of the function.
  const ScratchReadTransaction reading(scratch);
  const staging::SealRecord& sealed = inputs.sealed;
  // The seal holds the revision unsigned while the workspace compares it as a signed 64-bit value.
  // A number above the signed maximum cannot equal a stored revision, so it is stale, and past
  // this test the cast keeps the value.
  if (sealed.sealed_revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Failure(CommitError::EngineStale);
  }
  const auto sealed_revision = static_cast<std::int64_t>(sealed.sealed_revision);

  // 1: the matching evidence.
  auto evidence = verify_contacts_matching_evidence(scratch, inputs.rules, workspace, running_fingerprint);
  // A check that could not be carried out and evidence that no longer holds are different answers:
  // the first is EnginePersistence, the second EngineStale.
  if (!evidence) return Failure(CommitError::EnginePersistence);
  if (*evidence == EvidenceState::Stale) return Failure(CommitError::EngineStale);
  // 2-5: the re-import and the restoration.
  if (auto checked = check_reimport_links(workspace, scratch, header); !checked) return Failure(checked.error());
  if (auto checked = check_restoration_candidates(workspace, scratch, header); !checked) {
    return Failure(checked.error());
  }
  if (auto checked = check_restoration_phones(workspace, scratch, inputs.rules); !checked) {
    return Failure(checked.error());
  }
  if (auto checked = check_restoration_limits(workspace, scratch); !checked) return Failure(checked.error());

  // 6: the acknowledgements.
  auto required = read_required_ack_codes(scratch);
  // Both lists come from the scratch database, so a failed read of either is StagingUnavailable
  // and not a workspace failure.
  if (!required) return Failure(CommitError::StagingUnavailable);
  auto acks = list_staged_acks(scratch);
  if (!acks) return Failure(CommitError::StagingUnavailable);
  if (!acks_match(*required, *acks)) return Failure(CommitError::AcksIncomplete);

  // 7-8: the commit time and the rule set.
  auto now = inputs.clock ? inputs.clock()
                          : std::expected<platform::ClockReading, platform::ClockUnavailable>(
                                std::unexpected(platform::ClockUnavailable{}));
  // An engine run given no clock function ends here exactly like one whose clock could not be
  // read.
  if (!now) return Failure(CommitError::ClockUnavailable);
  // The time is formatted once and the same text goes to the cards, the restoration, the key
  // changes, the self-check, the import row and the outcome, so they cannot differ by the time the
  // commit takes.
  const std::string committed_at = format_timestamp_with_offset(now->unix_ms, now->offset_minutes);
  if (auto checked = check_rule_set(workspace, inputs.rules); !checked) return Failure(checked.error());

  // 9: the counters.
  ContactCounters ids;
  {
    // Each pair joins a counter to the function that reads its first free id. The size must follow
    // the list: with a pair removed and the 9 kept, the last element would hold two null pointers,
    // and the loop would call and write through them.
    const std::array<std::pair<IdCounter*, committed::ReadResult<std::int64_t> (*)(sqlite::Connection&)>, 9> allocations = {{
        {&ids.sources, next_source_id},
        {&ids.imports, next_import_id},
        {&ids.contacts, next_contact_id},
        {&ids.cards, next_card_id},
        {&ids.properties, next_property_id},
        {&ids.phones, next_phone_id},
        {&ids.generations, next_generation_id},
        {&ids.findings, next_finding_id},
        {&ids.reevaluations, next_reevaluation_id},
    }};
    for (const auto& [counter, allocate] : allocations) {
      auto first = allocated_id(allocate(workspace));
      if (!first) return Failure(first.error());
      *counter = IdCounter(*first);
    }
  }
  // These ids are peeked, not taken, because the whole import uses one import id and one
  // re-evaluation id. The first generation is saved before the counter is handed to step 15, since
  // the self-check needs the start of the range.
  const std::int64_t import_id = ids.imports.peek();
  const std::int64_t reevaluation_id = ids.reevaluations.peek();
  const std::int64_t first_generation = ids.generations.peek();

  // 10: the source file.
  std::int64_t source_id = 0;
  // Identity 0 means that no source_file row has this digest and size yet, which recheck_workspace
  // has confirmed against the live workspace. Any other value reuses the existing row.
  if (header.source_identity == 0) {
    auto taken = ids.sources.take();
    if (!taken) return Failure(CommitError::PersistenceFailure);
    source_id = *taken;
    // The row names import_id although the committed_import row follows only at step 22. The
    // foreign keys deferred by commit_engine_run allow this order, and step 23 checks the result.
    auto inserted = contact_sql::write(workspace,
                                       "INSERT INTO source_file (source_id, sha256, byte_size, source_kind, "
                                       "first_import_id) VALUES (?1, ?2, ?3, 'ContactsVcf', ?4);",
                                       source_id, header.sha256, header.byte_size, import_id);
    if (!inserted) return Failure(CommitError::PersistenceFailure);
  } else {
    auto found = find_source_id(workspace, header.sha256, header.byte_size);
    if (!found) return Failure(CommitError::PersistenceFailure);
    source_id = *found;
  }

  // 11-12: the cards, then the progress report whatever the writer answered.
  {
    auto statements = prepare_card_statements(workspace);
    if (!statements) return Failure(CommitError::PersistenceFailure);
    // The fields are filled by position, and four of them are counters of the same type. Swapping
    // contacts, cards, properties or phones would still compile and give rows ids from the wrong
    // sequence.
    CardWriteContext context{workspace,       progress,   ids.contacts, ids.cards,
                             ids.properties,  ids.phones, import_id,    *statements,
                             header.running_rule_version, running_fingerprint, committed_at};
    auto written = write_staged_cards(scratch, context);
    progress.report();
    if (!written) return Failure(piece_error(written.error()));
  }

  // 13: the phone counts before the restoration.
  auto phones_before = committed::count_phones_by_state(workspace);
  // The count already includes the phones of the new cards but nothing the restoration brings
  // back. Taken later, it would no longer be the earlier figure that step 20 receives.
  if (!phones_before) return Failure(CommitError::PersistenceFailure);

  // 14: the restoration.
  auto policy = read_restoration_policy(scratch);
  if (!policy) return Failure(CommitError::StagingUnavailable);
  // Policy 1 restores everything; any other value skips the restoration. The flag also decides
  // when the preview revision moves, at step 19 or at step 24.
  const bool restore_all = *policy == 1;
  std::int64_t batch_id = 0;
  if (restore_all) {
    // The batch id is not among the nine counters because it is needed only when contacts are
    // restored; otherwise it stays 0.
    auto batch = allocated_id(next_change_batch_id(workspace));
    if (!batch) return Failure(batch.error());
    batch_id = *batch;
    if (auto restored = restore_contacts(workspace, scratch, batch_id, header.running_rule_version,
                                         running_fingerprint, committed_at);
        !restored) {
      return Failure(CommitError::PersistenceFailure);
    }
  }

  // 15: phone keys and matching.
  {
    // This runs after the cards and the restoration, so the key changes see both in the workspace
    // within the same write transaction.
    KeyChangeContext context{workspace, scratch,         header,          committed_at,
                             running_fingerprint, import_id, ids.generations, reevaluation_id};
    auto changed = commit_contact_key_changes(context);
    if (!changed) {
      // Only this step turns StagingUnavailable into EngineSnapshotIntegrity. Other kinds leave
      // unchanged.
      const CommitError kind = commit_error_of(changed.error());
      return Failure(kind == CommitError::StagingUnavailable ? CommitError::EngineSnapshotIntegrity : kind);
    }
  }

  // Progress steps are planned in run_from_step_4 from kContactCommitSteps, so adding or removing
  // a step_done call here has to be weighed against that constant.
  progress.step_done();

  // 16-18: findings, acknowledgements, summaries.
  {
    auto insert = workspace.prepare(kContactFindingInsertSql);
    if (!insert) return Failure(CommitError::PersistenceFailure);
    if (auto copied = copy_contact_findings(scratch, workspace, *insert, ids.findings, import_id); !copied) {
      return Failure(piece_error(copied.error()));
    }
  }
  {
    auto insert = workspace.prepare(
        "INSERT INTO import_warning_ack (import_id, warning_code, acknowledged_at) VALUES (?1, ?2, ?3);");
    if (!insert) return Failure(CommitError::PersistenceFailure);
    // The list read at step 6 is written as it was checked. Each row keeps the time of its
    // acknowledgement, not the commit time.
    for (const StagedAckRow& ack : *acks) {
      if (!contact_sql::rebind(*insert, import_id, ack.code, ack.acknowledged_at) ||
          !contact_sql::run_write(workspace, *insert)) {
        return Failure(CommitError::PersistenceFailure);
      }
    }
  }
  {
    auto insert = workspace.prepare(kPhoneSummaryInsertSql);
    if (!insert) return Failure(CommitError::PersistenceFailure);
    if (auto done = commit_contact_phone_summaries(scratch, *insert, import_id); !done) {
      return Failure(piece_error(done.error()));
    }
  }

  // 19: with RestoreAll the revision moves before the batch that records it.
  if (restore_all) {
    // With a sealed revision of 7 the workspace moves to 8 here, and step 24 is skipped, so the
    // revision moves once per import under either policy.
    if (auto bumped = bump_preview_revision(workspace, sealed_revision); !bumped) return Failure(bumped.error());
  }

  // 20: the change batch and the re-import choice.
  {
    // The choice is recorded under both policies. Without a restoration batch_id is still 0, and
    // restore_all tells the two cases apart.
    const RestorationChoice choice{workspace,       scratch,           header,          import_id,
                                   restore_all,     batch_id,          reevaluation_id, inputs.token,
                                   sealed.core_digest, committed_at,   running_fingerprint, *phones_before};
    if (auto recorded = record_restoration_choice(choice); !recorded) return Failure(recorded.error());
  }

  // 21: the self-check.
  const std::uint8_t checked = commit_self_check(SelfCheckContext{inputs.rules, workspace, scratch, header,
                                                                  committed_at, import_id, running_fingerprint,
                                                                  first_generation});
  // Any byte other than kSelfCheckPassed is read as the number of a CommitError kind. The cast
  // depends on that numbering, so the enum and the self-check have to change together.
  if (checked != kSelfCheckPassed) return Failure(static_cast<CommitError>(checked));
  progress.step_done();

  // 22: the import record, last of the import's rows.
  {
    // The four NULLs and six zeros fill the workbook and transaction columns, for which a card
    // file has no values. The placeholders number only the bound values, so adding a column shifts
    // the ones after it.
    auto inserted = contact_sql::write(
        workspace,
        "INSERT INTO committed_import (import_id, confirmation_token, source_id, source_kind, filename, started_at, "
        "previewed_at, committed_at, rule_version, sealed_revision, raw_title, xlsx_application, xlsx_created_raw, "
        "xlsx_modified_raw, records_read, new_transactions, new_contacts, duplicate_records, in_file_duplicates, "
        "empty_rows, empty_cards, ignored_trailing_header_cells, hidden_rows, hidden_columns) VALUES (?1, ?2, ?3, "
        "'ContactsVcf', ?4, ?5, ?6, ?7, ?8, ?9, NULL, NULL, NULL, NULL, ?10, 0, ?11, ?12, 0, 0, ?13, 0, 0, 0);",
        import_id, inputs.token, source_id, header.file_name, sealed.times.started_at, sealed.times.previewed_at,
        committed_at, header.running_rule_version, sealed_revision, header.records_read, header.card_new,
        header.card_duplicate, header.card_empty);
    if (!inserted) {
      return Failure(inserted.error() == ContactFailure::Constraint ? CommitError::EngineConstraint
                                                                    : CommitError::PersistenceFailure);
    }
  }

  // 23: the references hold.
  if (const std::uint8_t keys = check_foreign_keys(workspace); keys != kSelfCheckPassed) {
    return Failure(static_cast<CommitError>(keys));
  }

  // 24: otherwise the revision moves last.
  if (!restore_all) {
    if (auto bumped = bump_preview_revision(workspace, sealed_revision); !bumped) return Failure(bumped.error());
  }

  // 25: the outcome, read back.
  auto record = read_commit_record(workspace, import_id);
  if (!record) return Failure(record.error());
  progress.step_done();
  EngineOutcome outcome;
  outcome.restoration = std::move(*record);
  outcome.committed_at = committed_at;
  outcome.import_id = import_id;
  // The counts come from the same header fields that filled the import row, so a later replay of
  // the token through stored_outcome reports the same numbers.
  outcome.records_read = header.records_read;
  outcome.new_transactions = 0;
  outcome.new_contacts = header.card_new;
  outcome.duplicate_records = header.card_duplicate;
  outcome.in_file_duplicates = 0;
  outcome.empty_rows = 0;
  outcome.empty_cards = header.card_empty;
  outcome.newly_committed = true;
  return outcome;
}

}  // namespace tovren::import_commit
