// The commit engine driver, step by step.
#include "application/import/commit/engine.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "application/import/analysis/account_policy.h"
#include "application/import/analysis/analysis_context.h"
#include "application/import/commit/contacts_commit.h"
#include "application/import/commit/reactivated_matches.h"
#include "application/import/commit/self_check.h"
#include "application/import/commit/self_check_test_hook.h"
#include "application/import/commit/staged_header.h"
#include "application/import/commit/statement_rechecks.h"
#include "application/import/commit/statement_writers.h"
#include "base/timestamp.h"
#include "domain/matching_type_predicate.h"
#include "infrastructure/committed/workspace_freshness.h"
#include "infrastructure/database/change_log.h"
#include "infrastructure/database/statement_row_checks.h"
#include "infrastructure/workspace_files/startup_cleanup.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::import_commit {
namespace {

using Failure = std::unexpected<CommitError>;

// The switch names each kind without a default, so a compiler can point out a missing one; the
// return after it only serves a value outside the enum.
constexpr CommitError kind_of(RowFailure failure) {
  switch (failure) {
    case RowFailure::Storage: return CommitError::PersistenceFailure;
    case RowFailure::Inconsistent: return CommitError::StagingUnavailable;
    case RowFailure::Constraint: return CommitError::EngineConstraint;
  }
  return CommitError::PersistenceFailure;
}

// The fold of the commit's change log every so many rows; outside a write
// transaction (a bare engine run) there is no log to fold and it does nothing.
std::function<void()> folding_change_log(sqlite::Connection& workspace) {
  // The function keeps a reference to the connection, so it must not outlive it. run_from_step_4
  // stores it in a progress object local to that call.
  return [&workspace] { (void)r5::fold_change_log_so_far(workspace); };
}

// An insert or update of the driver's own: Constraint or Persistence.
std::expected<std::int64_t, CommitError> run_changes(sqlite::Connection& workspace, sqlite::Statement& s) {
  // An insert or update without returned rows finishes in a single step. The callers here look
  // only at success or failure, not at the number of changed rows.
  auto step = s.step();
  if (!step) {
    return std::unexpected(failure_of_execute(step.error()) == RowFailure::Constraint ? CommitError::EngineConstraint
                                                                                       : CommitError::PersistenceFailure);
  }
  return workspace.changes();
}

std::expected<std::int64_t, CommitError> allocated(committed::ReadResult<std::int64_t> answer) {
  if (!answer) return std::unexpected(CommitError::PersistenceFailure);
  return *answer;
}

// Answers a repeated confirm from the stored row and computes nothing again. The restoration comes
// in separately because it is read by read_commit_record, and newly_committed is false so that the
// caller can tell a replay from a first commit.
EngineOutcome stored_outcome(const r5::CommittedImport& row, std::optional<RestorationResult> restoration) {
  EngineOutcome outcome;
  outcome.restoration = std::move(restoration);
  outcome.committed_at = row.committed_at;
  outcome.import_id = row.import_id;
  outcome.records_read = row.records_read;
  outcome.new_transactions = row.new_transactions;
  outcome.new_contacts = row.new_contacts;
  outcome.duplicate_records = row.duplicate_records;
  outcome.in_file_duplicates = row.in_file_duplicates;
  outcome.empty_rows = row.empty_rows;
  outcome.empty_cards = row.empty_cards;
  outcome.newly_committed = false;
  return outcome;
}

// Steps 8 to 12: the workspace still is what the preview was computed on.
// Answers the preview revision read at step 8.
std::expected<std::int64_t, CommitError> recheck_workspace(sqlite::Connection& workspace, const EngineInputs& in,
                                                           const StagedHeader& header,
                                                           const Sha256Digest& running) {
  // Throughout this function a read that fails is PersistenceFailure, while a read that succeeds
  // with a different answer is EngineStale.
  const staging::SealRecord& sealed = in.sealed;
  auto state = committed::read_workspace_state(workspace);
  if (!state) return Failure(CommitError::PersistenceFailure);
  // The sign is tested before the cast because -1 would turn into 18446744073709551615 and could
  // then equal a sealed value.
  if (state->preview_revision < 0 ||
      static_cast<std::uint64_t>(state->preview_revision) != sealed.sealed_revision) {
    return Failure(CommitError::EngineStale);
  }
  const std::string_view name = in.rules.rule_version();
  auto record = committed::read_rule_versions(workspace, name, running);
  if (!record) return Failure(CommitError::PersistenceFailure);
  const staging::SealRuleBlock& rules = sealed.rules;
  // Each value is compared with the one sealed at the preview, not with its neighbour: the active
  // version of the workspace may differ from the running one, as long as both are what they were
  // when the preview was made.
  if (name != rules.running_rule_version || record->active_rule_version != rules.workspace_active_rule_version ||
      running != rules.running_fingerprint || record->matching_fingerprint != rules.workspace_fingerprint ||
      record->classified_fingerprint != rules.classified_fingerprint) {
    return Failure(CommitError::EngineStale);
  }
  // Equal versions and fingerprints are not enough; the stored matches of the workspace are asked
  // for their freshness as well.
  auto fresh = committed::check_matching_freshness(workspace, running, in.rules);
  if (!fresh) return Failure(CommitError::PersistenceFailure);
  if (!*fresh) return Failure(CommitError::EngineStale);
  auto source = committed::source_identity_lookup(workspace, header.sha256, static_cast<std::uint64_t>(header.byte_size));
  if (!source) return Failure(CommitError::PersistenceFailure);
  // This works in both directions: a file that was new at the preview and is known now is as stale
  // as one that was known and is gone.
  if (source->has_value() != (header.source_identity == 1)) return Failure(CommitError::EngineStale);
  // For a known file the history must agree too. If the preview counted 2 earlier imports and
  // another import of the same file was committed since, the count is 3 and the preview is stale.
  if (*source && ((*source)->first_import_id != header.earliest_import_id.value_or(0) ||
                  (*source)->prior_count != header.prior_import_count)) {
    return Failure(CommitError::EngineStale);
  }
  return state->preview_revision;
}

// Step 36: whether the import holds the only active occurrence of a
// transaction another import introduced whose cached match is not current.
std::expected<bool, CommitError> reuses_stale_transaction(sqlite::Connection& workspace, const domain::RuleSet& rules,
                                                          const Sha256Digest& running, std::int64_t import_id) {
  // The freshness rule is spliced into the query as text. What is written out here uses only ?2,
  // the import id; the fingerprint bound to ?1 is meant for the predicate.
  const std::string predicate = domain::matching_type_predicate(committed::match_freshness_predicate(), rules);
  // The LEFT JOIN with COALESCE makes a transaction without a freshness row count as not current.
  // Transactions this import introduced are left out, and so are those that another import still
  // holds active.
  const std::string sql =
      "WITH fresh AS (SELECT transaction_id, " + predicate +
      " AS is_current FROM match_freshness_base) SELECT EXISTS(SELECT 1 FROM transaction_occurrence o JOIN "
      "business_transaction b ON b.transaction_id=o.transaction_id LEFT JOIN fresh f ON "
      "f.transaction_id=o.transaction_id WHERE o.import_id=?2 AND b.introduced_import_id<>?2 AND NOT EXISTS(SELECT 1 "
      "FROM active_transaction_occurrence a WHERE a.transaction_id=o.transaction_id AND a.import_id<>?2) AND "
      "COALESCE(f.is_current,0)=0)";
  auto s = workspace.prepare(sql);
  if (!s || !s->bind_blob(1, running) || !s->bind_int64(2, import_id)) return Failure(CommitError::PersistenceFailure);
  auto step = s->step();
  // SELECT EXISTS yields exactly one row with an integer 0 or 1, so any other result is treated as
  // a failed read and not as "no".
  if (!step || *step != sqlite::StepResult::Row || s->column_type(0) != sqlite::ColumnType::Integer) {
    return Failure(CommitError::PersistenceFailure);
  }
  return s->column_int64(0) != 0;
}

// One read transaction on the scratch database for the whole statement
// body: its rows are sealed and nothing writes them while the commit runs,
// so every read sees the same data as it would in a transaction of its own,
// without taking and checking the file lock again for each of the many
// point reads of the row passes and the self-check. Ends when destroyed.
class StatementScratchReading {
 public:
  explicit StatementScratchReading(sqlite::Connection& scratch) : scratch_(scratch) {
    // A transaction already open on the connection belongs to the caller and is neither begun nor
    // ended here. If BEGIN fails, the reads continue without the shared transaction.
    began_ = scratch_.is_autocommit() && scratch_.exec("BEGIN;").has_value();
  }
  ~StatementScratchReading() {
    // ROLLBACK is enough because nothing was written. It is skipped when the transaction has
    // already ended by itself.
    if (began_ && !scratch_.is_autocommit()) (void)scratch_.exec("ROLLBACK;");
  }
  StatementScratchReading(const StatementScratchReading&) = delete;
  StatementScratchReading& operator=(const StatementScratchReading&) = delete;

 private:
  sqlite::Connection& scratch_;
  bool began_ = false;
};

struct StatementCounters {
  IdCounter sources, imports, accounts, transactions, occurrences, phones, generations, findings;
};

// Writes a statement import inside the caller's transaction. The rechecks of steps 14 to 20 come
// before the first insert, the import row follows the self-check, and the revision moves after it.
// `revision` is the value read at step 8, which the update near the end compares again.
std::expected<EngineOutcome, CommitError> commit_statement(sqlite::Connection& workspace, EngineInputs& in,
                                                           const StagedHeader& header, const AccountDecision& account,
                                                           const Sha256Digest& running, std::int64_t revision,
                                                           CommitProgress& progress) {
  sqlite::Connection& scratch = *in.store.connection();
  const StatementScratchReading reading(scratch);

  // 14-17: the rechecks of the staged rows.
  auto import_id = allocated(next_import_id(workspace));
  if (!import_id) return Failure(import_id.error());
  // The recheck needs the import id, which is why that id is read here, ahead of the other
  // counters of step 21.
  auto outcomes = recheck_staged_outcomes(scratch, workspace, *import_id);
  if (!outcomes) return Failure(kind_of(outcomes.error()));
  if (*outcomes == Recheck::Stale) return Failure(CommitError::EngineStale);
  const EvidenceVerdict evidence = recheck_matching_evidence(scratch, workspace, in.rules, running);
  // `failed` is tested first, so that a check that could not be completed is not reported as stale
  // evidence.
  if (evidence.failed) return Failure(CommitError::EnginePersistence);
  if (!evidence.current) return Failure(CommitError::EngineStale);
  bool still_current = true;
  // Two answers come back: the result says whether the rows could be checked, and still_current
  // whether they hold. Both have to be tested, since a completed check can still find a stale row.
  if (auto rows = recheck_staged_match_results(scratch, workspace, in.rules, running, progress, still_current); !rows) {
    return Failure(CommitError::EnginePersistence);
  }
  if (!still_current) return Failure(CommitError::EngineStale);

  // 18: the acknowledgements.
  auto required = read_required_ack_codes(scratch);
  if (!required) return Failure(CommitError::StagingUnavailable);
  auto acks = list_staged_acks(scratch);
  if (!acks) return Failure(CommitError::StagingUnavailable);
  if (!acks_match(*required, *acks)) return Failure(CommitError::AcksIncomplete);

  // 19-20: the commit time and the rule set.
  auto now = in.clock ? in.clock() : std::expected<platform::ClockReading, platform::ClockUnavailable>(
                                         std::unexpected(platform::ClockUnavailable{}));
  if (!now) return Failure(CommitError::ClockUnavailable);
  // One reading of the clock serves the activation, the transaction rows, the rematching, the
  // self-check, the import row and the outcome, so they all show the same commit time.
  const std::string committed_at = format_timestamp_with_offset(now->unix_ms, now->offset_minutes);
  if (auto checked = check_rule_set(workspace, in.rules); !checked) return Failure(checked.error());

  // 21: the counters.
  StatementCounters ids;
  {
    // The array length has to follow the list: a pair removed without lowering the 8 would leave
    // null pointers for the loop to call and write through.
    const std::array<std::pair<IdCounter*, committed::ReadResult<std::int64_t> (*)(sqlite::Connection&)>, 8> allocations = {{
        {&ids.sources, next_source_id},
        {&ids.imports, next_import_id},
        {&ids.accounts, next_account_id},
        {&ids.transactions, next_transaction_id},
        {&ids.occurrences, next_occurrence_id},
        {&ids.phones, next_phone_id},
        {&ids.generations, next_generation_id},
        {&ids.findings, next_finding_id},
    }};
    for (const auto& [counter, allocate] : allocations) {
      auto first = allocated(allocate(workspace));
      if (!first) return Failure(first.error());
      *counter = IdCounter(*first);
    }
  }
  // The rechecks already used the id read at step 14. If the second read differs, the commit stops
  // here, before any row carries an id that is no longer the next one.
  if (ids.imports.peek() != *import_id) return Failure(CommitError::PersistenceFailure);
  // Saved before the row writers are given the counter, because the self-check needs the first
  // generation of this import.
  const std::int64_t first_generation = ids.generations.peek();

  // 22: the source file.
  std::int64_t source_id = 0;
  // recheck_workspace has confirmed that identity 1 matches a stored source, so the row is looked
  // up by digest and size and its id reused. In the other case a new id is taken.
  if (header.source_identity == 1) {
    auto found = find_source_id(workspace, header.sha256, header.byte_size);
    if (!found) return Failure(CommitError::PersistenceFailure);
    source_id = *found;
  } else {
    auto taken = ids.sources.take();
    if (!taken) return Failure(CommitError::PersistenceFailure);
    source_id = *taken;
    // first_import_id points to a committed_import row that is written only at step 32, which
    // works because commit_engine_run defers the foreign keys.
    auto insert = workspace.prepare(
        "INSERT INTO source_file (source_id, sha256, byte_size, source_kind, first_import_id) VALUES (?1, ?2, ?3, "
        "'TransactionsXlsx', ?4);");
    if (!insert || !insert->bind_int64(1, source_id) || !insert->bind_blob(2, header.sha256) ||
        !insert->bind_int64(3, header.byte_size) || !insert->bind_int64(4, *import_id) || !insert->step()) {
      return Failure(CommitError::PersistenceFailure);
    }
  }

  // 23: the header cells.
  {
    auto insert =
        workspace.prepare("INSERT INTO import_header (import_id, column_ordinal, raw_text) VALUES (?1, ?2, ?3);");
    if (!insert) return Failure(CommitError::PersistenceFailure);
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
    // round has to start with the reset.
    for (std::size_t i = 0; i < header.raw_headers.size(); ++i) {
      (void)insert->reset();
      // An absent cell is stored as empty text and not skipped. Ordinals start at 1, so three
      // cells with the middle one absent still give rows 1, 2 and 3.
      const std::string& cell = header.raw_headers[i] ? *header.raw_headers[i] : std::string();
      if (!insert->bind_int64(1, *import_id) || !insert->bind_int64(2, static_cast<std::int64_t>(i + 1)) ||
          !insert->bind_text(3, cell) || !insert->step()) {
        return Failure(CommitError::PersistenceFailure);
      }
    }
  }

  // 24: the account activation of a first import or a replacement.
  if (account.decision_class == kAccountFirstImport || account.decision_class == kAccountReplacement) {
    // Both classes activate a particular account, so there has to be a number to find or create it
    // by.
    if (!account.account_number) return Failure(CommitError::PersistenceFailure);
    std::int64_t account_id = 0;
    auto found = find_account_id(workspace, *account.account_number);
    // An account already known is reused, and only NoRows leads to a new one. Treating every error
    // as "not found" could insert a second row for the same number after a failed read.
    if (found) {
      account_id = *found;
    } else if (found.error() == ReadFailure::NoRows) {
      auto taken = ids.accounts.take();
      if (!taken) return Failure(CommitError::PersistenceFailure);
      account_id = *taken;
      auto insert =
          workspace.prepare("INSERT INTO account (account_id, raw_d, introduced_import_id) VALUES (?1, ?2, ?3);");
      if (!insert || !insert->bind_int64(1, account_id) || !insert->bind_text(2, *account.account_number) ||
          !insert->bind_int64(3, *import_id)) {
        return Failure(CommitError::PersistenceFailure);
      }
      if (auto done = run_changes(workspace, *insert); !done) return Failure(done.error());
    } else {
      return Failure(CommitError::PersistenceFailure);
    }
    // This id is read on demand because only these two decision classes write an activation.
    auto activation = allocated(next_activation_id(workspace));
    if (!activation) return Failure(activation.error());
    auto insert = workspace.prepare(
        "INSERT INTO account_activation (activation_id, account_id, previous_activation_id, kind, import_id, "
        "activated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
    const bool first_import = account.decision_class == kAccountFirstImport;
    if (!insert || !insert->bind_int64(1, *activation) || !insert->bind_int64(2, account_id)) {
      return Failure(CommitError::PersistenceFailure);
    }
    // The activations form a chain: the first import starts it with NULL, and a replacement points
    // to the activation that was the head when the account was rechecked.
    const auto previous = first_import ? sqlite::SqliteResult<void>(insert->bind_null(3))
                                       : insert->bind_int64(3, account.head_activation_id.value_or(0));
    if (!previous || !insert->bind_text(4, first_import ? "FirstImport" : "Replacement") ||
        !insert->bind_int64(5, *import_id) || !insert->bind_text(6, committed_at)) {
      return Failure(CommitError::PersistenceFailure);
    }
    // The 0 bound above for an absent head does not reach the table, because this test returns
    // before the insert runs.
    if (first_import == false && !account.head_activation_id) return Failure(CommitError::PersistenceFailure);
    if (auto done = run_changes(workspace, *insert); !done) return Failure(done.error());
  }

  // 25-27: the rows of the statement, whose identity checks run once over
  // all of them rather than in the row triggers, and which the write's
  // digest takes by one ordered read of each table rather than through the
  // change log row by row.
  call_row_writes_hook();
  // Marking has to come before the first row. The import id and the first phone id not yet used
  // tell the later check where this import's rows begin. The second call leaves the bulk tables to
  // the fold after the writers.
  if (!database::mark_statement_rows(workspace, *import_id, ids.phones.peek()) ||
      !r5::leave_bulk_rows_to_the_fold(workspace, database::kBulkRowTables)) {
    return Failure(CommitError::PersistenceFailure);
  }
  {
    // One set of prepared statements serves both writers: the repeated occurrences use the same
    // occurrence insert as the new rows.
    auto statements = prepare_statement_row_statements(workspace);
    if (!statements) return Failure(CommitError::PersistenceFailure);
    // The counters are passed by position and share one type, so an exchanged pair would compile
    // and number the rows from the wrong sequence.
    NewRowCommitContext context{progress,     ids.occurrences, ids.transactions, ids.accounts, ids.phones,
                                ids.generations, *import_id,  header.running_rule_version, running,
                                committed_at, in.rules,        *statements};
    if (auto written = commit_transactions_import(scratch, context); !written) {
      return Failure(kind_of(written.error()));
    }
    // The repeats follow the new rows and go on with the same occurrence counter, so the two
    // groups do not share ids.
    auto repeated = commit_repeat_occurrences(scratch, workspace, progress, ids.occurrences,
                                              statements->occurrence_insert, *import_id);
    progress.report();
    // Progress is reported before this test, so the display is brought up to date even when the
    // writer failed.
    if (!repeated) return Failure(kind_of(repeated.error()));
  }
  // One check covers the rows of both writers, so it has to wait until the second is done. Refused
  // rows are reported as EngineConstraint, like a constraint met during an insert; a check that
  // could not run is PersistenceFailure.
  if (auto checked = database::check_marked_statement_rows(workspace, *import_id); !checked) {
    return Failure(checked.error().failure == database::StatementRowCheckFailure::Refused
                       ? CommitError::EngineConstraint
                       : CommitError::PersistenceFailure);
  }
  // This is the counterpart of leave_bulk_rows_to_the_fold. Without it, the rows kept out of the
  // change log would be missing from the digest of the write.
  if (!r5::fold_bulk_rows(workspace)) return Failure(CommitError::PersistenceFailure);

  // The transactions the import brings back are matched as the workspace
  // stands: a void left their results as they were when it hid them.
  {
    // It has to follow the row writers, since it is the occurrences just written that make a
    // hidden transaction active again.
    const ReactivationContext reactivation{in.rules, running, header.running_rule_version, committed_at,
                                           *import_id};
    if (auto rematched = rematch_reactivated_transactions(workspace, reactivation); !rematched) {
      return Failure(kind_of(rematched.error()));
    }
  }

  // 28-30: findings, acknowledgements, summaries.
  {
    auto insert = MultiRowInsert::prepare(workspace, kStatementFindingInsertSql);
    if (!insert) return Failure(CommitError::PersistenceFailure);
    if (auto copied = copy_statement_findings(scratch, workspace, *insert, ids.findings, *import_id); !copied) {
      return Failure(kind_of(copied.error()));
    }
  }
  {
    auto insert = workspace.prepare(
        "INSERT INTO import_warning_ack (import_id, warning_code, acknowledged_at) VALUES (?1, ?2, ?3);");
    if (!insert) return Failure(CommitError::PersistenceFailure);
    // These are the rows compared at step 18, each with its own acknowledgement time, so what is
    // stored is what was checked.
    for (const StagedAckRow& ack : *acks) {
      (void)insert->reset();
      if (!insert->bind_int64(1, *import_id) || !insert->bind_text(2, ack.code) ||
          !insert->bind_text(3, ack.acknowledged_at) || !insert->step()) {
        return Failure(CommitError::PersistenceFailure);
      }
    }
  }
  {
    auto insert = workspace.prepare(kTransactionSummaryInsertSql);
    if (!insert) return Failure(CommitError::PersistenceFailure);
    if (auto done = commit_transaction_summaries(scratch, workspace, *insert, *import_id); !done) {
      return Failure(kind_of(done.error()));
    }
  }
  {
    auto insert = workspace.prepare(kPhoneSummaryInsertSql);
    if (!insert) return Failure(CommitError::PersistenceFailure);
    if (auto done = commit_phone_summaries(scratch, *insert, *import_id); !done) return Failure(kind_of(done.error()));
  }

  // run_from_step_4 plans the progress with kStatementCommitSteps; a step_done call added or
  // removed in this body has to agree with that constant.
  progress.step_done();

  // 31: the self-check, before the import's own row.
  const std::uint8_t checked = commit_self_check(SelfCheckContext{in.rules, workspace, scratch, header, committed_at,
                                                                  *import_id, running, first_generation});
  // The byte is either kSelfCheckPassed or the number of a CommitError kind, so the cast holds
  // only while both sides keep the same numbering.
  if (checked != kSelfCheckPassed) return Failure(static_cast<CommitError>(checked));
  progress.step_done();

  // 32: the import record, last of the import's rows.
  {
    auto insert = workspace.prepare(
        "INSERT INTO committed_import (import_id, confirmation_token, source_id, source_kind, filename, started_at, "
        "previewed_at, committed_at, rule_version, sealed_revision, raw_title, xlsx_application, xlsx_created_raw, "
        "xlsx_modified_raw, records_read, new_transactions, new_contacts, duplicate_records, in_file_duplicates, "
        "empty_rows, empty_cards, ignored_trailing_header_cells, hidden_rows, hidden_columns) VALUES (?1, ?2, ?3, "
        "'TransactionsXlsx', ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, 0, ?16, ?17, ?18, 0, ?19, ?20, "
        "?21);");
    if (!insert) return Failure(CommitError::PersistenceFailure);
    // An absent value is stored as NULL, which keeps it distinct from a title or property that is
    // present but empty.
    const auto optional_text = [&](int index, const std::optional<std::string>& value) {
      return value ? insert->bind_text(index, *value) : insert->bind_null(index);
    };
    const staging::SealRecord& sealed = in.sealed;
    // The chain stops at the first binding that fails. The numbers count placeholders, not
    // columns, because the source kind and two zero counts are written into the statement:
    // records_read is the 15th column but ?14.
    const bool bound = insert->bind_int64(1, *import_id) && insert->bind_blob(2, in.token) &&
                       insert->bind_int64(3, source_id) && insert->bind_text(4, header.file_name) &&
                       insert->bind_text(5, sealed.times.started_at) && insert->bind_text(6, sealed.times.previewed_at) &&
                       insert->bind_text(7, committed_at) && insert->bind_text(8, header.running_rule_version) &&
                       insert->bind_int64(9, revision) && optional_text(10, header.title) &&
                       optional_text(11, header.xlsx_application) && optional_text(12, header.xlsx_created_raw) &&
                       optional_text(13, header.xlsx_modified_raw) && insert->bind_int64(14, header.records_read) &&
                       insert->bind_int64(15, header.txn_new) && insert->bind_int64(16, header.txn_duplicate) &&
                       insert->bind_int64(17, header.txn_infile) && insert->bind_int64(18, header.empty_rows) &&
                       insert->bind_int64(19, header.trailing_empty_header_cells) &&
                       insert->bind_int64(20, header.hidden_data_rows) && insert->bind_int64(21, header.hidden_columns);
    if (!bound) return Failure(CommitError::PersistenceFailure);
    if (auto done = run_changes(workspace, *insert); !done) return Failure(done.error());
  }

  // 33-35: the preview revision moves on, the references hold.
  std::int64_t revision_changes = 0;
  {
    // The condition repeats the comparison of step 8 at the moment of writing. With a revision of
    // 7 the row becomes 8 only if it still holds 7; otherwise the statement succeeds and changes
    // nothing.
    auto update = workspace.prepare(
        "UPDATE workspace_state SET preview_revision = preview_revision + 1 WHERE singleton = 1 AND preview_revision "
        "= ?1;");
    if (!update || !update->bind_int64(1, revision) || !update->step()) {
      return Failure(CommitError::PersistenceFailure);
    }
    // Read straight after the update, because the next write on this connection would replace the
    // number.
    revision_changes = workspace.changes();
  }
  // All rows that refer to the import now have their target, so the deferred references can be
  // checked. The check comes before the revision test, so a broken reference is reported ahead of
  // a stale revision.
  if (const std::uint8_t keys = check_foreign_keys(workspace); keys != kSelfCheckPassed) {
    return Failure(static_cast<CommitError>(keys));
  }
  if (revision_changes != 1) return Failure(CommitError::EngineStale);

  // 36: reused transactions whose cached match is not current.
  auto stale = reuses_stale_transaction(workspace, in.rules, running, *import_id);
  if (!stale) return Failure(stale.error());
  // One such transaction is enough: the classified fingerprint stands for the workspace as a
  // whole, so it is cleared and not corrected for single rows. A reused transaction whose match is
  // current leaves it alone.
  if (*stale) {
    auto clear = workspace.prepare("UPDATE workspace_state SET classified_fingerprint=NULL WHERE singleton=1;");
    if (!clear || !clear->step()) return Failure(CommitError::PersistenceFailure);
  }

  // 37: the outcome, read back.
  auto record = read_commit_record(workspace, *import_id);
  // The record is read within the same transaction, so it sees rows that are not committed yet.
  if (!record) return Failure(record.error());
  progress.step_done();
  EngineOutcome outcome;
  outcome.restoration = std::move(*record);
  outcome.committed_at = committed_at;
  outcome.import_id = *import_id;
  // These are the header counts that also went into the import row, so a replay of the token gives
  // the same figures.
  outcome.records_read = header.records_read;
  outcome.new_transactions = header.txn_new;
  outcome.duplicate_records = header.txn_duplicate;
  outcome.in_file_duplicates = header.txn_infile;
  outcome.empty_rows = header.empty_rows;
  outcome.newly_committed = true;
  return outcome;
}

// Holds the steps whose errors are mapped on the way out. The token is looked up before the
// staging store is touched, so a repeated confirm is answered even when the staged data is no
// longer available.
std::expected<EngineOutcome, CommitError> run_from_step_4(sqlite::Connection& workspace, EngineInputs& in) {
  // 4: a token already committed is answered from its row.
  auto existing = r5::find_committed_import_by_token(workspace, in.token);
  if (!existing) return Failure(CommitError::PersistenceFailure);
  // Two layers are told apart: the outer one failed to read, the inner one is empty when the token
  // has not been committed. A hit skips the seal and the workspace checks, which would fail anyway
  // once the first commit has moved the revision.
  if (*existing) {
    auto record = read_commit_record(workspace, (*existing)->import_id);
    if (!record) return Failure(record.error());
    return stored_outcome(**existing, std::move(*record));
  }

  // 5-7: the staged header and the seal.
  if (!in.store.available()) return Failure(CommitError::StagingUnavailable);
  sqlite::Connection& scratch = *in.store.connection();
  auto header = read_scratch_header(scratch);
  if (!header) return Failure(CommitError::StagingUnavailable);
  if (!header->commit_eligible) return Failure(CommitError::NotCommittable);
  if (check_header_consistency(*header) != HeaderVerdict::Ok) return Failure(CommitError::UnsupportedSnapshot);
  // The work is known from here: the bar of the save moves with it.
  CommitProgress progress{in.progress, 0, folding_change_log(workspace)};
  // A negative record count is raised to 0 before the cast, since -1 as an unsigned number would
  // plan more than 18 quintillion records.
  progress.plan(static_cast<std::uint64_t>(std::max<std::int64_t>(header->records_read, 0)),
                header->source_kind == 1 ? kContactCommitSteps : kStatementCommitSteps);
  // The steps after this compare the workspace with the seal and copy the staged rows, so it has
  // to be settled first that the store and the seal belong together.
  if (!verify_seal(in.store, in.sealed)) return Failure(CommitError::EngineSnapshotIntegrity);
  std::optional<AccountDecision> account;
  // Only a statement (kind 0) has an account decision, and it cannot be committed without the
  // context of the preview. Contacts (kind 1) leave `account` empty.
  if (header->source_kind == 0) {
    if (!in.statement) return Failure(CommitError::NotCommittable);
    auto decided = recheck_account_transition(workspace, scratch, *in.statement);
    if (!decided) return Failure(decided.error());
    account = std::move(*decided);
  }

  // 8-12: the workspace against the preview.
  const Sha256Digest running = in.rules.matching_fingerprint();
  // The fingerprint is computed once and handed to both the recheck and the chosen body, so all
  // stages work with the same value.
  auto revision = recheck_workspace(workspace, in, *header, running);
  if (!revision) return Failure(revision.error());
  progress.step_done();

  // 13: a contact import goes to its own body.
  if (header->source_kind == 1) return commit_contacts_import(workspace, in, *header, running, progress);
  // `account` is filled here because kind 1 has already returned and kind 0 went through the
  // branch above. A further source kind would need a branch of its own before this dereference.
  return commit_statement(workspace, in, *header, *account, running, *revision, progress);
}

}  // namespace

// Derives the account decision again from the staged numbers and the live head, and accepts it
// only if it equals the one in the context. The result, not the context, is what commit_statement
// writes from.
std::expected<AccountDecision, CommitError> recheck_account_transition(sqlite::Connection& workspace,
                                                                       sqlite::Connection& scratch,
                                                                       const StatementContext& context) {
  analysis::AnalysisContext never_cancelled({}, {});
  auto staged = analysis::list_staged_account_numbers(scratch, never_cancelled);
  if (!staged) return Failure(CommitError::StagingUnavailable);
  auto head = analysis::read_account_head(workspace, *staged);
  if (!head) {
    // The error holds either a refusal, which says something about the accounts, or another
    // failure. Only the refusals have kinds of their own; the rest is PersistenceFailure.
    if (const auto* refusal = std::get_if<analysis::AccountHeadRefusal>(&head.error())) {
      switch (*refusal) {
        case analysis::AccountHeadRefusal::SeveralAccountValues: return Failure(CommitError::AccountTransitionStale);
        case analysis::AccountHeadRefusal::NoHeadSeveralAccounts: return Failure(CommitError::AccountChoiceRequired);
        case analysis::AccountHeadRefusal::NoHeadOneAccount: return Failure(CommitError::PersistenceFailure);
      }
    }
    return Failure(CommitError::PersistenceFailure);
  }
  AccountDecision decision;
  decision.decision_class = static_cast<std::uint8_t>(head->kind);
  if (head->head) decision.head_activation_id = head->head->activation_id;
  // The number is kept only when the statement names exactly one account and the decision uses it.
  // Otherwise it stays empty, and the comparison below then expects an empty one in the context.
  if (decision.decision_class != kAccountNoNumber && staged->kind == analysis::StatementAccount::Kind::One) {
    decision.account_number = staged->value;
  }
  // Empty values take part in the comparison: two absent heads agree, an absent and a present one
  // do not. A preview made with activation 5 as head is stale once the head is 6.
  if (decision.decision_class != context.decision_class || decision.head_activation_id != context.head_activation_id ||
      decision.account_number != context.account_number) {
    return Failure(CommitError::AccountTransitionStale);
  }
  // Replacing the account needs an explicit acknowledgement, and it counts only for the same
  // account and the same head. A missing one is reported as required, one given for something else
  // as stale.
  if (decision.decision_class == kAccountReplacement) {
    if (!context.ack) return Failure(CommitError::AccountTransitionRequired);
    if (!decision.account_number || context.ack->account != *decision.account_number ||
        context.ack->activation_id != decision.head_activation_id) {
      return Failure(CommitError::AccountTransitionStale);
    }
  } else if (context.ack) {
    // An acknowledgement without a replacement was given for a different situation, so it is
    // refused and not ignored.
    return Failure(CommitError::AccountTransitionStale);
  }
  return decision;
}

std::expected<EngineOutcome, CommitError> commit_engine_run(sqlite::Connection& workspace, EngineInputs& inputs) {
  // 1-3: the identity of the attempt; these kinds leave as they are.
  if (inputs.token != inputs.sealed.confirmation_token) return Failure(CommitError::TokenMismatch);
  // The token and the digest are compared before the workspace is touched, so an attempt that does
  // not belong to this seal reads and writes nothing.
  if (inputs.final_digest != inputs.sealed.final_digest) return Failure(CommitError::DigestMismatch);
  // Many rows name the import before its committed_import row exists, and immediate foreign key
  // checks would refuse them. SQLite switches this setting off again at the end of each
  // transaction, so it has to be set within every commit's own transaction.
  if (!workspace.exec("PRAGMA defer_foreign_keys = ON;")) return Failure(CommitError::PersistenceFailure);
  // Every kind raised from step 4 on passes the engine's exit mapping.
  auto outcome = run_from_step_4(workspace, inputs);
  if (!outcome) return Failure(map_engine_error(outcome.error()));
  return outcome;
}

}  // namespace tovren::import_commit
