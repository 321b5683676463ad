// The committed snapshot's small operations: the export binding, the
// statement imports, the scope of an import export, the preview revision,
// the filter check and the snapshot's identity.
#include "infrastructure/committed/browse.h"

#include <algorithm>

#include "base/hex.h"
#include "domain/matching_type_predicate.h"
#include "infrastructure/committed/snapshot_freshness.h"
#include "infrastructure/committed/workspace_binding.h"
#include "infrastructure/committed/workspace_freshness.h"

namespace tovren::committed {
namespace {

// Also the largest value up to which a double holds every whole number exactly. import_scope
// refuses a count above it.
constexpr std::int64_t kMaxJsonInteger = 9'007'199'254'740'991;  // 2^53 - 1

// The statement must select the import id, the file name and the commit time in that order. The
// outer error is a database failure or a badly typed column; an empty optional is the ordinary
// answer that no import matched. Only the first row is read.
std::expected<std::optional<StatementImport>, ViewError> read_statement_import(sqlite::Connection& connection,
                                                                               std::string_view sql,
                                                                               const SqlParams& params) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  if (!step) return unavailable();
  if (*step != sqlite::StepResult::Row) return std::optional<StatementImport>();
  // SQLite's column readers convert silently, a NULL to 0 or to empty text, so the stored types
  // are checked before a value is taken.
  if (statement->column_type(0) != sqlite::ColumnType::Integer ||
      statement->column_type(1) != sqlite::ColumnType::Text || statement->column_type(2) != sqlite::ColumnType::Text) {
    return unavailable();
  }
  return std::optional<StatementImport>(StatementImport{statement->column_int64(0),
                                                        std::string(statement->column_text(1)),
                                                        std::string(statement->column_text(2))});
}

// One EXISTS statement with ?1 bound to an id.
std::expected<bool, ViewError> exists_with_id(sqlite::Connection& connection, std::string_view sql, std::int64_t id) {
  // EXISTS yields one row of 0 or 1 even when nothing matches, so an unknown id is false and not
  // an error.
  auto statement = prepare_bound(connection, sql, SqlParams{id});
  if (!statement) return std::unexpected(statement.error());
  return step_truth(*statement);
}

}  // namespace

// The constructor compares this text with match_freshness_predicate() to decide whether the stored
// freshness may be used, so equal rules must give the same text, byte for byte.
std::string rule_freshness_predicate(const domain::RuleSet& rules) {
  return domain::matching_type_predicate(match_freshness_predicate(), rules);
}

CommittedSnapshot::CommittedSnapshot(database::ReadSnapshot& read, const Sha256Digest& matching_fingerprint,
                                     bool matching_current, std::string freshness_predicate)
    : freshness_predicate_(std::move(freshness_predicate)),
      read_(read),
      matching_fingerprint_(matching_fingerprint),
      matching_current_(matching_current) {
  // The stored freshness is that of the built-in predicate; a snapshot of
  // another rule set's predicate reads the stored rows only when no row is
  // current anyway.
  reads_view_state_ = !matching_current_ || freshness_predicate_ == match_freshness_predicate();
  // Stored rows answer freshness directly, so settle_freshness must not build a table for this
  // snapshot.
  if (reads_view_state_) settling_ = false;
}

// Every form names ?1, so callers bind the matching fingerprint there whichever form they get and
// number their own parameters from ?2. Without current matching, 0 * length(?1) makes is_current 0
// for every row while still using the parameter.
std::string CommittedSnapshot::fresh_table() const {
  if (reads_view_state_) {
    return matching_current_
               ? "WITH fresh AS (SELECT transaction_id, is_current FROM transaction_view_state WHERE ?1 IS NOT NULL)"
               : "WITH fresh AS (SELECT transaction_id, 0 * length(?1) AS is_current FROM transaction_view_state)";
  }
  // This form computes freshness row by row from the base and keeps active transactions itself.
  // The alias fb has to stay, because the active condition names it.
  return "WITH fresh AS (SELECT transaction_id, " +
         (matching_current_ ? freshness_predicate_ : std::string("0 * length(?1)")) +
         " AS is_current FROM match_freshness_base fb WHERE " TOVREN_ACTIVE_TRANSACTION_SQL("fb.transaction_id") ")";
}

namespace {

// The accounts of a filter, sorted without repeats; none for every account,
// which an empty list stands for too (the conditions add nothing for it).
std::optional<std::vector<std::int64_t>> account_scope(const std::optional<std::vector<std::int64_t>>& accounts) {
  // Settling and settled_for both treat an empty list as every account; the two must agree, or a
  // table would be taken to cover the wrong scope.
  if (!accounts || accounts->empty()) return std::nullopt;
  std::vector<std::int64_t> ids = *accounts;
  // settled_for searches this list with binary_search, which needs it sorted. Dropping repeats
  // also saves parameters: 7, 3, 7 becomes 3, 7.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

// The settled scope has two levels: no outer value means no table was installed, and an outer
// value with nothing inside means the table covers every account. A table for accounts 3 and 7
// serves a filter on 7, but not one on 7 and 9, nor one without accounts.
bool CommittedSnapshot::settled_for(const std::optional<std::vector<std::int64_t>>& accounts) const {
  if (!settled_accounts_) return false;
  const std::optional<std::vector<std::int64_t>>& covered = *settled_accounts_;
  if (!covered) return true;
  if (!accounts || accounts->empty()) return false;
  return std::all_of(accounts->begin(), accounts->end(),
                     [&](std::int64_t id) { return std::binary_search(covered->begin(), covered->end(), id); });
}

// False is not an error: it tells the caller to read freshness through fresh_table() instead,
// which gives the same facts per statement. At most one table is installed, and after one failure
// no further attempt is made.
bool CommittedSnapshot::settle_freshness(const std::optional<std::vector<std::int64_t>>& accounts) {
  if (settled_for(accounts)) return true;
  // One table per snapshot: a later scope outside it reads per statement.
  if (!settling_ || settled_accounts_ || settle_failed_) return false;
  std::optional<std::vector<std::int64_t>> scope = account_scope(accounts);
  // The fingerprint goes in first so that it is ?1, as fresh_table() expects; the account ids
  // follow it.
  SqlParams params{sql_blob(matching_fingerprint_)};
  std::string sql = fresh_table();
  if (scope) {
    // The freshness joins visit the transactions in the order they are
    // stored, each transaction's account read from the row just visited: a
    // list of the accounts' transaction ids would first be built from the
    // account's time index (in time order, so its every insert lands at
    // random) and then probed for every row.
    sql += " SELECT transaction_id, is_current FROM fresh WHERE (SELECT sb.account_id FROM business_transaction sb "
           "WHERE sb.transaction_id=fresh.transaction_id) IN (";
    // Each id is bound as a parameter, and the scope is never empty here, so the IN list has at
    // least one entry.
    for (std::size_t i = 0; i < scope->size(); ++i) {
      if (i > 0) sql += ',';
      sql += push_param(params, (*scope)[i]);
    }
    sql += ")";
  } else {
    sql += " SELECT transaction_id, is_current FROM fresh";
  }
  // An error and an absent table are treated alike: both mark settling as failed, so later calls
  // do not repeat a costly read.
  auto table = read_freshness_table(connection(), sql, params);
  if (!table || !*table) {
    settle_failed_ = true;
    return false;
  }
  // Taken before the table is moved into the shared pointer below; afterwards the local one no
  // longer holds its rows.
  const bool all_current = (*table)->not_current() == 0;
  if (!install_freshness_table(connection(), std::make_shared<const FreshnessTable>(std::move(**table)))) {
    settle_failed_ = true;
    return false;
  }
  // The scope is recorded only after the table is installed, since settled_for answers true from
  // then on and queries start calling the table's SQL functions. An unset scope is stored as a
  // present outer value with nothing inside, meaning every account.
  settled_all_current_ = all_current;
  settled_accounts_ = std::move(scope);
  return true;
}

// The settled form asks the SQL function for each transaction's state; NULL marks a transaction
// outside the table and drops it. The test on ?1 is there to keep the parameter in use, as in
// fresh_table().
std::string CommittedSnapshot::fresh_table_for(const std::optional<std::vector<std::int64_t>>& accounts) const {
  if (!settled_for(accounts)) return fresh_table();
  const std::string function(kSnapshotFreshFunction);
  return "WITH fresh AS (SELECT fb.transaction_id, " + function + "(fb.transaction_id) AS is_current FROM "
         "business_transaction fb WHERE " + function + "(fb.transaction_id) IS NOT NULL AND ?1 IS NOT NULL)";
}

// Valid only once a table is installed. The next function called with NULL gives the first id, and
// with an id the one after it, until NULL ends the walk. With ids 4 and 9, fresh_walk holds 4, 9,
// NULL, and the last filter removes the NULL. UNION ALL does not drop repeats, so the function
// must never return to an earlier id.
std::string CommittedSnapshot::walked_fresh_table() const {
  const std::string state(kSnapshotFreshFunction);
  const std::string next(kSnapshotFreshNextFunction);
  return "WITH RECURSIVE fresh_walk(transaction_id) AS (SELECT " + next + "(NULL) UNION ALL SELECT " + next +
         "(transaction_id) FROM fresh_walk WHERE transaction_id IS NOT NULL), fresh AS (SELECT transaction_id, " +
         state + "(transaction_id) AS is_current FROM fresh_walk WHERE transaction_id IS NOT NULL AND ?1 IS NOT NULL)";
}

// Picks the table to read first by looking for exact text in the conditions. If the spelling of
// those conditions changes where they are built, the search here no longer finds it and the plain
// form is used.
std::string view_state_results_from(const domain::CommittedFilter& filter, std::string_view where) {
  // A fresh row stands for an active transaction, whose introducing
  // occurrence always exists: the occurrence is joined only when the
  // conditions read it. Conditions that keep only the match results of one
  // phone key are met by reading that key's results first (the join is then
  // an inner one: a transaction without a match result has no key).
  const bool key_first = filter.search && filter.search->form == domain::SearchTarget::Form::PhoneKey &&
                         filter.search->key && where.find("m.normalized_key=?") != std::string_view::npos;
  // Conditions that keep a range of transaction numbers (a number prefix)
  // are met by reading that range of the number's index first.
  const bool number_first = !key_first && filter.search &&
                            filter.search->form == domain::SearchTarget::Form::TransactionPrefix &&
                            where.find(kNumberRangeLowSql) != std::string_view::npos;
  // CROSS JOIN stops SQLite from reordering the two tables, so the key's match results really are
  // read first. INDEXED BY makes preparing the statement fail if ix_match_key is missing, rather
  // than scan the table.
  std::string from = key_first      ? " FROM match_result m INDEXED BY ix_match_key\n"
                                      " CROSS JOIN business_transaction b ON b.transaction_id=m.transaction_id\n"
                     : number_first ? std::string(kNumberIndexSource)
                                    : " FROM business_transaction b\n";
  // Each starting form has already introduced b, which the joins from here on refer to.
  if (names_alias_o(where)) from += " JOIN transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id\n";
  from += " JOIN account a ON a.account_id=b.account_id\n";
  // The left join keeps transactions that have no match result. The key-first form already has m,
  // and a second one would clash.
  if (!key_first) from += " LEFT JOIN match_result m ON m.transaction_id=b.transaction_id\n";
  from += " JOIN fresh f ON f.transaction_id=b.transaction_id";
  return from;
}

// The two strings belong together: the first defines fresh, the second reads it. The choice runs
// from stored freshness, to the settled table, to freshness computed in the statement.
CommittedQueries::ResultsSource CommittedQueries::results_source(const domain::CommittedFilter& filter,
                                                                 std::string_view where, bool settle) {
  if (snapshot_.reads_view_state()) return {snapshot_.fresh_table(), view_state_results_from(filter, where)};
  // With settle set, this call may build the table; otherwise it only uses one that an earlier
  // call installed.
  const bool settled = settle ? snapshot_.settle_freshness(filter.accounts) : snapshot_.settled_for(filter.accounts);
  if (!settled) return {snapshot_.fresh_table(), std::string(kResultsFrom)};
  // fresh comes first and CROSS JOIN fixes that order, so the walk runs once and each id looks up
  // its transaction.
  std::string from = " FROM fresh f CROSS JOIN business_transaction b ON b.transaction_id=f.transaction_id\n";
  if (names_alias_o(where)) {
    from += " JOIN transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id\n";
  }
  from +=
      " JOIN account a ON a.account_id=b.account_id\n"
      " LEFT JOIN match_result m ON m.transaction_id=b.transaction_id";
  // The walk visits the whole settled table, which may cover more accounts than this filter names.
  // The account condition must therefore stay in the caller's conditions.
  return {snapshot_.walked_fresh_table(), std::move(from)};
}

std::expected<durability::WorkspaceBinding, ViewError> CommittedQueries::workspace_binding(
    std::optional<std::int64_t> account_id, std::optional<std::int64_t> import_id) {
  auto binding = read_workspace_binding(snapshot_.connection(), account_id, import_id);
  if (!binding || !*binding) return unavailable();
  return std::move(**binding);
}

// An unknown id, an inactive import and an import of another kind all give an empty optional.
std::expected<std::optional<StatementImport>, ViewError> CommittedQueries::statement_import(std::int64_t import_id) {
  return read_statement_import(
      snapshot_.connection(),
      "SELECT import_id,filename,committed_at FROM active_import WHERE import_id=?1 AND source_kind='TransactionsXlsx'",
      SqlParams{import_id});
}

// Latest means the highest import_id; committed_at is returned but does not decide the order.
std::expected<std::optional<StatementImport>, ViewError> CommittedQueries::latest_statement_import() {
  return read_statement_import(snapshot_.connection(),
                               "SELECT import_id,filename,committed_at FROM active_import WHERE "
                               "source_kind='TransactionsXlsx' ORDER BY import_id DESC LIMIT 1",
                               SqlParams{});
}

// Checks an import before its export, in order: its kind and name, its stored counts against a
// recount, the links of its rows, then freshness. Inconsistent data is EXPORT_FAILED, while stale
// rows and too many rows are only flagged in the result.
std::expected<ImportScope, ViewError> CommittedQueries::import_scope(std::int64_t import_id) {
  sqlite::Connection& connection = snapshot_.connection();
  ImportScope scope;
  scope.import_id = import_id;
  // Same order as the first five entries of counted, because the two are compared index by index
  // below.
  std::int64_t stored[5] = {};  // new, duplicate, in-file duplicate, empty, read
  {
    auto statement = prepare_bound(connection,
                                   "SELECT source_kind,filename,new_transactions,duplicate_records,in_file_duplicates,"
                                   "empty_rows,records_read FROM active_import WHERE import_id=?1",
                                   SqlParams{import_id});
    if (!statement) return std::unexpected(statement.error());
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) return fail_with("NOT_FOUND");
    if (statement->column_type(0) != sqlite::ColumnType::Text ||
        statement->column_type(1) != sqlite::ColumnType::Text) {
      return unavailable();
    }
    for (int i = 0; i < 5; ++i) {
      if (statement->column_type(2 + i) != sqlite::ColumnType::Integer) return unavailable();
      stored[i] = statement->column_int64(2 + i);
    }
    // A view of text the statement owns, so it is used only inside this block.
    const std::string_view kind = statement->column_text(0);
    // Tested before the file name, so a contacts import gets its own code even when its name is
    // empty.
    if (kind == "ContactsVcf") return fail_with("EXPORT_IMPORT_KIND_UNSUPPORTED");
    scope.file_name = std::string(statement->column_text(1));
    if (kind != "TransactionsXlsx" || scope.file_name.empty()) return fail_with("EXPORT_FAILED");
  }

  // sum over no rows is NULL in SQL; COALESCE turns it into 0, so an import without occurrences
  // passes the type check.
  std::int64_t counted[6] = {};  // new, duplicate, in-file duplicate, empty, all, distinct transactions
  {
    auto statement = prepare_bound(
        connection,
        "SELECT COALESCE(sum(classification='New'),0),COALESCE(sum(classification='Duplicate'),0),\n"
        "             COALESCE(sum(classification='InFileDuplicate'),0),COALESCE(sum(classification='EmptyRow'),0),\n"
        "             count(*),count(DISTINCT transaction_id) FROM active_transaction_occurrence WHERE import_id=?1",
        SqlParams{import_id});
    if (!statement) return std::unexpected(statement.error());
    auto step = statement->step();
    if (!step || *step != sqlite::StepResult::Row) return unavailable();
    for (int i = 0; i < 6; ++i) {
      if (statement->column_type(i) != sqlite::ColumnType::Integer) return unavailable();
      counted[i] = statement->column_int64(i);
      if (counted[i] < 0 || counted[i] > kMaxJsonInteger) return fail_with("EXPORT_FAILED");
    }
  }
  // With 5 new, 2 duplicate, 1 in-file duplicate and 3 empty rows, non_empty is 8 and the count of
  // all rows must be 11.
  const std::int64_t non_empty = counted[0] + counted[1] + counted[2];
  for (int i = 0; i < 5; ++i) {
    if (counted[i] != stored[i]) return fail_with("EXPORT_FAILED");
  }
  // The first test catches rows with a classification outside the four. The second holds because
  // each non-empty row names at most one transaction, and count(DISTINCT) skips NULL.
  if (non_empty + counted[3] != counted[4] || counted[5] > non_empty) return fail_with("EXPORT_FAILED");

  // Left joins keep an occurrence whose transaction, account or introducing import is missing, so
  // the gap shows as NULL and can be tested. IS NOT compares NULL as a value, where <> would give
  // NULL and let the row pass. One bad row fails the export.
  auto broken = exists_with_id(
      connection,
      "SELECT EXISTS(SELECT 1 FROM active_transaction_occurrence so\n"
      "             LEFT JOIN active_business_transaction b ON b.transaction_id=so.transaction_id\n"
      "             LEFT JOIN account a ON a.account_id=b.account_id\n"
      "             LEFT JOIN transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id\n"
      "             LEFT JOIN committed_import ci ON ci.import_id=b.introduced_import_id\n"
      "             WHERE so.import_id=?1 AND (so.source_record<3 OR\n"
      "             (so.classification='EmptyRow' AND so.transaction_id IS NOT NULL) OR\n"
      "             (so.classification<>'EmptyRow' AND (b.transaction_id IS NULL OR a.account_id IS NULL OR\n"
      "              o.occurrence_id IS NULL OR ci.import_id IS NULL OR o.transaction_id IS NOT b.transaction_id OR\n"
      "              o.import_id IS NOT b.introduced_import_id OR o.classification<>'New' OR "
      "ci.source_kind<>'TransactionsXlsx'))))",
      import_id);
  if (!broken) return std::unexpected(broken.error());
  if (*broken) return fail_with("EXPORT_FAILED");

  {
    // A transaction with no row in fresh counts as stale through COALESCE. The fingerprint is ?1
    // for fresh_table(), so the import id moves to ?2.
    auto statement = prepare_bound(
        connection,
        snapshot_.fresh_table() +
            " SELECT EXISTS(SELECT 1 FROM active_transaction_occurrence so LEFT JOIN fresh f ON "
            "f.transaction_id=so.transaction_id\n"
            "             WHERE so.import_id=?2 AND so.classification<>'EmptyRow' AND COALESCE(f.is_current,0)=0)",
        SqlParams{sql_blob(snapshot_.matching_fingerprint()), import_id});
    if (!statement) return std::unexpected(statement.error());
    auto stale = step_truth(*statement);
    if (!stale) return std::unexpected(stale.error());
    scope.has_stale = *stale;
  }

  auto revision = workspace_state();
  if (!revision) return std::unexpected(revision.error());
  scope.revision = std::to_string(*revision);
  // The range check above ruled out negative counts, so these casts keep every value.
  scope.counts = ImportScopeCounts{static_cast<std::uint64_t>(counted[0]),
                                   static_cast<std::uint64_t>(counted[1]),
                                   static_cast<std::uint64_t>(counted[2]),
                                   static_cast<std::uint64_t>(counted[3]),
                                   static_cast<std::uint64_t>(non_empty),
                                   static_cast<std::uint64_t>(counted[5])};
  scope.row_limit_exceeded = scope.counts.total_rows > kMaxExportDataRows;
  return scope;
}

std::expected<std::int64_t, ViewError> CommittedQueries::workspace_state() {
  auto state = read_workspace_state(snapshot_.connection());
  if (!state) return unavailable();
  return state->preview_revision;
}

// Checks only that the named imports and accounts exist, stopping at the first that does not. The
// statement import must be of kind TransactionsXlsx, while the introducing import may be of any
// kind. A database error keeps its own code and does not become INVALID_FILTER.
std::expected<void, ViewError> CommittedQueries::check_results_filter(const domain::CommittedFilter& filter) {
  sqlite::Connection& connection = snapshot_.connection();
  const auto require = [&](std::string_view sql, std::int64_t id) -> std::expected<void, ViewError> {
    auto exists = exists_with_id(connection, sql, id);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return fail_with("INVALID_FILTER");
    return {};
  };
  if (filter.statement_import) {
    if (auto ok = require("SELECT EXISTS(SELECT 1 FROM active_import WHERE import_id=?1 AND "
                          "source_kind='TransactionsXlsx')",
                          *filter.statement_import);
        !ok) {
      return ok;
    }
  }
  if (filter.accounts) {
    for (const std::int64_t id : *filter.accounts) {
      if (auto ok = require("SELECT EXISTS(SELECT 1 FROM account WHERE account_id=?1)", id); !ok) return ok;
    }
  }
  if (filter.introducing_import) {
    if (auto ok = require("SELECT EXISTS(SELECT 1 FROM active_import WHERE import_id=?1)", *filter.introducing_import);
        !ok) {
      return ok;
    }
  }
  return {};
}

// The matching fingerprint comes from the snapshot, the rest from the stored workspace state. The
// classified fingerprint stays unset when none is stored, so callers can tell that apart from a
// differing one.
std::expected<SnapshotIdentity, ViewError> CommittedQueries::snapshot_identity() {
  auto state = read_workspace_state(snapshot_.connection());
  if (!state) return unavailable();
  SnapshotIdentity identity;
  identity.rule_version = std::move(state->active_rule_version);
  identity.matching_fingerprint = hex_upper(snapshot_.matching_fingerprint());
  if (state->classified_fingerprint) identity.classified_fingerprint = hex_upper(*state->classified_fingerprint);
  identity.revision = state->preview_revision;
  return identity;
}

}  // namespace tovren::committed
