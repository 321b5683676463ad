// The writers of a statement import: the new transactions with their
// occurrences, phones, first key generations and match results; the
// occurrences of repeated and empty rows; the findings; the transaction and
// phone summaries. Each copies what was sealed, turning codes into the
// workspace's texts, and takes its identifiers from the commit's counters.
//
// Contract: run on the attempt's host thread inside the commit's write
// transaction (foreign keys deferred), with statements the driver prepared
// once on the workspace connection; one staged row is held at a time; the
// first failure ends a pass and the write transaction rolls everything back.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "application/import/commit/multi_row_insert.h"
#include "application/import/commit/commit_reads.h"
#include "application/import/commit/staged_rows.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/rule_set.h"

namespace tovren::import_commit {

// The ten workspace statements of the row passes, prepared in this order.
// The inserts of the seven tables a pass fills row by row are batched; they
// are flushed in this order (each table's triggers read the ones before;
// those of the key generations and pointers read no other table) whenever a
// pass ends, fails or reaches a full batch of transactions.
struct StatementRowStatements {
  sqlite::Statement account_lookup;
  sqlite::Statement account_insert;
  MultiRowInsert transaction_insert;
  MultiRowInsert occurrence_insert;
  MultiRowInsert phone_entry_insert;
  MultiRowInsert phone_evaluation_insert;
  sqlite::Statement generation_lookup;
  MultiRowInsert generation_insert;
  MultiRowInsert current_insert;
  MultiRowInsert match_result_insert;
  // The keys whose first generation is gathered and not yet written, with
  // that generation: a later row of the same key takes it from here, as the
  // lookup would find it once written.
  std::unordered_map<std::string, std::int64_t> gathered_generations;

  // Writes every gathered row, table by table in the order above.
  RowResult<> flush();
};
// Fails when any of them cannot be prepared (the ones prepared are released).
RowResult<StatementRowStatements> prepare_statement_row_statements(sqlite::Connection& workspace);

// The counters and texts of the new-row pass.
struct NewRowCommitContext {
  CommitProgress& progress;
  IdCounter& occurrences;
  IdCounter& transactions;
  IdCounter& accounts;
  IdCounter& phones;
  IdCounter& generations;
  std::int64_t import_id = 0;
  std::string rule_version;     // the import's rule version
  Sha256Digest fingerprint{};   // the running matching fingerprint
  std::string committed_at;     // 29 characters
  const domain::RuleSet& rules;
  StatementRowStatements& statements;
};

// Every staged New row: its account when new, business transaction, New
// occurrence, one phone entry and evaluation per non-empty phone cell (O, P,
// Z, AE), the first generation of a new valid column-O key, and the match
// result. Other rows only advance the progress counter.
RowResult<> commit_transactions_import(sqlite::Connection& scratch, NewRowCommitContext& context);

// Every Duplicate and InFileDuplicate row as an occurrence of the transaction
// that carries its number, every empty row as an EmptyRow occurrence; a
// Collision or Invalid row is inconsistent.
RowResult<> commit_repeat_occurrences(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                      CommitProgress& progress, IdCounter& occurrences,
                                      MultiRowInsert& occurrence_insert, std::int64_t import_id);

inline constexpr std::string_view kStatementFindingInsertSql =
    "INSERT INTO import_finding (finding_id, import_id, transaction_occurrence_id, "
    "related_transaction_occurrence_id, card_id, property_id, related_transaction_id, related_contact_id, "
    "account_id, field_ordinal, code, reason_code, severity, item_count, expected_minor, actual_minor) VALUES (?1, "
    "?2, ?3, ?4, NULL, NULL, ?5, NULL, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13);";

// The staged findings in canonical order, each located on this import's
// occurrences and accounts (a missing one is stored as NULL). A finding
// counter at its end is Inconsistent.
RowResult<> copy_statement_findings(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                    MultiRowInsert& finding_insert, IdCounter& findings, std::int64_t import_id);

inline constexpr std::string_view kTransactionSummaryInsertSql =
    "INSERT INTO import_transaction_summary (import_id, account_id, classification, transaction_type, direction, "
    "status, conflict_state, record_count, earliest_at, latest_at, amount_sum_minor, total_sum_minor, fee_sum_minor, "
    "total_present_count, fee_present_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
    "?15);";
inline constexpr std::string_view kPhoneSummaryInsertSql =
    "INSERT INTO import_phone_summary (import_id, owner_kind, state, reason, entry_count) VALUES (?1, ?2, ?3, ?4, "
    "?5);";

// The sealed transaction summaries, each tied to the workspace account of
// its account text (a missing account is Inconsistent).
RowResult<> commit_transaction_summaries(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                         sqlite::Statement& insert, std::int64_t import_id);
// The sealed phone summaries of a statement import (owner kinds 0 and 1).
RowResult<> commit_phone_summaries(sqlite::Connection& scratch, sqlite::Statement& insert, std::int64_t import_id);
// The same for a contact import, which admits only owner kind 0.
RowResult<> commit_contact_phone_summaries(sqlite::Connection& scratch, sqlite::Statement& insert,
                                           std::int64_t import_id);

}  // namespace tovren::import_commit
