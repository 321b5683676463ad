// The import void's preview, token and write body.
#include "infrastructure/committed/import_void.h"

#include <limits>
#include <utility>

#include "base/framing.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "infrastructure/committed/results_conditions.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {
namespace {

// Reads committed_import, not active_import, so an import that is already voided is still found
// here and goes on to get ALREADY_VOIDED instead of IMPORT_NOT_FOUND. The preview reads the four
// columns by position, so their order must stay.
constexpr std::string_view kImportSql_void =
    "SELECT filename,committed_at,source_kind,confirmation_token FROM committed_import WHERE import_id=?1";
constexpr std::string_view kVoidedSql_void = "SELECT EXISTS(SELECT 1 FROM import_void WHERE import_id=?1)";
// An aggregate without GROUP BY yields exactly one row even over no input, with both columns NULL,
// so an import without transactions gives an absent span, not a missing row. The inner join drops
// occurrences whose transaction_id is NULL.
constexpr std::string_view kTimeSpanSql_void =
    "SELECT min(b.interpreted_at),max(b.interpreted_at) FROM transaction_occurrence o JOIN business_transaction b "
    "USING(transaction_id) WHERE o.import_id=?1";
// Whether the transaction TRANSACTION_ID (an SQL expression) has an
// occurrence in an active import other than ?1: one probe of its own
// occurrences, each checked against its import and the voids by key. Through
// the active occurrence view, SQLite probes every active import for each
// transaction instead, so the preview grew with the workspace's imports.
#define TOVREN_SHARED_ELSEWHERE_SQL(TRANSACTION_ID)                                                    \
  "EXISTS(SELECT 1 FROM transaction_occurrence so INDEXED BY occurrence_active_membership JOIN "       \
  "committed_import si ON si.import_id=so.import_id WHERE so.transaction_id=" TRANSACTION_ID           \
  " AND so.import_id<>?1 AND NOT EXISTS(SELECT 1 FROM import_void sv WHERE sv.import_id=so.import_id))"

// The members (the import's distinct transactions) and the hidden ones (those
// no other active import holds).
constexpr std::string_view kSetsSql_void =
    "WITH members AS (SELECT DISTINCT transaction_id FROM transaction_occurrence WHERE import_id=?1 AND "
    "transaction_id IS NOT NULL), hidden AS (SELECT transaction_id FROM members m WHERE NOT "
    TOVREN_SHARED_ELSEWHERE_SQL("m.transaction_id") ") ";
// The hidden set walked once: its count, and the members less it.
constexpr std::string_view kHiddenCountsSql_void = " SELECT count(*),(SELECT count(*) FROM members)-count(*) FROM hidden";
// The notes of hidden transactions: each note of a member, its transaction
// checked only then (the hidden set is not built for a member without one).
constexpr std::string_view kNotesSql_void =
    " SELECT count(*) FROM members m JOIN annotation a ON a.transaction_id=m.transaction_id WHERE NOT "
    TOVREN_SHARED_ELSEWHERE_SQL("a.transaction_id");
// The decisions the void hides: those of keys left without an active match;
// the decision in force on such a key stays listed (listed_decisions.h).
constexpr std::string_view kResolutionsSql_void =
    " SELECT count(*) FROM resolution_decision d WHERE EXISTS(SELECT 1 FROM match_result m WHERE m.transaction_id "
    "IN hidden AND m.normalized_key=d.normalized_key) AND NOT EXISTS(SELECT 1 FROM match_result m JOIN "
    "business_transaction b USING(transaction_id) WHERE m.normalized_key=d.normalized_key AND "
    "b.transaction_id NOT IN hidden AND " TOVREN_ACTIVE_TRANSACTION_SQL("b.transaction_id")
    ") AND NOT EXISTS(SELECT 1 FROM resolution_current c WHERE c.decision_id=d.decision_id)";
// The other active imports holding any of the import's transactions, found
// through those transactions' own occurrences.
constexpr std::string_view kSharingSql_void =
    "SELECT i.import_id,i.filename FROM committed_import i WHERE i.import_id<>?1 AND NOT EXISTS(SELECT 1 FROM "
    "import_void v WHERE v.import_id=i.import_id) AND i.import_id IN (SELECT o.import_id FROM transaction_occurrence "
    "o INDEXED BY occurrence_active_membership WHERE o.transaction_id IN (SELECT transaction_id FROM "
    "transaction_occurrence WHERE import_id=?1)) ORDER BY i.import_id DESC";
// Compares the import with the highest statement import id still active. If active statements are
// 4 and 9, import 9 gives 1 and import 4 gives 0. With none active, max is NULL and so is the
// comparison.
constexpr std::string_view kLatestStatementSql_void =
    "SELECT ?1=(SELECT max(import_id) FROM active_import WHERE source_kind='TransactionsXlsx')";
constexpr std::string_view kSequenceSql_void = "SELECT seq FROM tovren_txn WHERE id=1";
// Names no columns, so the six values must match the table's column count and order; a column
// added to import_void makes this statement fail to prepare.
constexpr std::string_view kInsertVoidSql_void = "INSERT INTO import_void VALUES(?1,?2,?3,?4,?5,?6)";
constexpr std::string_view kRevisionStepSql_void =
    "UPDATE workspace_state SET preview_revision=preview_revision+1 WHERE singleton=1";

// Every integer goes in as 64 bits, so neighbouring numbers cannot run together: 1 then 23 hashes
// differently from 12 then 3. The cast wraps modulo 2^64, so negative values stay distinct too.
void feed_integer_void(Sha256& hash, std::int64_t value) {
  hash.update(be_u64(static_cast<std::uint64_t>(value)));
}

// The length goes before the bytes so that the boundary between texts is part of the hash: "ab"
// then "c" differs from "a" then "bc".
void feed_bytes_void(Sha256& hash, std::string_view bytes) {
  feed_integer_void(hash, static_cast<std::int64_t>(bytes.size()));
  hash.update(bytes);
}

// The tag byte keeps an absent text apart from an empty one: absent feeds a single 0, empty feeds
// a 1 followed by a zero length.
void feed_optional_void(Sha256& hash, const std::optional<std::string>& text) {
  const std::uint8_t tag = text ? 1 : 0;
  hash.update(std::span<const std::uint8_t>(&tag, 1));
  if (text) feed_bytes_void(hash, *text);
}

// The statement's first row; PERSISTENCE_UNAVAILABLE without one.
std::expected<sqlite::Statement, domain::ViewError> first_row_void(sqlite::Connection& connection, std::string_view sql,
                                                              const SqlParams& params) {
  // Meant for queries that must yield a row, such as aggregates and selects without FROM, which is
  // why no row counts as a database failure. The statement is handed back still standing on that
  // row, so the caller reads its columns without stepping again.
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  if (!step || *step != sqlite::StepResult::Row) return unavailable();
  return std::move(*statement);
}

// NULL is a legitimate value here and becomes an absent text; any other non-text type is refused,
// not converted.
std::expected<std::optional<std::string>, domain::ViewError> optional_text_void(const sqlite::Statement& row, int column) {
  switch (row.column_type(column)) {
    case sqlite::ColumnType::Null: return std::optional<std::string>();
    case sqlite::ColumnType::Text: return std::optional<std::string>(std::string(row.column_text(column)));
    default: return unavailable();
  }
}

}  // namespace

// Digests what the preview reports together with the write sequence and the import's stored
// confirmation token. The preview and the later write must feed the same values in the same order
// to get the same hex text, so reordering, adding or dropping a field invalidates every token
// already handed out.
std::string import_void_token(const ImportVoidPreview& preview, const ImportVoidTokenInput& input) {
  Sha256 hash;
  hash.update(kImportVoidTokenLabel);
  feed_integer_void(hash, preview.import_id);
  feed_integer_void(hash, input.write_sequence);
  hash.update(input.confirmation_token);
  for (const std::int64_t count : {preview.transactions_hidden, preview.transactions_kept_shared, preview.notes_hidden,
                                   preview.resolutions_hidden, preview.kept_shared_by_more}) {
    feed_integer_void(hash, count);
  }
  // The list is hashed in the order it was filled, by descending import id, so the ORDER BY of the
  // sharing query is part of what keeps the token reproducible.
  for (const KeptSharedImport& shared : preview.kept_shared_by) {
    feed_integer_void(hash, shared.import_id);
    feed_bytes_void(hash, shared.file_name);
  }
  feed_optional_void(hash, preview.earliest_at);
  feed_optional_void(hash, preview.latest_at);
  const std::uint8_t latest = preview.is_latest_statement ? 1 : 0;
  hash.update(std::span<const std::uint8_t>(&latest, 1));
  return hex_lower(hash.finish());
}

// Only reads; the write body calls it again to recompute the token. The refusals come before the
// counting queries, in the order not found, not voidable, already voided, so a contacts import
// gets IMPORT_NOT_VOIDABLE whether voided or not. `inside_write` affects only the sequence fed to
// the token.
std::expected<ImportVoidPreview, domain::ViewError> build_import_void_preview(sqlite::Connection& connection,
                                                                             std::int64_t import_id,
                                                                             bool inside_write) {
  const SqlParams id{SqlValue(import_id)};
  ImportVoidPreview preview;
  preview.import_id = import_id;
  ImportVoidTokenInput token_input;
  // 1. The import.
  {
    auto statement = prepare_bound(connection, kImportSql_void, id);
    if (!statement) return std::unexpected(statement.error());
    auto step = statement->step();
    if (!step) return unavailable();
    // A failed step and a finished one are kept apart: only a query that ran and found nothing
    // means the import does not exist.
    if (*step != sqlite::StepResult::Row) return fail_with("IMPORT_NOT_FOUND");
    using sqlite::ColumnType;
    if (statement->column_type(0) != ColumnType::Text || statement->column_type(1) != ColumnType::Text ||
        statement->column_type(2) != ColumnType::Text || statement->column_type(3) != ColumnType::Blob) {
      return unavailable();
    }
    preview.file_name = std::string(statement->column_text(0));
    preview.committed_at = std::string(statement->column_text(1));
    // 2.
    if (statement->column_text(2) != "TransactionsXlsx") return fail_with("IMPORT_NOT_VOIDABLE");
    // The blob is copied because SQLite's column memory does not outlive the statement, which ends
    // with this block.
    const auto token = statement->column_blob(3);
    token_input.confirmation_token.assign(token.begin(), token.end());
  }
  // 3.
  {
    auto statement = prepare_bound(connection, kVoidedSql_void, id);
    if (!statement) return std::unexpected(statement.error());
    auto voided = step_truth(*statement);
    if (!voided) return std::unexpected(voided.error());
    if (*voided) return fail_with("ALREADY_VOIDED");
  }
  // 4.
  {
    auto row = first_row_void(connection, kTimeSpanSql_void, id);
    if (!row) return std::unexpected(row.error());
    auto earliest = optional_text_void(*row, 0);
    auto latest = optional_text_void(*row, 1);
    if (!earliest || !latest) return unavailable();
    preview.earliest_at = std::move(*earliest);
    preview.latest_at = std::move(*latest);
  }
  // 5.
  {
    // One row carries both counts. With 10 distinct transactions of which 3 also occur in another
    // active import, hidden is 7 and kept is 10-7=3.
    auto row = first_row_void(connection, std::string(kSetsSql_void) + std::string(kHiddenCountsSql_void), id);
    if (!row) return std::unexpected(row.error());
    auto hidden = read_count_column(*row, 0);
    auto kept = read_count_column(*row, 1);
    if (!hidden || !kept) return unavailable();
    preview.transactions_hidden = *hidden;
    preview.transactions_kept_shared = *kept;
  }
  auto notes = run_count_query(connection, std::string(kSetsSql_void) + std::string(kNotesSql_void), id);
  if (!notes) return std::unexpected(notes.error());
  auto resolutions = run_count_query(connection, std::string(kSetsSql_void) + std::string(kResolutionsSql_void), id);
  if (!resolutions) return std::unexpected(resolutions.error());
  // The count query's result is signed and is also used for the sequence below, so the sign is
  // checked here, where a negative number cannot be a count.
  if (*notes < 0 || *resolutions < 0) return unavailable();
  preview.notes_hidden = *notes;
  preview.resolutions_hidden = *resolutions;
  // 6. Five listed, the rest counted. With every member hidden no other
  // active import holds one: there is none to list.
  if (preview.transactions_kept_shared > 0) {
    auto statement = prepare_bound(connection, kSharingSql_void, id);
    if (!statement) return std::unexpected(statement.error());
    while (true) {
      auto step = statement->step();
      if (!step) return unavailable();
      if (*step != sqlite::StepResult::Row) break;
      // Once the list is full the loop keeps stepping only to count: with 8 sharing imports, five
      // are listed and kept_shared_by_more ends at 3. Both parts feed the token.
      if (preview.kept_shared_by.size() == kMaxKeptSharedListed) {
        ++preview.kept_shared_by_more;
        continue;
      }
      if (statement->column_type(0) != sqlite::ColumnType::Integer ||
          statement->column_type(1) != sqlite::ColumnType::Text) {
        return unavailable();
      }
      preview.kept_shared_by.push_back({statement->column_int64(0), std::string(statement->column_text(1))});
    }
  }
  // 7. NULL (no statement import left active) is false.
  {
    auto row = first_row_void(connection, kLatestStatementSql_void, id);
    if (!row) return std::unexpected(row.error());
    if (row->column_type(0) == sqlite::ColumnType::Integer) {
      preview.is_latest_statement = row->column_int64(0) != 0;
    } else if (row->column_type(0) != sqlite::ColumnType::Null) {
      return unavailable();
    }
  }
  // 8.
  auto sequence = run_count_query(connection, kSequenceSql_void, {});
  if (!sequence) return std::unexpected(sequence.error());
  token_input.write_sequence = *sequence;
  // Inside the write the sequence is taken to stand one higher than at the preview. A preview that
  // read 41 matches a write that reads 42, since 42-1=41; had another write come between, it would
  // read 43, give 42 and the token would differ.
  if (inside_write) {
    // Subtracting one from the smallest 64-bit value would be signed overflow, which is undefined
    // in C++.
    if (*sequence == std::numeric_limits<std::int64_t>::min()) return unavailable();
    token_input.write_sequence = *sequence - 1;
  }
  // 9.
  preview.preview_token = import_void_token(preview, token_input);
  return preview;
}

std::expected<ImportVoidOutcome, domain::ViewError> write_import_void(sqlite::Connection& connection,
                                                                     std::int64_t import_id, std::string_view token,
                                                                     const VoidClock& clock) {
  // Rebuilds the preview from the current state instead of trusting the caller's numbers, so the
  // refusals apply again: a second void of the same import ends in ALREADY_VOIDED before its token
  // is compared.
  auto preview = build_import_void_preview(connection, import_id, true);
  if (!preview) return std::unexpected(preview.error());
  // Compared before anything is written, so a stale token leaves the database untouched. The
  // counts stored below are therefore the ones the token stands for.
  if (token != preview->preview_token) return fail_with("PREVIEW_STALE");
  // An empty clock and a clock that returns no time are both treated as failure, so no void is
  // stored without its time.
  const std::optional<std::string> voided_at = clock ? clock() : std::nullopt;
  if (!voided_at) return unavailable();
  // In the order of ?1 to ?6 in the insert.
  SqlParams values{SqlValue(import_id),
                   sql_text(*voided_at),
                   SqlValue(preview->transactions_hidden),
                   SqlValue(preview->transactions_kept_shared),
                   SqlValue(preview->notes_hidden),
                   SqlValue(preview->resolutions_hidden)};
  // The insert runs first, then the revision step. If the second fails, the error is returned with
  // the void row already inserted and nothing here undoes it, so the caller's transaction has to
  // roll back on any error.
  for (const std::string_view sql : {kInsertVoidSql_void, kRevisionStepSql_void}) {
    // The comparison is by text and picks the parameters: the update has no placeholders and gets
    // an empty list.
    auto statement = prepare_bound(connection, sql, sql == kInsertVoidSql_void ? values : SqlParams{});
    if (!statement) return std::unexpected(statement.error());
    auto step = statement->step();
    if (!step || *step != sqlite::StepResult::Done) return unavailable();
  }
  return ImportVoidOutcome{import_id, *voided_at, preview->transactions_hidden};
}

}  // namespace tovren::committed
