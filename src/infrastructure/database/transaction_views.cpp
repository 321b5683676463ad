// The settle of the committed views' derived state and its checks.
#include "infrastructure/database/transaction_views.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "base/decimal_text.h"

namespace tovren::database {
namespace {

// Whether the transaction ALIAS.transaction_id is active: it has an
// occurrence in a committed import that is not voided (the rows of
// active_business_transaction, probed through the transaction's own
// occurrences).
std::string active(std::string_view alias) {
  const std::string a(alias);
  return "EXISTS(SELECT 1 FROM transaction_occurrence " + a + "_o JOIN committed_import " + a + "_i ON " + a +
         "_i.import_id=" + a + "_o.import_id WHERE " + a + "_o.transaction_id=" + a +
         ".transaction_id AND NOT EXISTS(SELECT 1 FROM import_void " + a + "_v WHERE " + a + "_v.import_id=" + a +
         "_o.import_id))";
}

// Every statement of the settle starts from the marks and looks each marked
// transaction up (CROSS JOIN keeps the mark table the outer loop: without
// statistics the planner may otherwise walk every transaction, or every
// match result, and probe the marks), so that it costs in proportion to what
// the write marked, not to the workspace.
//
// The marks of the phone keys become marks of the transactions whose match
// result carries them.
constexpr std::string_view kKeysToTransactions =
    "INSERT OR IGNORE INTO view_pending_transaction(transaction_id) SELECT m.transaction_id FROM view_pending_key k "
    "CROSS JOIN match_result m ON m.normalized_key=k.normalized_key WHERE m.normalized_key IS NOT NULL;"
    "DELETE FROM view_pending_key;";

// A transaction that became active, or stopped being active, changes the
// predecessor of the next active transaction of its account's chain: that one
// is marked too. (A transaction whose activeness did not change leaves every
// other transaction's predecessor as it was.)
std::string successors_sql() {
  return "INSERT OR IGNORE INTO view_pending_transaction(transaction_id) SELECT next_id FROM (SELECT (SELECT "
         "s.transaction_id FROM business_transaction s INDEXED BY ix_tx_account_time WHERE s.account_id=b.account_id "
         "AND (s.interpreted_at,s.transaction_number)>(b.interpreted_at,b.transaction_number) AND " +
         active("s") +
         " ORDER BY s.interpreted_at,s.transaction_number LIMIT 1) AS next_id FROM view_pending_transaction p CROSS "
         "JOIN business_transaction b ON b.transaction_id=p.transaction_id WHERE EXISTS(SELECT 1 FROM "
         "transaction_view_state v WHERE v.transaction_id=p.transaction_id) IS NOT " +
         active("b") + ") WHERE next_id IS NOT NULL";
}

constexpr std::string_view kColumns =
    "transaction_id,account_id,transaction_type,direction,match_status,conflict_state,sale_ready,review_kind,"
    "is_current,is_break";

// The marked transactions' rows as the source view gives them, computed once.
constexpr std::string_view kRecomputedMarked =
    "recomputed AS MATERIALIZED (SELECT s.* FROM view_pending_transaction p CROSS JOIN transaction_view_source s ON "
    "s.transaction_id=p.transaction_id)";

// A marked transaction that is no longer active loses its row; one whose
// stored row differs from its recomputation has it rewritten (the counts
// follow through the update trigger); an active one without a row gets it.
// Each marked transaction's row is computed once. (Plain statements: an
// outer conflict clause would take the place of the count triggers' own.)
std::string rewrite_sql() {
  return "DELETE FROM transaction_view_state WHERE transaction_id IN (SELECT transaction_id FROM "
         "view_pending_transaction) AND NOT " +
         active("transaction_view_state") +
         ";"
         "WITH recomputed AS MATERIALIZED (SELECT s.* FROM view_pending_transaction p CROSS JOIN transaction_view_state v0 "
         "ON v0.transaction_id=p.transaction_id CROSS JOIN transaction_view_source s ON "
         "s.transaction_id=p.transaction_id) "
         "UPDATE transaction_view_state AS v SET account_id=r.account_id,transaction_type=r.transaction_type,"
         "direction=r.direction,match_status=r.match_status,conflict_state=r.conflict_state,sale_ready=r.sale_ready,"
         "review_kind=r.review_kind,is_current=r.is_current,is_break=r.is_break FROM recomputed r WHERE "
         "v.transaction_id=r.transaction_id AND NOT (v.account_id=r.account_id AND "
         "v.transaction_type=r.transaction_type AND v.direction=r.direction AND v.match_status=r.match_status AND "
         "v.conflict_state=r.conflict_state AND v.sale_ready=r.sale_ready AND v.review_kind=r.review_kind AND "
         "v.is_current=r.is_current AND v.is_break=r.is_break);"
         "INSERT INTO transaction_view_state SELECT s.* FROM view_pending_transaction p CROSS JOIN transaction_view_source s "
         "ON s.transaction_id=p.transaction_id WHERE NOT EXISTS(SELECT 1 FROM transaction_view_state v WHERE "
         "v.transaction_id=p.transaction_id);";
}

// True when a marked transaction's stored row differs from its recomputation
// (or one of the two is missing).
std::string marked_mismatch_sql() {
  return "WITH " + std::string(kRecomputedMarked) +
         ", stored AS MATERIALIZED (SELECT v.* FROM view_pending_transaction p CROSS JOIN transaction_view_state v ON "
         "v.transaction_id=p.transaction_id) SELECT EXISTS(SELECT * FROM recomputed EXCEPT SELECT * FROM stored) OR "
         "EXISTS(SELECT * FROM stored EXCEPT SELECT * FROM recomputed)";
}

std::expected<bool, TransactionViewsFailure> truth(sqlite::Connection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(TransactionViewsFailure::Statement);
  auto step = statement->step();
  if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Integer) {
    return std::unexpected(TransactionViewsFailure::Statement);
  }
  return statement->column_int64(0) != 0;
}

// The recomputation of the full check, in each account's chain order: the
// source view's columns with the balances the chain compares, next to the
// stored row (its columns NULL when it is missing). The predecessor's balance
// comes from the window of the account's active transactions.
std::string recomputation_sql(std::string_view range) {
  std::string sql =
      "SELECT b.transaction_id,b.account_id,b.transaction_type,b.direction,coalesce(m.status,''),"
      "coalesce(m.conflict_state,''),coalesce(m.status='Unmatched' OR (m.status='NotMatchable' AND m.reason IN "
      "('NoPhone','Invalid','UnsupportedFormat','Ambiguous')),0),coalesce((SELECT e.kind FROM "
      "instant_sale_review_event e INDEXED BY ix_review_event_txn WHERE e.transaction_id=b.transaction_id ORDER BY "
      "e.event_id DESC LIMIT 1),'NoReview'),(SELECT is_current FROM transaction_view_source x WHERE "
      "x.transaction_id=b.transaction_id),";
  if (range.empty()) {
    sql += "b.balance_before_minor IS NOT NULL AND coalesce(lag(b.balance_after_minor) OVER chain<>"
           "b.balance_before_minor,0),";
  } else {
    sql += "(SELECT is_break FROM transaction_view_source x WHERE x.transaction_id=b.transaction_id),";
  }
  // The whole pass walks each account's chain in order; a range reads its
  // rowids only.
  sql += "v.transaction_id,v.account_id,v.transaction_type,v.direction,v.match_status,v.conflict_state,v.sale_ready,"
         "v.review_kind,v.is_current,v.is_break FROM business_transaction b ";
  if (range.empty()) sql += "INDEXED BY ix_tx_account_time ";
  sql += "LEFT JOIN match_result m ON m.transaction_id=b.transaction_id LEFT JOIN transaction_view_state v ON "
         "v.transaction_id=b.transaction_id WHERE " +
         active("b");
  if (!range.empty()) sql += " AND " + std::string(range);
  if (range.empty()) {
    sql += " WINDOW chain AS (PARTITION BY b.account_id ORDER BY b.interpreted_at,b.transaction_number)";
  }
  return sql;
}

using Bucket = std::tuple<std::int64_t, std::string, std::string, std::string, std::string, std::int64_t, std::string,
                          std::int64_t, std::int64_t>;

// Streams the recomputation and compares each row with the stored one; with
// `counts` it also adds up the stored rows per bucket. Answers the number of
// rows compared.
std::expected<std::int64_t, TransactionViewsFailure> compare_rows(sqlite::Connection& connection,
                                                                  const std::string& sql,
                                                                  std::map<Bucket, std::int64_t>* counts) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(TransactionViewsFailure::Statement);
  std::int64_t rows = 0;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(TransactionViewsFailure::Statement);
    if (*step != sqlite::StepResult::Row) break;
    ++rows;
    for (int i = 0; i < 10; ++i) {
      const sqlite::ColumnType type = statement->column_type(i);
      if (type != statement->column_type(10 + i)) return std::unexpected(TransactionViewsFailure::Mismatch);
      if (type == sqlite::ColumnType::Integer) {
        if (statement->column_int64(i) != statement->column_int64(10 + i)) {
          return std::unexpected(TransactionViewsFailure::Mismatch);
        }
      } else if (type == sqlite::ColumnType::Text) {
        if (statement->column_text(i) != statement->column_text(10 + i)) {
          return std::unexpected(TransactionViewsFailure::Mismatch);
        }
      } else {
        return std::unexpected(TransactionViewsFailure::Mismatch);
      }
    }
    if (counts != nullptr) {
      const Bucket bucket{statement->column_int64(11), std::string(statement->column_text(12)),
                          std::string(statement->column_text(13)), std::string(statement->column_text(14)),
                          std::string(statement->column_text(15)), statement->column_int64(16),
                          std::string(statement->column_text(17)), statement->column_int64(18),
                          statement->column_int64(19)};
      ++(*counts)[bucket];
    }
  }
  return rows;
}

std::expected<std::int64_t, TransactionViewsFailure> count_of(sqlite::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(TransactionViewsFailure::Statement);
  auto step = statement->step();
  if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Integer) {
    return std::unexpected(TransactionViewsFailure::Statement);
  }
  return statement->column_int64(0);
}

std::expected<void, TransactionViewsFailure> check_marks_empty(sqlite::Connection& connection) {
  auto marked = truth(connection,
                      "SELECT EXISTS(SELECT 1 FROM view_pending_transaction) OR EXISTS(SELECT 1 FROM view_pending_key)");
  if (!marked) return std::unexpected(marked.error());
  if (*marked) return std::unexpected(TransactionViewsFailure::Mismatch);
  return {};
}

}  // namespace

std::expected<void, TransactionViewsFailure> settle_transaction_views(sqlite::Connection& connection) {
  // A workspace of an older schema (before its migrations ran) has no marks.
  auto present = truth(connection,
                       "SELECT EXISTS(SELECT 1 FROM main.sqlite_schema WHERE type='table' AND "
                       "name='view_pending_transaction')");
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  auto marked = truth(connection,
                      "SELECT EXISTS(SELECT 1 FROM view_pending_transaction) OR EXISTS(SELECT 1 FROM view_pending_key)");
  if (!marked) return std::unexpected(marked.error());
  if (!*marked) return {};
  static const std::string successors = successors_sql();
  static const std::string rewrite = rewrite_sql();
  static const std::string mismatch = marked_mismatch_sql();
  if (!connection.exec(kKeysToTransactions) || !connection.exec(successors) || !connection.exec(rewrite)) {
    return std::unexpected(TransactionViewsFailure::Statement);
  }
  auto differs = truth(connection, mismatch);
  if (!differs) return std::unexpected(differs.error());
  if (*differs) return std::unexpected(TransactionViewsFailure::Mismatch);
  if (!connection.exec("DELETE FROM view_pending_transaction;")) {
    return std::unexpected(TransactionViewsFailure::Statement);
  }
  return {};
}

std::expected<void, TransactionViewsFailure> check_transaction_views(sqlite::Connection& connection) {
  if (auto empty = check_marks_empty(connection); !empty) return empty;
  std::map<Bucket, std::int64_t> counts;
  auto compared = compare_rows(connection, recomputation_sql({}), &counts);
  if (!compared) return std::unexpected(compared.error());
  auto stored = count_of(connection, "SELECT count(*) FROM transaction_view_state");
  if (!stored) return std::unexpected(stored.error());
  if (*stored != *compared) return std::unexpected(TransactionViewsFailure::Mismatch);
  auto statement = connection.prepare(
      "SELECT account_id,transaction_type,direction,match_status,conflict_state,sale_ready,review_kind,is_current,"
      "is_break,transactions FROM account_view_count");
  if (!statement) return std::unexpected(TransactionViewsFailure::Statement);
  std::size_t buckets = 0;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(TransactionViewsFailure::Statement);
    if (*step != sqlite::StepResult::Row) break;
    ++buckets;
    const Bucket bucket{statement->column_int64(0), std::string(statement->column_text(1)),
                        std::string(statement->column_text(2)), std::string(statement->column_text(3)),
                        std::string(statement->column_text(4)), statement->column_int64(5),
                        std::string(statement->column_text(6)), statement->column_int64(7),
                        statement->column_int64(8)};
    const auto found = counts.find(bucket);
    if (found == counts.end() || found->second != statement->column_int64(9)) {
      return std::unexpected(TransactionViewsFailure::Mismatch);
    }
  }
  if (buckets != counts.size()) return std::unexpected(TransactionViewsFailure::Mismatch);
  return {};
}

std::expected<void, TransactionViewsFailure> check_transaction_view_rows(sqlite::Connection& connection,
                                                                         std::int64_t first, std::int64_t last) {
  const std::string range =
      "b.transaction_id BETWEEN " + integer_text(first) + " AND " + integer_text(last);
  auto compared = compare_rows(connection, recomputation_sql(range), nullptr);
  if (!compared) return std::unexpected(compared.error());
  auto stored = count_of(connection, "SELECT count(*) FROM transaction_view_state WHERE transaction_id BETWEEN " +
                                         integer_text(first) + " AND " + integer_text(last));
  if (!stored) return std::unexpected(stored.error());
  if (*stored != *compared) return std::unexpected(TransactionViewsFailure::Mismatch);
  return {};
}

std::expected<void, TransactionViewsFailure> check_transaction_view_counts(sqlite::Connection& connection) {
  if (auto empty = check_marks_empty(connection); !empty) return empty;
  // Both sides hold one row per bucket (the grouping, the table's unique
  // key), so two empty differences prove them equal.
  constexpr std::string_view kBuckets =
      "account_id,transaction_type,direction,match_status,conflict_state,sale_ready,review_kind,is_current,is_break";
  const std::string grouped = "SELECT " + std::string(kBuckets) + ",count(*) FROM transaction_view_state GROUP BY " +
                              std::string(kBuckets);
  const std::string stored = "SELECT " + std::string(kBuckets) + ",transactions FROM account_view_count";
  auto differs = truth(connection, "SELECT EXISTS(" + grouped + " EXCEPT " + stored + ") OR EXISTS(" + stored +
                                       " EXCEPT " + grouped + ")");
  if (!differs) return std::unexpected(differs.error());
  if (*differs) return std::unexpected(TransactionViewsFailure::Mismatch);
  return {};
}

std::expected<void, TransactionViewsFailure> check_import_view_accounts(sqlite::Connection& connection) {
  // Both sides hold one row per import and account (the grouping, the
  // table's key), so two empty differences prove them equal.
  constexpr std::string_view kGrouped =
      "SELECT o.import_id,v.account_id,count(*) FROM transaction_occurrence o JOIN transaction_view_state v ON "
      "v.transaction_id=o.transaction_id WHERE o.classification<>'EmptyRow' GROUP BY o.import_id,v.account_id";
  constexpr std::string_view kStored = "SELECT import_id,account_id,occurrences FROM import_view_account";
  auto differs = truth(connection, "WITH grouped AS MATERIALIZED (" + std::string(kGrouped) +
                                       ") SELECT EXISTS(SELECT * FROM grouped EXCEPT " + std::string(kStored) +
                                       ") OR EXISTS(" + std::string(kStored) + " EXCEPT SELECT * FROM grouped)");
  if (!differs) return std::unexpected(differs.error());
  if (*differs) return std::unexpected(TransactionViewsFailure::Mismatch);
  return {};
}

}  // namespace tovren::database
