// The settle of the committed views' derived state and its checks.
#include "infrastructure/database/transaction_views.h"

#include <array>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "base/decimal_text.h"
#include "infrastructure/database/account_summaries.h"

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

// The same test in one subquery: the voids are joined to the occurrences
// (an import has at most one void) instead of probed from a subquery of
// their own for each occurrence, so that each test runs one subquery.
std::string active_joined(std::string_view alias) {
  const std::string a(alias);
  return "EXISTS(SELECT 1 FROM transaction_occurrence " + a + "_o JOIN committed_import " + a + "_i ON " + a +
         "_i.import_id=" + a + "_o.import_id LEFT JOIN import_void " + a + "_v ON " + a + "_v.import_id=" + a +
         "_o.import_id WHERE " + a + "_o.transaction_id=" + a + ".transaction_id AND " + a + "_v.import_id IS NULL)";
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

// A step along an account's chain compares the row value (interpreted_at,
// transaction_number) of ix_tx_account_time with that of the marked
// transaction. Compared as they are, two TEXT columns give the comparison no
// affinity, which is not the index column's, so SQLite bounds the index range
// by interpreted_at alone and walks every transaction of the same time
// (10,000 rows of one import often share it). The unary + on the marked
// transaction's side leaves that side without affinity, so the comparison
// takes the index column's TEXT affinity and both columns bound the range;
// the columns are TEXT NOT NULL of a STRICT table, so the values compared are
// the same.
//
// A transaction that became active, or stopped being active, changes the
// predecessor of the next active transaction of its account's chain. (A
// transaction whose activeness did not change leaves every other
// transaction's predecessor as it was.) These successors, the ones not
// marked themselves, are listed: nothing of theirs but their predecessor
// changed, so of their rows only is_break can differ. Each one is listed
// with its stored row (NULLs when it has none; columns 0 to 9), its break
// recomputed (column 10) and its id (column 11), once for each marked
// transaction whose successor it is.
//
// The break is taken from the marked transaction's place instead of from
// the successor's own: every transaction between the two is inactive (the
// successor is the first active one after it, and no two transactions share
// a transaction number), so the successor's predecessor is the marked
// transaction itself when it became active, and otherwise the last active
// transaction before it: the walk back does not step again over the marked
// transaction and the inactive ones behind it. The marked transactions whose
// activeness changed are read once (k) and their successors found once (l),
// each step materialized so that no step runs twice for one row.
std::string successor_breaks_sql() {
  return "WITH k(account_id,interpreted_at,transaction_number,balance_after,had_row,is_active) AS MATERIALIZED (SELECT "
         "b.account_id,b.interpreted_at,b.transaction_number,b.balance_after_minor,EXISTS(SELECT 1 FROM "
         "transaction_view_state v WHERE v.transaction_id=p.transaction_id)," +
         active_joined("b") +
         " FROM view_pending_transaction p CROSS JOIN business_transaction b ON b.transaction_id=p.transaction_id),"
         "l(next_id,account_id,interpreted_at,transaction_number,balance_after,had_row) AS MATERIALIZED (SELECT "
         "(SELECT s.transaction_id FROM business_transaction s INDEXED BY ix_tx_account_time WHERE "
         "s.account_id=k.account_id AND (s.interpreted_at,s.transaction_number)>(+k.interpreted_at,+k.transaction_number) "
         "AND " + active_joined("s") +
         " ORDER BY s.interpreted_at,s.transaction_number LIMIT 1),k.account_id,k.interpreted_at,k.transaction_number,"
         "k.balance_after,k.had_row FROM k WHERE k.had_row IS NOT k.is_active) SELECT v.*,CASE WHEN "
         "nb.balance_before_minor IS NULL THEN 0 WHEN l.had_row=0 THEN l.balance_after IS NOT NULL AND "
         "l.balance_after<>nb.balance_before_minor ELSE coalesce((SELECT c.balance_after_minor IS NOT NULL AND "
         "c.balance_after_minor<>nb.balance_before_minor FROM business_transaction c INDEXED BY ix_tx_account_time WHERE "
         "c.account_id=l.account_id AND (c.interpreted_at,c.transaction_number)<(+l.interpreted_at,+l.transaction_number) "
         "AND " + active_joined("c") +
         " ORDER BY c.interpreted_at DESC,c.transaction_number DESC LIMIT 1),0) END,l.next_id FROM l CROSS JOIN "
         "business_transaction nb ON nb.transaction_id=l.next_id LEFT JOIN transaction_view_state v ON "
         "v.transaction_id=l.next_id WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction q WHERE "
         "q.transaction_id=l.next_id)";
}

// Whether transaction b breaks its account's chain: its balance before
// differs from the balance after of the last active transaction of the
// account before it. The chain break is taken through the bounded range
// above instead of the source view's own predecessor lookup (the same
// predecessor).
std::string chain_break_sql() {
  return "CASE WHEN b.balance_before_minor IS NULL THEN 0 ELSE "
         "coalesce((SELECT c.balance_after_minor IS NOT NULL AND c.balance_after_minor<>b.balance_before_minor FROM "
         "business_transaction c INDEXED BY ix_tx_account_time WHERE c.account_id=b.account_id AND "
         "(c.interpreted_at,c.transaction_number)<(+b.interpreted_at,+b.transaction_number) AND " +
         active("c") + " ORDER BY c.interpreted_at DESC,c.transaction_number DESC LIMIT 1),0) END";
}

// The freshness of transaction b's cached match result (is_current), as
// transaction_view_source computes it, but with the holder count and the
// first holder of the result's key taken from one grouped pass over the
// holders (kh, materialized once per statement and looked up through an
// automatic index), instead of through match_freshness_base's two correlated
// counts, which the predicate names six times and SQLite computes at each
// naming: the same values (no holder gives the count 0 and the first holder
// NULL, as the counts do). The pass reads every holder, so it pays only when
// many transactions are recomputed (see rewrite_marked). The predicate names
// the columns of match_freshness_base (and ws, kh); freshness_sql takes them
// from the view.
std::string_view freshness_predicate() {
  return
    "cache_exists = 1 AND explicitly_stale = 0 AND result_fingerprint IS NOT NULL AND result_fingerprint "
    "= ws.classified_fingerprint AND result_rule_fingerprint = ws.classified_fingerprint AND ( "
    "(transaction_type <> 'Pay to merchant' AND result_status = 'NotApplicable' AND matching_field IS "
    "NULL AND result_phone_id IS NULL) OR (transaction_type = 'Pay to merchant' AND selected_raw_o = '' "
    "AND result_status = 'NotMatchable' AND result_reason = 'NoPhone' AND result_phone_id IS NULL) OR ( "
    "transaction_type = 'Pay to merchant' AND selected_raw_o <> '' AND matching_field = 'O' AND "
    "result_phone_id IS NOT NULL AND phone_owner_transaction_id = transaction_id AND phone_field_code = "
    "'O' AND evaluation_revision = result_phone_revision AND evaluation_fingerprint = result_fingerprint "
    "AND ( (evaluation_state <> 'Valid' AND result_status = 'NotMatchable' AND result_reason = "
    "evaluation_state AND result_key IS NULL) OR ( evaluation_state = 'Valid' AND evaluation_key = "
    "result_key AND result_generation_id = current_generation_id AND generation_fingerprint = "
    "result_fingerprint AND result_holder_count = coalesce(kh.holders,0) AND ( (coalesce(kh.holders,0) > "
    "0 AND current_resolution_state = 'NeedsReview' AND result_status = 'Conflict' AND "
    "result_conflict_state = 'NeedsReview' AND result_reason = 'ResolutionNeedsReview' AND "
    "result_attributed_contact_id IS NULL) OR (coalesce(kh.holders,0) >= 2 AND current_resolution_state = "
    "'Active' AND result_status = 'Conflict' AND result_conflict_state = 'Resolved' AND result_reason = "
    "'SharedKey' AND result_attributed_contact_id = current_selected_contact_id) OR "
    "(coalesce(kh.holders,0) >= 2 AND current_resolution_state IS NOT 'Active' AND "
    "current_resolution_state IS NOT 'NeedsReview' AND result_status = 'Conflict' AND "
    "result_conflict_state = 'Unresolved' AND result_reason = 'SharedKey' AND "
    "result_attributed_contact_id IS NULL) OR (coalesce(kh.holders,0) = 1 AND current_resolution_state IS "
    "NOT 'NeedsReview' AND result_status = 'Matched' AND result_conflict_state IS NULL AND result_reason "
    "= 'UniqueHolder' AND result_attributed_contact_id = kh.first_holder) OR (coalesce(kh.holders,0) = 0 "
    "AND result_status = 'Unmatched' AND result_conflict_state IS NULL AND result_reason = 'NoHolder' AND "
    "result_attributed_contact_id IS NULL) ) AND ( (current_resolution_event_id IS NULL AND "
    "generation_resolution_event_id IS NULL) OR generation_resolution_event_id = "
    "current_resolution_event_id OR (current_resolution_event_type = 'CarriedForward' AND "
    "generation_resolution_decision_id = current_resolution_decision_id AND generation_resolution_state = "
    "'Active' AND current_resolution_state = 'Active') ) ) ) ) )";
}
std::string freshness_sql() {
  return "coalesce((SELECT COALESCE(" + std::string(freshness_predicate()) +
    ", 0) FROM match_freshness_base fb JOIN workspace_state ws ON ws.singleton=1 LEFT JOIN (SELECT normalized_key, "
    "count(*) AS holders, min(contact_id) AS first_holder FROM phone_key_holder GROUP BY normalized_key) kh ON "
    "kh.normalized_key=fb.result_key WHERE fb.transaction_id=b.transaction_id),0)";
}

// Where the settle's statements read the marked transactions from, as "p":
// the marks of single transactions, or, when the write committed or voided
// imports (their marks in summary_pending_import), those together with every
// transaction that has an occurrence in a marked import, worked out once per
// statement (the import's occurrences through their index on the import: a
// transaction the import holds twice is listed once).
struct MarkSource {
  std::string_view with;   // the statement's leading WITH clause, or nothing
  std::string_view table;  // the table or common table the marks are read from
  bool imports = false;    // whether the marked imports' transactions are among them
};
constexpr MarkSource kPendingMarks{"", "view_pending_transaction", false};
constexpr MarkSource kImportMarks{
    "WITH marked(transaction_id) AS MATERIALIZED (SELECT transaction_id FROM view_pending_transaction UNION SELECT "
    "o.transaction_id FROM summary_pending_import i CROSS JOIN transaction_occurrence o INDEXED BY ix_occ_import ON "
    "o.import_id=i.import_id WHERE o.transaction_id IS NOT NULL) ",
    "marked", true};

// The marked transactions' rows as the source view gives them (an inactive
// transaction has none), with the chain break above (and, with
// `grouped_holders`, the freshness above), and as the table stores them; both
// in transaction id order.
// Without `with_chain` the break column holds 0, a placeholder for the breaks
// the ordered pass works out (see rewrite_marked).
std::string recomputed_marked_sql(bool grouped_holders, const MarkSource& source = kPendingMarks,
                                  bool with_chain = true) {
  return std::string(source.with) +
         "SELECT s.transaction_id,s.account_id,s.transaction_type,s.direction,s.match_status,s.conflict_state,"
         "s.sale_ready,s.review_kind," + (grouped_holders ? freshness_sql() : std::string("s.is_current")) + "," +
         (with_chain ? chain_break_sql() : std::string("0")) + " FROM " + std::string(source.table) +
         " p CROSS JOIN transaction_view_source s ON s.transaction_id=p.transaction_id "
         "CROSS JOIN business_transaction b ON b.transaction_id=p.transaction_id ORDER BY p.transaction_id";
}
std::string stored_marked_sql(const MarkSource& source = kPendingMarks) {
  return std::string(source.with) + "SELECT v.* FROM " + std::string(source.table) +
         " p CROSS JOIN transaction_view_state v ON v.transaction_id=p.transaction_id ORDER BY p.transaction_id";
}

// The same when every transaction is marked: every active transaction's row,
// and every stored row, in transaction id order.
std::string recomputed_every_sql() {
  return "SELECT s.transaction_id,s.account_id,s.transaction_type,s.direction,s.match_status,s.conflict_state,"
         "s.sale_ready,s.review_kind," + freshness_sql() + "," + chain_break_sql() +
         " FROM transaction_view_source s CROSS JOIN business_transaction b ON b.transaction_id=s.transaction_id "
         "ORDER BY s.transaction_id";
}
constexpr std::string_view kStoredEvery = "SELECT v.* FROM transaction_view_state v ORDER BY v.transaction_id";

// The review_kind of transaction ALIAS.transaction_id: the kind of its latest
// instant-sale review, as transaction_view_source gives it.
std::string latest_review_kind(std::string_view alias) {
  return "coalesce((SELECT e.kind FROM instant_sale_review_event e INDEXED BY ix_review_event_txn WHERE "
         "e.transaction_id=" + std::string(alias) + ".transaction_id ORDER BY e.event_id DESC LIMIT 1),'NoReview')";
}

// The columns of match_freshness_base the freshness predicate names, as the
// joins of recomputed_every_but_chain_sql give them (the view's own columns
// and joins, each a column of the same table, so of the same affinity and
// collation).
constexpr std::array<std::pair<std::string_view, std::string_view>, 33> kFreshnessColumns{{
    {"cache_exists", "(m.transaction_id IS NOT NULL)"},
    {"explicitly_stale", "m.explicitly_stale"},
    {"result_fingerprint", "m.matching_fingerprint"},
    {"result_rule_fingerprint", "rr.matching_fingerprint"},
    {"transaction_type", "b.transaction_type"},
    {"transaction_id", "b.transaction_id"},
    {"selected_raw_o", "o.raw_o"},
    {"result_status", "m.status"},
    {"result_reason", "m.reason"},
    {"result_conflict_state", "m.conflict_state"},
    {"result_attributed_contact_id", "m.attributed_contact_id"},
    {"result_holder_count", "m.holder_count"},
    {"matching_field", "m.matching_field"},
    {"result_phone_id", "m.phone_id"},
    {"result_phone_revision", "m.phone_revision"},
    {"result_key", "m.normalized_key"},
    {"result_generation_id", "m.key_generation_id"},
    {"phone_owner_transaction_id", "p.transaction_id"},
    {"phone_field_code", "p.field_code"},
    {"evaluation_revision", "e.revision"},
    {"evaluation_state", "e.state"},
    {"evaluation_key", "e.normalized_key"},
    {"evaluation_fingerprint", "e.matching_fingerprint"},
    {"current_generation_id", "k.generation_id"},
    {"generation_fingerprint", "g.matching_fingerprint"},
    {"generation_resolution_event_id", "g.resolution_event_id"},
    {"generation_resolution_decision_id", "ge.decision_id"},
    {"generation_resolution_state", "ge.state_after"},
    {"current_resolution_decision_id", "rc.decision_id"},
    {"current_resolution_event_id", "rc.event_id"},
    {"current_resolution_state", "rc.state"},
    {"current_resolution_event_type", "ce.event_type"},
    {"current_selected_contact_id", "cd.selected_contact_id"},
}};

// The freshness predicate with each of match_freshness_base's columns put
// as kFreshnessColumns gives it. A name is a word of letters, digits and
// underscores outside quotes, not after a dot; one not in the table (a
// keyword, a function, a column after its table's name) is kept.
std::string freshness_predicate_joined() {
  const std::string_view predicate = freshness_predicate();
  std::string out;
  out.reserve(predicate.size() * 2);
  auto is_word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
  std::size_t i = 0;
  while (i < predicate.size()) {
    const char c = predicate[i];
    if (c == '\'') {
      const std::size_t close = predicate.find('\'', i + 1);
      out.append(predicate.substr(i, close + 1 - i));
      i = close + 1;
    } else if (is_word(c)) {
      std::size_t j = i;
      while (j < predicate.size() && is_word(predicate[j])) ++j;
      const std::string_view word = predicate.substr(i, j - i);
      const bool after_dot = i > 0 && predicate[i - 1] == '.';
      const auto* found = std::find_if(kFreshnessColumns.begin(), kFreshnessColumns.end(),
                                       [&](const auto& column) { return column.first == word; });
      out.append(!after_dot && found != kFreshnessColumns.end() ? found->second : word);
      i = j;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// The first nine columns of a transaction "b"'s recomputed row of
// transaction_view_state over the joins of kMatchJoins and of its
// introducing occurrence "o" and the workspace state "ws", with
// `review_kind` for the review's.
std::string view_columns_sql(const std::string& review_kind) {
  return "SELECT b.transaction_id,b.account_id,b.transaction_type,b.direction,coalesce(m.status,''),"
         "coalesce(m.conflict_state,''),coalesce(m.status='Unmatched' OR (m.status='NotMatchable' AND m.reason IN "
         "('NoPhone','Invalid','UnsupportedFormat','Ambiguous')),0)," +
         review_kind + ",CASE WHEN o.occurrence_id IS NULL OR ws.singleton IS NULL THEN 0 ELSE COALESCE(" +
         freshness_predicate_joined() + ",0) END";
}

// The joins that give a transaction "b" its match result and what the
// freshness and the review read of its phone, key, decisions and holders
// (the holders grouped once).
constexpr std::string_view kMatchJoins =
    "LEFT JOIN match_result m ON m.transaction_id=b.transaction_id "
    "LEFT JOIN rule_set rr ON rr.rule_version=m.rule_version LEFT JOIN phone_entry p ON p.phone_id=m.phone_id "
    "LEFT JOIN phone_evaluation e ON e.phone_id=m.phone_id "
    "LEFT JOIN phone_key_current k ON k.normalized_key=m.normalized_key "
    "LEFT JOIN phone_key_generation g ON g.generation_id=k.generation_id "
    "LEFT JOIN resolution_event ge ON ge.event_id=g.resolution_event_id "
    "LEFT JOIN resolution_current rc ON rc.normalized_key=m.normalized_key "
    "LEFT JOIN resolution_event ce ON ce.event_id=rc.event_id "
    "LEFT JOIN resolution_decision cd ON cd.decision_id=rc.decision_id "
    "LEFT JOIN (SELECT normalized_key,count(*) AS holders,min(contact_id) AS first_holder FROM phone_key_holder "
    "GROUP BY normalized_key) kh ON kh.normalized_key=m.normalized_key";

// The same when, besides, the write changed none of the chain's inputs
// (which transactions are active, their accounts, types, directions, times
// and balances): the active transactions are those with a stored row and
// each stored is_break is still its recomputation, so the rows are worked
// out from the stored ones, without the chain step or the activeness test,
// each beside its stored row (columns 10 to 19). The freshness takes the
// rows of match_freshness_base through joins of this statement: the
// transaction and its match result are read once, for the row and for the
// freshness, and no subquery runs per row. A transaction without its
// introducing occurrence, or a workspace without its state, has no row of
// match_freshness_base, so its freshness is 0, as the subquery gives it.
// With `reviews_kept` the write wrote no instant-sale review either: each
// stored review_kind, of an active transaction as before, is still its
// recomputation and is kept as the break is.
std::string recomputed_every_but_chain_sql(bool reviews_kept) {
  return view_columns_sql(reviews_kept ? std::string("v.review_kind") : latest_review_kind("b")) +
         ",v.is_break,v.* FROM transaction_view_state v CROSS JOIN business_transaction b ON "
         "b.transaction_id=v.transaction_id LEFT JOIN transaction_occurrence o ON "
         "o.occurrence_id=b.introducing_occurrence_id LEFT JOIN workspace_state ws ON ws.singleton=1 " +
         std::string(kMatchJoins) + " ORDER BY v.transaction_id";
}

// The marked transactions' rows, when many are marked by the imports a write
// committed or voided, worked out through the joins of the statement above
// instead of through the source view's subqueries: each active marked
// transaction (the test of the source view, in one subquery) with its row, its
// freshness over the joins and the holders grouped once, and its chain break,
// in transaction id order (without `with_chain`, the break's placeholder 0).
// (The marks are "mk" here: "p" is the phone.)
std::string recomputed_marked_joined_sql(const MarkSource& source, bool with_chain) {
  return std::string(source.with) +
         view_columns_sql(latest_review_kind("b")) + "," + (with_chain ? chain_break_sql() : std::string("0")) + " FROM " +
         std::string(source.table) + " mk CROSS JOIN business_transaction b ON b.transaction_id=mk.transaction_id LEFT JOIN transaction_occurrence o ON "
         "o.occurrence_id=b.introducing_occurrence_id LEFT JOIN workspace_state ws ON ws.singleton=1 " +
         std::string(kMatchJoins) + " WHERE " +
         active_joined("b") + " ORDER BY b.transaction_id";
}

// The inputs of the chain: of which transactions are active and of each
// one's account, type, direction, place in its account's chain and break.
constexpr std::array<std::string_view, 4> kChainInputs = {"business_transaction", "committed_import", "import_void",
                                                          "transaction_occurrence"};

// Which rows rewrite_marked works out again.
enum class Recomputed {
  Marked,          // the marked transactions'
  Every,           // every transaction's
  EveryButChain,   // every transaction's, the chain's inputs unchanged
  EveryButChainAndReviews,  // the same, and no review written
};

// One row of transaction_view_state (its columns in table order).
struct ViewRow {
  std::int64_t transaction_id = 0;
  std::int64_t account_id = 0;
  std::string transaction_type;
  std::string direction;
  std::string match_status;
  std::string conflict_state;
  std::int64_t sale_ready = 0;
  std::string review_kind;
  std::int64_t is_current = 0;
  std::int64_t is_break = 0;
  bool operator==(const ViewRow&) const = default;
};

// The types of the ten columns of transaction_view_state.
constexpr std::array<bool, 10> kTextColumn{false, false, true, true, true, true, false, true, false, false};

// Whether the ten columns from column `from` of the statement's current row
// each have the type of their column of transaction_view_state.
bool has_view_row_types(const sqlite::Statement& statement, int from) {
  for (int i = 0; i < 10; ++i) {
    const sqlite::ColumnType want = kTextColumn[static_cast<std::size_t>(i)] ? sqlite::ColumnType::Text
                                                                             : sqlite::ColumnType::Integer;
    if (statement.column_type(from + i) != want) return false;
  }
  return true;
}

// Whether the statement's current row has the ten columns of
// transaction_view_state (then `extra` more), each of the table's type; a
// value of another type is a mismatch. With `beside`, the ten columns after
// them hold a second row, whose types are checked too.
std::expected<void, TransactionViewsFailure> check_view_row_types(const sqlite::Statement& statement, int extra = 0,
                                                                  bool beside = false) {
  if (statement.column_count() != 10 + extra) return std::unexpected(TransactionViewsFailure::Statement);
  if (!has_view_row_types(statement, 0) || (beside && !has_view_row_types(statement, 10)))
    return std::unexpected(TransactionViewsFailure::Mismatch);
  return {};
}

// The ten columns of a row of transaction_view_state from column `from`,
// whose types were checked.
ViewRow checked_view_row(const sqlite::Statement& statement, int from) {
  return ViewRow{statement.column_int64(from + 0),
                 statement.column_int64(from + 1),
                 std::string(statement.column_text(from + 2)),
                 std::string(statement.column_text(from + 3)),
                 std::string(statement.column_text(from + 4)),
                 std::string(statement.column_text(from + 5)),
                 statement.column_int64(from + 6),
                 std::string(statement.column_text(from + 7)),
                 statement.column_int64(from + 8),
                 statement.column_int64(from + 9)};
}

// Reads the ten columns of a row of transaction_view_state at the
// statement's current row (see check_view_row_types).
std::expected<ViewRow, TransactionViewsFailure> view_row_of(const sqlite::Statement& statement, int extra = 0,
                                                           int from = 0) {
  if (auto checked = check_view_row_types(statement, extra, from != 0); !checked) return std::unexpected(checked.error());
  return checked_view_row(statement, from);
}

// The ten columns of a row of transaction_view_state from column `from` of
// the statement's current row, each of the table's type (a value of another
// type is a mismatch), whatever the statement's other columns.
std::expected<ViewRow, TransactionViewsFailure> view_row_at(const sqlite::Statement& statement, int from) {
  if (statement.column_count() < from + 10) return std::unexpected(TransactionViewsFailure::Statement);
  if (!has_view_row_types(statement, from)) return std::unexpected(TransactionViewsFailure::Mismatch);
  return checked_view_row(statement, from);
}

// A transaction marked by a write that committed or voided imports: whether
// it had a row before the settle, whether it is active now, and, once the
// ordered pass over its account's chain has found it active, its chain break
// (-1 before). Kept in transaction id order.
struct MarkedState {
  std::int64_t id = 0;
  bool had_row = false;
  bool is_active = false;
  std::int8_t is_break = -1;
};
using MarkedStates = std::vector<MarkedState>;

// The state of marked transaction `id`, or null when it is not marked.
template <typename States>
auto* marked_state(States& states, std::int64_t id) {
  const auto at = std::lower_bound(states.begin(), states.end(), id,
                                   [](const MarkedState& m, std::int64_t value) { return m.id < value; });
  return at != states.end() && at->id == id ? &*at : nullptr;
}

// A statement of rows of transaction_view_state in strictly ascending
// transaction id, read one row at a time and compared in place: a row is
// copied out only when it is to be written.
class ViewRowCursor {
 public:
  // With `beside`, each row of the statement holds a second row of the
  // table in its columns 10 to 19 (see same_as_beside).
  static std::expected<ViewRowCursor, TransactionViewsFailure> open(sqlite::Connection& connection,
                                                                    std::string_view sql, bool beside = false) {
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(TransactionViewsFailure::Statement);
    ViewRowCursor cursor(std::move(*statement), beside);
    if (auto first = cursor.next(); !first) return std::unexpected(first.error());
    return cursor;
  }
  bool has_row() const { return has_row_; }
  std::int64_t id() const { return id_; }
  // Steps to the next row; a value of another type than the table's, or a
  // transaction given twice or out of order, is a mismatch.
  std::expected<void, TransactionViewsFailure> next() {
    auto step = statement_.step();
    if (!step) return std::unexpected(TransactionViewsFailure::Statement);
    if (*step != sqlite::StepResult::Row) {
      has_row_ = false;
      return {};
    }
    if (auto checked = check_view_row_types(statement_, beside_ ? 10 : 0, beside_); !checked) return checked;
    const std::int64_t id = statement_.column_int64(0);
    if (beside_ && statement_.column_int64(10) != id) return std::unexpected(TransactionViewsFailure::Mismatch);
    if (has_row_ && id <= id_) return std::unexpected(TransactionViewsFailure::Mismatch);
    has_row_ = true;
    id_ = id;
    if (breaks_ != nullptr) {
      // A row the pass did not find active has no break of its own.
      const MarkedState* state = marked_state(*breaks_, id);
      if (state == nullptr || state->is_break < 0) return std::unexpected(TransactionViewsFailure::Mismatch);
      break_ = state->is_break;
    }
    return {};
  }
  // For a recomputation whose chain breaks the ordered pass worked out (the
  // statement's break column holds a placeholder): each row's break is taken
  // from `breaks`. Set before the first row is read (open_with_breaks).
  static std::expected<ViewRowCursor, TransactionViewsFailure> open_with_breaks(sqlite::Connection& connection,
                                                                               std::string_view sql,
                                                                               MarkedStates& breaks) {
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(TransactionViewsFailure::Statement);
    ViewRowCursor cursor(std::move(*statement), false);
    cursor.breaks_ = &breaks;
    if (auto first = cursor.next(); !first) return std::unexpected(first.error());
    return cursor;
  }
  // Whether the current rows of the two cursors hold the same values.
  bool same_as(const ViewRowCursor& other) const {
    for (int i = 0; i < 9; ++i) {
      if (kTextColumn[static_cast<std::size_t>(i)]) {
        if (statement_.column_text(i) != other.statement_.column_text(i)) return false;
      } else if (statement_.column_int64(i) != other.statement_.column_int64(i)) {
        return false;
      }
    }
    return break_value() == other.break_value();
  }
  // Whether the current row holds the same values as the row beside it.
  bool same_as_beside() const {
    for (int i = 0; i < 10; ++i) {
      if (kTextColumn[static_cast<std::size_t>(i)]) {
        if (statement_.column_text(i) != statement_.column_text(i + 10)) return false;
      } else if (statement_.column_int64(i) != statement_.column_int64(i + 10)) {
        return false;
      }
    }
    return true;
  }
  // The current row copied out (its types were checked by next()).
  ViewRow row() const {
    ViewRow out = checked_view_row(statement_, 0);
    out.is_break = break_value();
    return out;
  }
  // The row beside it copied out.
  ViewRow row_beside() const { return checked_view_row(statement_, 10); }

 private:
  ViewRowCursor(sqlite::Statement statement, bool beside) : statement_(std::move(statement)), beside_(beside) {}
  std::int64_t break_value() const { return breaks_ != nullptr ? break_ : statement_.column_int64(9); }
  sqlite::Statement statement_;
  bool beside_ = false;
  const MarkedStates* breaks_ = nullptr;
  std::int64_t break_ = 0;
  bool has_row_ = false;
  std::int64_t id_ = 0;
};

// Binds the row's columns from ?1 (transaction id first) and steps the
// statement once.
bool write_view_row(sqlite::Statement& statement, const ViewRow& row) {
  if (!statement.reset() || !statement.bind_int64(1, row.transaction_id) || !statement.bind_int64(2, row.account_id) ||
      !statement.bind_text(3, row.transaction_type) || !statement.bind_text(4, row.direction) ||
      !statement.bind_text(5, row.match_status) || !statement.bind_text(6, row.conflict_state) ||
      !statement.bind_int64(7, row.sale_ready) || !statement.bind_text(8, row.review_kind) ||
      !statement.bind_int64(9, row.is_current) || !statement.bind_int64(10, row.is_break)) {
    return false;
  }
  auto step = statement.step();
  return step && *step == sqlite::StepResult::Done;
}

// Prepares `sql` into `statement` once.
bool prepare_once(sqlite::Connection& connection, std::optional<sqlite::Statement>& statement, std::string_view sql) {
  if (statement) return true;
  auto prepared = connection.prepare(sql);
  if (!prepared) return false;
  statement.emplace(std::move(*prepared));
  return true;
}

// Steps a statement bound to one transaction id (?1) once.
bool run_for(sqlite::Statement& statement, std::int64_t id) {
  if (!statement.reset() || !statement.bind_int64(1, id)) return false;
  auto step = statement.step();
  return step && *step == sqlite::StepResult::Done;
}

// One rewrite the settle makes: the transaction's recomputed row, or none
// when its row is to go.
struct RowChange {
  std::int64_t transaction_id = 0;
  std::optional<ViewRow> row;
  bool stored = false;  // whether a row was stored before the rewrite
  std::optional<ViewRow> before;  // the row stored before the rewrite
};

// The counts kept beside the rows, from the schema on which the settle keeps
// them itself (no trigger of transaction_view_state does): what the rows the
// settle writes add to or take away from each bucket of account_view_count
// and each (import, account) of import_view_account, gathered while the rows
// are written and then applied in one statement or two per bucket and pair,
// instead of a trigger's statements per row. A count taken to zero or below
// loses its row, as the triggers' own decrements do one by one.
class KeptCounts {
 public:
  explicit KeptCounts(bool kept) : kept_(kept) {}
  bool kept() const { return kept_; }

  // The row comes (+1) or goes (-1) from its bucket.
  void add_row(const ViewRow& row, std::int64_t sign) {
    if (!kept_) return;
    buckets_[ViewBucket{row.account_id, row.transaction_type, row.direction, row.match_status, row.conflict_state,
                        row.sale_ready, row.review_kind, row.is_current, row.is_break}] += sign;
  }

  // The transaction's non-empty occurrences, per import, come (+1) to or go
  // (-1) from the account's count of that import. (An occurrence names a
  // transaction exactly when it is not an empty row, as the table's CHECK
  // holds, so they are counted off the covering index of its transaction.)
  std::expected<void, TransactionViewsFailure> add_occurrences(sqlite::Connection& connection,
                                                               std::int64_t transaction_id, std::int64_t account_id,
                                                               std::int64_t sign) {
    if (!kept_) return {};
    if (!prepare_once(connection, occurrences_,
                      "SELECT import_id,count(*) FROM transaction_occurrence INDEXED BY occurrence_active_membership "
                      "WHERE transaction_id=?1 GROUP BY import_id") ||
        !occurrences_->reset() || !occurrences_->bind_int64(1, transaction_id)) {
      return std::unexpected(TransactionViewsFailure::Statement);
    }
    for (;;) {
      auto step = occurrences_->step();
      if (!step) return std::unexpected(TransactionViewsFailure::Statement);
      if (*step != sqlite::StepResult::Row) break;
      if (occurrences_->column_type(0) != sqlite::ColumnType::Integer) {
        return std::unexpected(TransactionViewsFailure::Mismatch);
      }
      imports_[std::pair{occurrences_->column_int64(0), account_id}] += sign * occurrences_->column_int64(1);
    }
    return {};
  }

  // Occurrences of `import_id` come (positive) to or go (negative) from the
  // account's count of that import.
  void add_import_occurrences(std::int64_t import_id, std::int64_t account_id, std::int64_t delta) {
    if (!kept_) return;
    imports_[std::pair{import_id, account_id}] += delta;
  }

  // Writes what was gathered.
  std::expected<void, TransactionViewsFailure> apply(sqlite::Connection& connection) {
    if (!kept_) return {};
    constexpr std::string_view kBucket =
        "account_id=?1 AND transaction_type=?2 AND direction=?3 AND match_status=?4 AND conflict_state=?5 AND "
        "sale_ready=?6 AND review_kind=?7 AND is_current=?8 AND is_break=?9";
    // A count that keeps rows moves by the delta; otherwise a new bucket is
    // added, or one left with none removed. A write that moves rows between
    // existing buckets compiles one statement.
    std::optional<sqlite::Statement> change, add, remove;
    for (const auto& [bucket, delta] : buckets_) {
      if (delta == 0) continue;
      const auto bind = [&](sqlite::Statement& statement, std::int64_t value) {
        const auto& [account, type, direction, status, conflict, ready, review, current, breaks] = bucket;
        return statement.reset() && statement.bind_int64(1, account) && statement.bind_text(2, type) &&
               statement.bind_text(3, direction) && statement.bind_text(4, status) &&
               statement.bind_text(5, conflict) && statement.bind_int64(6, ready) && statement.bind_text(7, review) &&
               statement.bind_int64(8, current) && statement.bind_int64(9, breaks) && statement.bind_int64(10, value);
      };
      if (!prepare_once(connection, change,
                        "UPDATE account_view_count SET transactions=transactions+?10 WHERE " + std::string(kBucket) +
                            " AND transactions+?10>0") ||
          !bind(*change, delta) || !done(*change)) {
        return std::unexpected(TransactionViewsFailure::Statement);
      }
      if (connection.changes() != 0) continue;
      if (delta > 0) {
        if (!prepare_once(connection, add, "INSERT INTO account_view_count VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)") ||
            !bind(*add, delta) || !done(*add)) {
          return std::unexpected(TransactionViewsFailure::Statement);
        }
        continue;
      }
      if (!prepare_once(connection, remove,
                        "DELETE FROM account_view_count WHERE " + std::string(kBucket) + " AND transactions<=?10") ||
          !bind(*remove, -delta) || !done(*remove)) {
        return std::unexpected(TransactionViewsFailure::Statement);
      }
    }
    std::optional<sqlite::Statement> change_import, add_import, remove_import;
    for (const auto& [pair, delta] : imports_) {
      if (delta == 0) continue;
      const auto bind = [&](sqlite::Statement& statement, std::int64_t value) {
        return statement.reset() && statement.bind_int64(1, pair.first) && statement.bind_int64(2, pair.second) &&
               statement.bind_int64(3, value);
      };
      if (!prepare_once(connection, change_import,
                        "UPDATE import_view_account SET occurrences=occurrences+?3 WHERE import_id=?1 AND "
                        "account_id=?2 AND occurrences+?3>0") ||
          !bind(*change_import, delta) || !done(*change_import)) {
        return std::unexpected(TransactionViewsFailure::Statement);
      }
      if (connection.changes() != 0) continue;
      if (delta > 0) {
        if (!prepare_once(connection, add_import, "INSERT INTO import_view_account VALUES(?1,?2,?3)") ||
            !bind(*add_import, delta) || !done(*add_import)) {
          return std::unexpected(TransactionViewsFailure::Statement);
        }
        continue;
      }
      if (!prepare_once(connection, remove_import,
                        "DELETE FROM import_view_account WHERE import_id=?1 AND account_id=?2 AND occurrences<=?3") ||
          !bind(*remove_import, -delta) || !done(*remove_import)) {
        return std::unexpected(TransactionViewsFailure::Statement);
      }
    }
    buckets_.clear();
    imports_.clear();
    return {};
  }

 private:
  static bool done(sqlite::Statement& statement) {
    auto step = statement.step();
    return step && *step == sqlite::StepResult::Done;
  }
  bool kept_;
  ViewBucketCounts buckets_;
  ImportAccountCounts imports_;
  std::optional<sqlite::Statement> occurrences_;
};

// How many marked transactions gain a row (they became active) and lose one
// (they stopped being active) in a settle.
struct ActivenessChanges {
  std::int64_t appearing = 0;
  std::int64_t disappearing = 0;
};

// The settle of a write that committed or voided imports, before its rows are
// rewritten: the occurrences of the marked transactions that become active
// (they have no row and are active) or stop being active (they have a row and
// are not), as the ordered pass found them, taken into `counts` per import
// and account (+1 and -1 per occurrence: the account of the row that comes,
// or of the stored row that goes); the occurrences in an import the write
// committed are left out, as that import's counts are set from its
// occurrences once the rows are written (so that a commit of new
// transactions, whose every occurrence is its own, counts none here). Answers
// how many transactions come and go, which the rewrite must find too.
std::expected<ActivenessChanges, TransactionViewsFailure> gather_activeness_occurrences(sqlite::Connection& connection,
                                                                                        KeptCounts& counts,
                                                                                        const MarkedStates& marked) {
  static const std::string sql =
      std::string(kImportMarks.with) +
      "SELECT mk.transaction_id,o.import_id,count(*),b.account_id,v.account_id FROM marked mk CROSS JOIN "
      "transaction_occurrence o INDEXED BY occurrence_active_membership ON o.transaction_id=mk.transaction_id CROSS "
      "JOIN business_transaction b ON b.transaction_id=mk.transaction_id LEFT JOIN transaction_view_state v ON "
      "v.transaction_id=mk.transaction_id WHERE NOT EXISTS(SELECT 1 FROM summary_pending_import c WHERE "
      "c.import_id=o.import_id AND c.committed=1) GROUP BY mk.transaction_id,o.import_id";
  ActivenessChanges changes;
  for (const MarkedState& state : marked) {
    if (state.had_row == state.is_active) continue;
    ++(state.is_active ? changes.appearing : changes.disappearing);
  }
  if (changes.appearing == 0 && changes.disappearing == 0) return changes;
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(TransactionViewsFailure::Statement);
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(TransactionViewsFailure::Statement);
    if (*step != sqlite::StepResult::Row) break;
    for (int i = 0; i < 4; ++i) {
      if (statement->column_type(i) != sqlite::ColumnType::Integer) return std::unexpected(TransactionViewsFailure::Mismatch);
    }
    const MarkedState* state = marked_state(marked, statement->column_int64(0));
    if (state == nullptr) return std::unexpected(TransactionViewsFailure::Mismatch);
    if (state->had_row == state->is_active) continue;
    if (state->is_active) {
      counts.add_import_occurrences(statement->column_int64(1), statement->column_int64(3), statement->column_int64(2));
      continue;
    }
    if (statement->column_type(4) != sqlite::ColumnType::Integer) return std::unexpected(TransactionViewsFailure::Mismatch);
    counts.add_import_occurrences(statement->column_int64(1), statement->column_int64(4), -statement->column_int64(2));
  }
  return changes;
}

// Once the rows are written: each import the write committed gets its counts
// of import_view_account from its occurrences and the rows, in place of what
// it held (an import committed by the write had none before it, but a mark
// of an import committed earlier, as a migration writes, is set all the same).
std::expected<void, TransactionViewsFailure> set_committed_import_counts(sqlite::Connection& connection) {
  if (!connection.exec(
          "DELETE FROM import_view_account WHERE import_id IN (SELECT import_id FROM summary_pending_import WHERE "
          "committed=1);"
          "INSERT INTO import_view_account SELECT o.import_id,v.account_id,count(*) FROM summary_pending_import i CROSS "
          "JOIN transaction_occurrence o INDEXED BY ix_occ_import ON o.import_id=i.import_id CROSS JOIN "
          "transaction_view_state v ON v.transaction_id=o.transaction_id WHERE i.committed=1 GROUP BY "
          "o.import_id,v.account_id;")) {
    return std::unexpected(TransactionViewsFailure::Statement);
  }
  return {};
}

// Writes the settle's rewrites one at a time: a row without a
// recomputation is deleted, one that differs updated, a missing one inserted;
// each is read back at once and must equal its recomputation (else the write
// is refused), and its bucket and, unless the occurrences were gathered
// before (`gathered`), its transaction's occurrences are counted. Every so
// many rows (the write's fold_rows) it asks the write to fold its change log
// so far, so that the log of a large rewrite does not grow with it.
class RowWriter {
 public:
  RowWriter(sqlite::Connection& connection, KeptCounts& counts, bool gathered, const WriteChanges* fold)
      : connection_(connection), counts_(counts), gathered_(gathered), fold_(fold) {}

  const ActivenessChanges& rewritten() const { return rewritten_; }

  std::expected<void, TransactionViewsFailure> write(const RowChange& change) {
    if (!change.row) {
      if (!prepare_once(connection_, remove_, "DELETE FROM transaction_view_state WHERE transaction_id=?1") ||
          !run_for(*remove_, change.transaction_id)) {
        return std::unexpected(TransactionViewsFailure::Statement);
      }
    } else {
      std::optional<sqlite::Statement>& statement = change.stored ? update_ : insert_;
      if (!prepare_once(connection_, statement,
                        change.stored
                            ? "UPDATE transaction_view_state SET account_id=?2,transaction_type=?3,direction=?4,"
                              "match_status=?5,conflict_state=?6,sale_ready=?7,review_kind=?8,is_current=?9,is_break=?10 "
                              "WHERE transaction_id=?1"
                            : "INSERT INTO transaction_view_state(transaction_id,account_id,transaction_type,direction,"
                              "match_status,conflict_state,sale_ready,review_kind,is_current,is_break) "
                              "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)") ||
          !write_view_row(*statement, *change.row)) {
        return std::unexpected(TransactionViewsFailure::Statement);
      }
    }
    if (auto proved = read_back(change); !proved) return proved;
    if (auto counted = count(change); !counted) return counted;
    if (fold_ != nullptr && fold_->fold && ++since_fold_ >= std::max<std::int64_t>(fold_->fold_rows, 1)) {
      since_fold_ = 0;
      if (auto folded = fold_->fold(); !folded) return folded;
    }
    return {};
  }

 private:
  std::expected<void, TransactionViewsFailure> read_back(const RowChange& change) {
    if (!prepare_once(connection_, back_, "SELECT * FROM transaction_view_state WHERE transaction_id=?1") ||
        !back_->reset() || !back_->bind_int64(1, change.transaction_id)) {
      return std::unexpected(TransactionViewsFailure::Statement);
    }
    auto step = back_->step();
    if (!step) return std::unexpected(TransactionViewsFailure::Statement);
    if (*step != sqlite::StepResult::Row) {
      if (change.row) return std::unexpected(TransactionViewsFailure::Mismatch);
      return back_->reset() ? std::expected<void, TransactionViewsFailure>()
                            : std::unexpected(TransactionViewsFailure::Statement);
    }
    if (!change.row) return std::unexpected(TransactionViewsFailure::Mismatch);
    auto read = view_row_of(*back_);
    if (!read) return std::unexpected(read.error());
    if (*read != *change.row) return std::unexpected(TransactionViewsFailure::Mismatch);
    if (!back_->reset()) return std::unexpected(TransactionViewsFailure::Statement);
    return {};
  }

  std::expected<void, TransactionViewsFailure> count(const RowChange& change) {
    if (!counts_.kept()) return {};
    const ViewRow* before = change.before ? &*change.before : nullptr;
    const ViewRow* after = change.row ? &*change.row : nullptr;
    if (before != nullptr) counts_.add_row(*before, -1);
    if (after != nullptr) counts_.add_row(*after, 1);
    const bool moved = before != nullptr && after != nullptr && before->account_id != after->account_id;
    if (gathered_ && !moved) {
      if (before == nullptr) ++rewritten_.appearing;
      if (after == nullptr) ++rewritten_.disappearing;
      return {};
    }
    if (before != nullptr && (after == nullptr || moved)) {
      if (auto taken = counts_.add_occurrences(connection_, change.transaction_id, before->account_id, -1); !taken) {
        return taken;
      }
    }
    if (after != nullptr && (before == nullptr || moved)) {
      if (auto added = counts_.add_occurrences(connection_, change.transaction_id, after->account_id, 1); !added) {
        return added;
      }
    }
    return {};
  }

  sqlite::Connection& connection_;
  KeptCounts& counts_;
  bool gathered_;
  const WriteChanges* fold_;
  std::optional<sqlite::Statement> remove_, update_, insert_, back_;
  ActivenessChanges rewritten_;
  std::int64_t since_fold_ = 0;
};

// Rewrites the stored rows of the marked transactions to their
// recomputation, computed once: a row without a recomputation (the
// transaction is no longer active) is deleted, one that differs is updated
// (the counts follow through the table's triggers), a missing one is
// inserted. The recomputation and the stored rows are walked side by side in
// id order; what is equal is proved so by that reading (nothing but this
// rewrite writes the table inside the settle), and each rewritten row is read
// back and must equal its recomputation, else the write is refused. (Plain
// statements: an outer conflict clause would take the place of the count
// triggers' own.)
std::expected<void, TransactionViewsFailure> rewrite_marked(sqlite::Connection& connection, Recomputed which,
                                                            KeptCounts& counts,
                                                            const MarkSource& source = kPendingMarks,
                                                            const ActivenessChanges* gathered = nullptr,
                                                            MarkedStates* breaks = nullptr,
                                                            const WriteChanges* fold = nullptr) {
  const bool every = which != Recomputed::Marked;
  const bool beside = which == Recomputed::EveryButChain || which == Recomputed::EveryButChainAndReviews;
  // The holders are grouped in one pass when the marks are at least a
  // quarter as many as the holders: each keyed transaction then saves more
  // lookups than its share of the pass costs. Of the marks of imports, as
  // many take the statement of joins.
  static const std::string per_row_sql = recomputed_marked_sql(false);
  static const std::string grouped_sql = recomputed_marked_sql(true);
  // The marks of imports take their chain breaks from the ordered pass.
  static const std::string imports_per_row_sql = recomputed_marked_sql(false, kImportMarks, false);
  static const std::string imports_joined_sql = recomputed_marked_joined_sql(kImportMarks, false);
  static const std::string every_sql = recomputed_every_sql();
  static const std::string every_but_chain_sql = recomputed_every_but_chain_sql(false);
  static const std::string every_but_chain_and_reviews_sql = recomputed_every_but_chain_sql(true);
  static const std::string many_pending_sql =
      "SELECT (SELECT count(*) FROM view_pending_transaction)*4>=(SELECT count(*) FROM phone_key_holder)";
  static const std::string many_imports_sql = std::string(kImportMarks.with) +
                                              "SELECT (SELECT count(*) FROM marked)*4>=(SELECT count(*) FROM "
                                              "phone_key_holder)";
  bool many = true;
  if (!every) {
    auto counted = settle_truth(connection, source.imports ? many_imports_sql : many_pending_sql);
    if (!counted) return std::unexpected(counted.error());
    many = *counted;
  }
  const std::string& recomputed_sql = which == Recomputed::EveryButChainAndReviews ? every_but_chain_and_reviews_sql
                                     : which == Recomputed::EveryButChain           ? every_but_chain_sql
                                     : every                              ? every_sql
                                     : source.imports                     ? (many ? imports_joined_sql : imports_per_row_sql)
                                     : many                               ? grouped_sql
                                                                          : per_row_sql;
  // Each change is written, read back and proved, and counted. The marks of
  // imports write each change as the walk finds it (their stored rows are
  // looked up by id from the marks, so a row written behind the walk is
  // never read again), which holds no more than one row in memory however
  // many the import brings; the others gather the changes first.
  RowWriter writer(connection, counts, gathered != nullptr, fold);
  const bool streamed = source.imports;
  std::vector<RowChange> changes;
  const auto take = [&](RowChange change) -> std::expected<void, TransactionViewsFailure> {
    if (streamed) return writer.write(change);
    changes.push_back(std::move(change));
    return {};
  };
  if (beside) {
    // One row per stored row: the recomputation and the stored row side by
    // side.
    auto both = ViewRowCursor::open(connection, recomputed_sql, true);
    if (!both) return std::unexpected(both.error());
    while (both->has_row()) {
      if (!both->same_as_beside()) {
        if (auto taken = take(RowChange{both->id(), both->row(), true, both->row_beside()}); !taken) return taken;
      }
      if (auto next = both->next(); !next) return next;
    }
  } else {
    if (source.imports && breaks == nullptr) return std::unexpected(TransactionViewsFailure::Statement);
    auto recomputed = source.imports ? ViewRowCursor::open_with_breaks(connection, recomputed_sql, *breaks)
                                     : ViewRowCursor::open(connection, recomputed_sql);
    if (!recomputed) return std::unexpected(recomputed.error());
    static const std::string stored_marked = stored_marked_sql();
    static const std::string stored_imports = stored_marked_sql(kImportMarks);
    auto stored = ViewRowCursor::open(connection, every ? std::string(kStoredEvery)
                                                        : source.imports ? stored_imports : stored_marked);
    if (!stored) return std::unexpected(stored.error());
    while (recomputed->has_row() || stored->has_row()) {
      std::optional<RowChange> change;
      if (recomputed->has_row() && stored->has_row() && recomputed->id() == stored->id()) {
        if (!recomputed->same_as(*stored)) change = RowChange{recomputed->id(), recomputed->row(), true, stored->row()};
        if (auto next = recomputed->next(); !next) return next;
        if (auto next = stored->next(); !next) return next;
      } else if (recomputed->has_row() && (!stored->has_row() || recomputed->id() < stored->id())) {
        change = RowChange{recomputed->id(), recomputed->row(), false, std::nullopt};
        if (auto next = recomputed->next(); !next) return next;
      } else {
        change = RowChange{stored->id(), std::nullopt, true, stored->row()};
        if (auto next = stored->next(); !next) return next;
      }
      if (change) {
        if (auto taken = take(std::move(*change)); !taken) return taken;
      }
    }
  }
  for (const RowChange& change : changes) {
    if (auto written = writer.write(change); !written) return written;
  }
  if (!counts.kept()) return {};
  // With the occurrences of the rows that came and went gathered before the
  // rewrite (the marks of imports), only the rewrite's own count of them is
  // compared with what was gathered.
  if (gathered != nullptr && (writer.rewritten().appearing != gathered->appearing ||
                              writer.rewritten().disappearing != gathered->disappearing)) {
    return std::unexpected(TransactionViewsFailure::Mismatch);
  }
  return counts.apply(connection);
}

// The chain breaks of the successors (see successor_breaks_sql): each
// one's is_break is compared with its recomputation and rewritten where it
// differs; a rewritten row is read back and must equal the break the
// successor's own chain step gives, else the write is refused. A successor
// listed twice (the successor of two marked transactions) must be given the
// same break each time. A successor without a stored row (which no active
// transaction lacks between writes) is marked instead, so that the rewrite
// of the marks computes its whole row.
std::expected<void, TransactionViewsFailure> apply_successor_breaks(
    sqlite::Connection& connection, KeptCounts& counts,
    std::map<std::int64_t, std::pair<std::optional<ViewRow>, std::int64_t>>& successors);

std::expected<void, TransactionViewsFailure> rewrite_successor_breaks(sqlite::Connection& connection,
                                                                      KeptCounts& counts) {
  static const std::string listing_sql = successor_breaks_sql();
  // Each successor once: its stored row (none when it has none) and its
  // recomputed break.
  std::map<std::int64_t, std::pair<std::optional<ViewRow>, std::int64_t>> successors;
  {
    auto listed = connection.prepare(listing_sql);
    if (!listed) return std::unexpected(TransactionViewsFailure::Statement);
    for (;;) {
      auto step = listed->step();
      if (!step) return std::unexpected(TransactionViewsFailure::Statement);
      if (*step != sqlite::StepResult::Row) break;
      if (listed->column_count() != 12 || listed->column_type(10) != sqlite::ColumnType::Integer ||
          listed->column_type(11) != sqlite::ColumnType::Integer) {
        return std::unexpected(TransactionViewsFailure::Statement);
      }
      const std::int64_t id = listed->column_int64(11);
      const std::int64_t recomputed = listed->column_int64(10);
      std::optional<ViewRow> stored;
      if (listed->column_type(0) != sqlite::ColumnType::Null) {
        auto row = view_row_of(*listed, 2);
        if (!row) return std::unexpected(row.error());
        if (row->transaction_id != id) return std::unexpected(TransactionViewsFailure::Mismatch);
        stored = std::move(*row);
      }
      const auto [at, first] = successors.try_emplace(id, std::move(stored), recomputed);
      if (!first && at->second.second != recomputed) return std::unexpected(TransactionViewsFailure::Mismatch);
    }
  }
  return apply_successor_breaks(connection, counts, successors);
}

// The successors found, each with its stored row (none when it has none) and
// its recomputed break: a row whose break differs is rewritten, read back and
// proved against the break the successor's own chain step gives; one without
// a row is marked (see rewrite_successor_breaks).
std::expected<void, TransactionViewsFailure> apply_successor_breaks(
    sqlite::Connection& connection, KeptCounts& counts,
    std::map<std::int64_t, std::pair<std::optional<ViewRow>, std::int64_t>>& successors) {
  static const std::string compare_sql = "SELECT v.*," + chain_break_sql() +
                                         " FROM transaction_view_state v CROSS JOIN business_transaction b ON "
                                         "b.transaction_id=v.transaction_id WHERE v.transaction_id=?1";
  if (successors.empty()) return {};
  std::optional<sqlite::Statement> compare, update, mark;
  for (auto& [id, listed] : successors) {
    auto& [before, recomputed] = listed;
    if (!before) {
      if (!prepare_once(connection, mark, "INSERT OR IGNORE INTO view_pending_transaction(transaction_id) VALUES(?1)") ||
          !run_for(*mark, id)) {
        return std::unexpected(TransactionViewsFailure::Statement);
      }
      continue;
    }
    if (before->is_break == recomputed) continue;
    if (!prepare_once(connection, update, "UPDATE transaction_view_state SET is_break=?2 WHERE transaction_id=?1") ||
        !update->reset() || !update->bind_int64(1, id) || !update->bind_int64(2, recomputed)) {
      return std::unexpected(TransactionViewsFailure::Statement);
    }
    auto written = update->step();
    if (!written || *written != sqlite::StepResult::Done || connection.changes() != 1) {
      return std::unexpected(TransactionViewsFailure::Statement);
    }
    if (!prepare_once(connection, compare, compare_sql) || !compare->reset() || !compare->bind_int64(1, id)) {
      return std::unexpected(TransactionViewsFailure::Statement);
    }
    auto again = compare->step();
    if (!again || *again != sqlite::StepResult::Row || compare->column_type(9) != sqlite::ColumnType::Integer ||
        compare->column_type(10) != sqlite::ColumnType::Integer || compare->column_int64(9) != recomputed ||
        compare->column_int64(10) != recomputed) {
      return std::unexpected(TransactionViewsFailure::Mismatch);
    }
    if (!compare->reset()) return std::unexpected(TransactionViewsFailure::Statement);
    counts.add_row(*before, -1);
    before->is_break = recomputed;
    counts.add_row(*before, 1);
  }
  return counts.apply(connection);
}

// The chain of a write that committed or voided imports, worked out in one
// ordered pass over each account's time index: the break of every marked
// transaction that is active, and the successors to settle (an unmarked
// active transaction whose predecessor changed: the first active transaction
// after one whose activeness changed). The marked transactions are taken in
// chain order. The pass steps forward along the index from one marked
// transaction to the next when the next lies right after it (within
// kCloseSteps) or while a successor is still to be found, and seeks the next
// one otherwise, stepping back from it to the active transaction before it:
// each step reads a transaction's row beside the index, as a seek does, so
// that stepping over the unmarked transactions between two marked ones pays
// only where they are few. Every transaction is stepped on at most once in each direction,
// where a walk from each voided transaction over all the voided ones after it
// would cross a run of n of them n times. In an account whose every
// transaction is marked (the first import of an account) nothing lies between
// two marked transactions, and no index is walked. The break of a transaction
// follows from its balance before and the balance after of the last active one
// before it, as chain_break_sql gives it.
//   A marked transaction's activeness is worked out from its occurrences. An
// unmarked one's did not change in this write (only an import's commit or
// void changes which transactions are active, and every transaction of such
// an import is marked), so it is active exactly when it has its stored row,
// as between writes every active transaction has and no other (which the
// open-time check proves and every settle keeps): the pass reads that row,
// which is also the row of a successor it finds. apply_successor_breaks
// rewrites and proves the successors; the marked rows take their breaks into
// their recomputation (rewrite_marked).
std::expected<MarkedStates, TransactionViewsFailure> settle_chain_in_order(sqlite::Connection& connection,
                                                                           KeptCounts& counts) {
  constexpr int kCloseSteps = 1;
  static const std::string marked_sql =
      std::string(kImportMarks.with) +
      "SELECT mk.transaction_id,EXISTS(SELECT 1 FROM transaction_view_state v WHERE v.transaction_id=mk.transaction_id),"
      + active_joined("b") +
      " FROM marked mk CROSS JOIN business_transaction b ON b.transaction_id=mk.transaction_id ORDER BY mk.transaction_id";
  static const std::string chain_sql =
      std::string(kImportMarks.with) +
      "SELECT b.transaction_id,b.account_id,b.interpreted_at,b.transaction_number,b.balance_before_minor,"
      "b.balance_after_minor FROM marked mk CROSS JOIN business_transaction b ON b.transaction_id=mk.transaction_id "
      "ORDER BY b.account_id,b.interpreted_at,b.transaction_number";
  // The accounts whose every transaction is marked (the first import of an
  // account): there the marked transactions follow one another in the chain
  // with nothing between them, and the pass takes each one's predecessor from
  // the marked one before it without walking the index.
  static const std::string whole_sql =
      std::string(kImportMarks.with) +
      "SELECT b.account_id FROM marked mk CROSS JOIN business_transaction b ON b.transaction_id=mk.transaction_id "
      "GROUP BY b.account_id HAVING count(*)=(SELECT count(*) FROM business_transaction t INDEXED BY "
      "ix_tx_account_time WHERE t.account_id=b.account_id)";
  // From a marked transaction on (itself first), and back from one.
  static const std::string forward_sql =
      "SELECT s.transaction_id,s.balance_before_minor,s.balance_after_minor,v.* FROM business_transaction s INDEXED BY "
      "ix_tx_account_time LEFT JOIN transaction_view_state v ON v.transaction_id=s.transaction_id WHERE s.account_id=?1 "
      "AND (s.interpreted_at,s.transaction_number)>=(?2,?3) ORDER BY s.interpreted_at,s.transaction_number";
  static const std::string backward_sql =
      "SELECT s.transaction_id,s.balance_after_minor,v.transaction_id IS NOT NULL FROM business_transaction s INDEXED BY "
      "ix_tx_account_time LEFT JOIN transaction_view_state v ON v.transaction_id=s.transaction_id WHERE "
      "s.account_id=?1 AND (s.interpreted_at,s.transaction_number)<(?2,?3) ORDER BY s.interpreted_at "
      "DESC,s.transaction_number DESC";
  using Balance = std::optional<std::string>;
  const auto balance_of = [](const sqlite::Statement& statement, int column) -> std::expected<Balance, TransactionViewsFailure> {
    switch (statement.column_type(column)) {
      case sqlite::ColumnType::Null: return Balance();
      case sqlite::ColumnType::Text: return Balance(std::string(statement.column_text(column)));
      default: return std::unexpected(TransactionViewsFailure::Mismatch);
    }
  };
  const auto is_integer = [](const sqlite::Statement& statement, int column) {
    return statement.column_type(column) == sqlite::ColumnType::Integer;
  };
  MarkedStates marked;
  {
    auto listed = connection.prepare(marked_sql);
    if (!listed) return std::unexpected(TransactionViewsFailure::Statement);
    for (;;) {
      auto step = listed->step();
      if (!step) return std::unexpected(TransactionViewsFailure::Statement);
      if (*step != sqlite::StepResult::Row) break;
      if (!is_integer(*listed, 0) || !is_integer(*listed, 1) || !is_integer(*listed, 2)) {
        return std::unexpected(TransactionViewsFailure::Mismatch);
      }
      marked.push_back(MarkedState{listed->column_int64(0), listed->column_int64(1) != 0, listed->column_int64(2) != 0});
    }
  }
  std::vector<std::int64_t> whole_accounts;
  {
    auto listed = connection.prepare(whole_sql);
    if (!listed) return std::unexpected(TransactionViewsFailure::Statement);
    for (;;) {
      auto step = listed->step();
      if (!step) return std::unexpected(TransactionViewsFailure::Statement);
      if (*step != sqlite::StepResult::Row) break;
      if (!is_integer(*listed, 0)) return std::unexpected(TransactionViewsFailure::Mismatch);
      whole_accounts.push_back(listed->column_int64(0));
    }
  }
  auto chain = connection.prepare(chain_sql);
  auto forward = connection.prepare(forward_sql);
  auto backward = connection.prepare(backward_sql);
  if (!chain || !forward || !backward) return std::unexpected(TransactionViewsFailure::Statement);
  // The account of a wholly marked stretch being taken, if any.
  std::optional<std::int64_t> whole_account;
  std::map<std::int64_t, std::pair<std::optional<ViewRow>, std::int64_t>> successors;
  // The walk: the account it is in, whether the forward statement stands on
  // a row of it, the balance after of the last active transaction passed
  // (none: no active transaction before), and whether the next active
  // transaction's predecessor changed.
  bool walking = false;
  std::int64_t account = 0;
  std::optional<Balance> last_active;
  bool pending = false;
  const auto break_after = [&last_active](const Balance& before) -> std::int8_t {
    return before && last_active && last_active->has_value() && **last_active != *before ? 1 : 0;
  };
  // Steps the forward statement once: false at the end of the account.
  std::int64_t stepped_id = 0;
  bool stepped_has_row = false;
  const auto step_forward = [&]() -> std::expected<bool, TransactionViewsFailure> {
    auto moved = forward->step();
    if (!moved) return std::unexpected(TransactionViewsFailure::Statement);
    if (*moved != sqlite::StepResult::Row) return false;
    if (!is_integer(*forward, 0)) return std::unexpected(TransactionViewsFailure::Mismatch);
    stepped_id = forward->column_int64(0);
    stepped_has_row = forward->column_type(3) != sqlite::ColumnType::Null;
    return true;
  };
  // An unmarked transaction stepped on: active when it has its row; the
  // successor waited for when the predecessor changed.
  const auto pass_unmarked = [&]() -> std::expected<void, TransactionViewsFailure> {
    if (!stepped_has_row) return {};
    auto before = balance_of(*forward, 1);
    auto after = balance_of(*forward, 2);
    if (!before || !after) return std::unexpected(TransactionViewsFailure::Mismatch);
    if (pending) {
      auto row = view_row_at(*forward, 3);
      if (!row) return std::unexpected(row.error());
      if (row->transaction_id != stepped_id) return std::unexpected(TransactionViewsFailure::Mismatch);
      const std::int64_t recomputed = break_after(*before);
      const auto [at, first] = successors.try_emplace(stepped_id, std::move(*row), recomputed);
      if (!first && at->second.second != recomputed) return std::unexpected(TransactionViewsFailure::Mismatch);
      pending = false;
    }
    last_active = std::move(*after);
    return {};
  };
  // Ends the walk of an account: a successor still waited for is the next
  // active transaction, or none at the account's end.
  const auto finish_account = [&]() -> std::expected<void, TransactionViewsFailure> {
    while (walking && pending) {
      auto more = step_forward();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (marked_state(marked, stepped_id) != nullptr) return std::unexpected(TransactionViewsFailure::Mismatch);
      if (auto passed = pass_unmarked(); !passed) return passed;
    }
    pending = false;
    walking = false;
    return {};
  };
  for (;;) {
    auto step = chain->step();
    if (!step) return std::unexpected(TransactionViewsFailure::Statement);
    if (*step != sqlite::StepResult::Row) break;
    if (!is_integer(*chain, 0) || !is_integer(*chain, 1) || chain->column_type(2) != sqlite::ColumnType::Text ||
        chain->column_type(3) != sqlite::ColumnType::Text) {
      return std::unexpected(TransactionViewsFailure::Mismatch);
    }
    const std::int64_t id = chain->column_int64(0);
    MarkedState* state = marked_state(marked, id);
    if (state == nullptr) return std::unexpected(TransactionViewsFailure::Mismatch);
    if (walking && chain->column_int64(1) != account) {
      if (auto finished = finish_account(); !finished) return std::unexpected(finished.error());
    }
    if (!whole_account || *whole_account != chain->column_int64(1)) {
      whole_account.reset();
      if (std::find(whole_accounts.begin(), whole_accounts.end(), chain->column_int64(1)) != whole_accounts.end()) {
        // A wholly marked account begins: no transaction before its first.
        whole_account = chain->column_int64(1);
        last_active.reset();
      }
    }
    if (whole_account) {
      if (state->is_active) {
        auto before = balance_of(*chain, 4);
        auto after = balance_of(*chain, 5);
        if (!before || !after) return std::unexpected(TransactionViewsFailure::Mismatch);
        state->is_break = break_after(*before);
        last_active = std::move(*after);
      }
      continue;
    }
    // Close enough: step on to it (passing what lies between).
    bool reached = false;
    if (walking) {
      for (int steps = 0;; ++steps) {
        if (!pending && steps >= kCloseSteps) break;
        auto more = step_forward();
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::unexpected(TransactionViewsFailure::Mismatch);  // it lies ahead
        if (stepped_id == id) {
          reached = true;
          break;
        }
        if (marked_state(marked, stepped_id) != nullptr) return std::unexpected(TransactionViewsFailure::Mismatch);
        if (auto passed = pass_unmarked(); !passed) return std::unexpected(passed.error());
      }
    }
    if (!reached) {
      // Seek it, and step back to the active transaction before it.
      account = chain->column_int64(1);
      const std::string time(chain->column_text(2));
      const std::string number(chain->column_text(3));
      last_active.reset();
      if (!backward->reset() || !backward->bind_int64(1, account) || !backward->bind_text(2, time) ||
          !backward->bind_text(3, number)) {
        return std::unexpected(TransactionViewsFailure::Statement);
      }
      for (;;) {
        auto moved = backward->step();
        if (!moved) return std::unexpected(TransactionViewsFailure::Statement);
        if (*moved != sqlite::StepResult::Row) break;
        if (!is_integer(*backward, 0) || !is_integer(*backward, 2)) return std::unexpected(TransactionViewsFailure::Mismatch);
        const MarkedState* behind = marked_state(marked, backward->column_int64(0));
        if (!(behind != nullptr ? behind->is_active : backward->column_int64(2) != 0)) continue;
        auto after = balance_of(*backward, 1);
        if (!after) return std::unexpected(after.error());
        last_active = std::move(*after);
        break;
      }
      if (!backward->reset() || !forward->reset() || !forward->bind_int64(1, account) || !forward->bind_text(2, time) ||
          !forward->bind_text(3, number)) {
        return std::unexpected(TransactionViewsFailure::Statement);
      }
      auto more = step_forward();
      if (!more) return std::unexpected(more.error());
      if (!*more || stepped_id != id) return std::unexpected(TransactionViewsFailure::Mismatch);
      walking = true;
      pending = false;
    }
    // The marked transaction itself.
    if (state->is_active) {
      auto before = balance_of(*forward, 1);
      auto after = balance_of(*forward, 2);
      if (!before || !after) return std::unexpected(TransactionViewsFailure::Mismatch);
      state->is_break = break_after(*before);
      last_active = std::move(*after);
    }
    pending = state->had_row != state->is_active || (pending && !state->is_active);
  }
  if (auto finished = finish_account(); !finished) return std::unexpected(finished.error());
  if (!forward->reset()) return std::unexpected(TransactionViewsFailure::Statement);
  if (auto applied = apply_successor_breaks(connection, counts, successors); !applied) {
    return std::unexpected(applied.error());
  }
  return marked;
}

// The inputs of every derived column but review_kind (see the header).
constexpr std::array<std::string_view, 14> kInputsButReviews = {
    "business_transaction", "committed_import",     "import_void",       "match_result",
    "phone_entry",          "phone_evaluation",     "phone_key_current", "phone_key_generation",
    "phone_key_holder",     "resolution_current",   "resolution_decision", "resolution_event",
    "rule_set",             "transaction_occurrence"};


// The settle of a write that changed no input but the reviews. Such a write
// cannot make a transaction active or inactive, so the marked transactions
// that have a row are the marked ones that are active, and only their
// review_kind can have moved: it is rewritten where it differs from its
// recomputation, then no marked row may differ from it any more. Where the
// settle keeps the counts, the rows that move are read first (for their
// buckets) and each is rewritten by its id to the review read with it.
std::expected<void, TransactionViewsFailure> rewrite_marked_reviews(sqlite::Connection& connection,
                                                                    KeptCounts& counts) {
  static const std::string changing =
      "SELECT v.*," + latest_review_kind("v") + " FROM view_pending_transaction p CROSS JOIN transaction_view_state v "
      "ON v.transaction_id=p.transaction_id WHERE v.review_kind IS NOT " + latest_review_kind("v");
  static const std::string update =
      "UPDATE transaction_view_state SET review_kind=" + latest_review_kind("transaction_view_state") +
      " WHERE transaction_id IN (SELECT transaction_id FROM view_pending_transaction) AND review_kind IS NOT " +
      latest_review_kind("transaction_view_state");
  static const std::string differs =
      "SELECT EXISTS(SELECT 1 FROM view_pending_transaction p CROSS JOIN transaction_view_state v ON "
      "v.transaction_id=p.transaction_id WHERE v.review_kind IS NOT " + latest_review_kind("v") + ")";
  if (counts.kept()) {
    std::vector<std::pair<std::int64_t, std::string>> moved;
    {
      auto rows = connection.prepare(changing);
      if (!rows) return std::unexpected(TransactionViewsFailure::Statement);
      for (;;) {
        auto step = rows->step();
        if (!step) return std::unexpected(TransactionViewsFailure::Statement);
        if (*step != sqlite::StepResult::Row) break;
        auto row = view_row_of(*rows, 1);
        if (!row) return std::unexpected(row.error());
        if (rows->column_type(10) != sqlite::ColumnType::Text) {
          return std::unexpected(TransactionViewsFailure::Mismatch);
        }
        counts.add_row(*row, -1);
        row->review_kind = std::string(rows->column_text(10));
        counts.add_row(*row, 1);
        moved.emplace_back(row->transaction_id, std::move(row->review_kind));
      }
    }
    std::optional<sqlite::Statement> rewrite;
    for (const auto& [id, kind] : moved) {
      if (!prepare_once(connection, rewrite,
                        "UPDATE transaction_view_state SET review_kind=?2 WHERE transaction_id=?1") ||
          !rewrite->reset() || !rewrite->bind_int64(1, id) || !rewrite->bind_text(2, kind)) {
        return std::unexpected(TransactionViewsFailure::Statement);
      }
      auto written = rewrite->step();
      if (!written || *written != sqlite::StepResult::Done || connection.changes() != 1) {
        return std::unexpected(TransactionViewsFailure::Statement);
      }
    }
  } else if (!connection.exec(update)) {
    return std::unexpected(TransactionViewsFailure::Statement);
  }
  auto left = settle_truth(connection, differs);
  if (!left) return std::unexpected(left.error());
  if (*left) return std::unexpected(TransactionViewsFailure::Mismatch);
  return counts.apply(connection);
}

std::expected<bool, TransactionViewsFailure> only_reviews_changed(const WriteChanges& changes) {
  if (!changes.changed) return false;
  auto changed = changes.changed(kInputsButReviews, "workspace_state", "classified_fingerprint");
  if (!changed) return std::unexpected(changed.error());
  return !*changed;
}


// The check's own recomputation of is_current for transaction b, over the
// joins of kCheckedFreshnessJoins: transaction_view_source's freshness with
// each column of match_freshness_base put as the view's own join gives it
// (the same table's column, so of the same affinity and collation). It is
// written apart from the settle's statements, so that a fault in one is not
// mirrored in the other.
//   Its test is a CASE condition, which SQLite evaluates term by term and
// stops at the first that decides it, instead of a value, for which it
// evaluates every term of the predicate on every row (over 500 steps of its
// machine a row); and a transaction's holders are counted at most once: the
// predicate compares the result's holder count with the count first, and
// every later term inside the same conjunction, which cannot hold unless
// the two are equal, takes the result's count. The first holder is looked up
// only for a result that claims a unique holder. A transaction without its
// introducing occurrence, or a workspace without its state, has no row of
// match_freshness_base, so its freshness is 0, as the view gives it; so it
// is where the predicate is not true.
constexpr std::string_view kCheckedFreshness =
    "CASE WHEN o.occurrence_id IS NOT NULL AND ws.singleton IS NOT NULL AND "
    "(m.transaction_id IS NOT NULL) = 1 AND m.explicitly_stale = 0 AND m.matching_fingerprint IS NOT NULL AND "
    "m.matching_fingerprint = ws.classified_fingerprint AND rr.matching_fingerprint = ws.classified_fingerprint AND ("
    " (b.transaction_type <> 'Pay to merchant' AND m.status = 'NotApplicable' AND m.matching_field IS NULL AND "
    "m.phone_id IS NULL)"
    " OR (b.transaction_type = 'Pay to merchant' AND o.raw_o = '' AND m.status = 'NotMatchable' AND "
    "m.reason = 'NoPhone' AND m.phone_id IS NULL)"
    " OR (b.transaction_type = 'Pay to merchant' AND o.raw_o <> '' AND m.matching_field = 'O' AND "
    "m.phone_id IS NOT NULL AND p.transaction_id = b.transaction_id AND p.field_code = 'O' AND "
    "e.revision = m.phone_revision AND e.matching_fingerprint = m.matching_fingerprint AND ("
    " (e.state <> 'Valid' AND m.status = 'NotMatchable' AND m.reason = e.state AND m.normalized_key IS NULL)"
    " OR (e.state = 'Valid' AND e.normalized_key = m.normalized_key AND m.key_generation_id = k.generation_id AND "
    "g.matching_fingerprint = m.matching_fingerprint AND "
    "m.holder_count = (SELECT count(*) FROM phone_key_holder h WHERE h.normalized_key=m.normalized_key) AND ("
    " (m.holder_count > 0 AND rc.state = 'NeedsReview' AND m.status = 'Conflict' AND "
    "m.conflict_state = 'NeedsReview' AND m.reason = 'ResolutionNeedsReview' AND m.attributed_contact_id IS NULL)"
    " OR (m.holder_count >= 2 AND rc.state = 'Active' AND m.status = 'Conflict' AND m.conflict_state = 'Resolved' "
    "AND m.reason = 'SharedKey' AND m.attributed_contact_id = cd.selected_contact_id)"
    " OR (m.holder_count >= 2 AND rc.state IS NOT 'Active' AND rc.state IS NOT 'NeedsReview' AND "
    "m.status = 'Conflict' AND m.conflict_state = 'Unresolved' AND m.reason = 'SharedKey' AND "
    "m.attributed_contact_id IS NULL)"
    " OR (m.holder_count = 1 AND rc.state IS NOT 'NeedsReview' AND m.status = 'Matched' AND "
    "m.conflict_state IS NULL AND m.reason = 'UniqueHolder' AND "
    "m.attributed_contact_id = (SELECT min(h.contact_id) FROM phone_key_holder h WHERE "
    "h.normalized_key=m.normalized_key))"
    " OR (m.holder_count = 0 AND m.status = 'Unmatched' AND m.conflict_state IS NULL AND m.reason = 'NoHolder' "
    "AND m.attributed_contact_id IS NULL)"
    " ) AND ("
    " (rc.event_id IS NULL AND g.resolution_event_id IS NULL) OR g.resolution_event_id = rc.event_id"
    " OR (ce.event_type = 'CarriedForward' AND ge.decision_id = rc.decision_id AND ge.state_after = 'Active' AND "
    "rc.state = 'Active')"
    " ) ) ) ) ) THEN 1 ELSE 0 END";

// The rows kCheckedFreshness reads beside transaction b and its match result
// m: the joins of match_freshness_base (each on a key of its table, so at
// most one row each) and the workspace's state.
constexpr std::string_view kCheckedFreshnessJoins =
    "LEFT JOIN transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id "
    "LEFT JOIN workspace_state ws ON ws.singleton=1 "
    "LEFT JOIN rule_set rr ON rr.rule_version=m.rule_version "
    "LEFT JOIN phone_entry p ON p.phone_id=m.phone_id "
    "LEFT JOIN phone_evaluation e ON e.phone_id=m.phone_id "
    "LEFT JOIN phone_key_current k ON k.normalized_key=m.normalized_key "
    "LEFT JOIN phone_key_generation g ON g.generation_id=k.generation_id "
    "LEFT JOIN resolution_event ge ON ge.event_id=g.resolution_event_id "
    "LEFT JOIN resolution_current rc ON rc.normalized_key=m.normalized_key "
    "LEFT JOIN resolution_event ce ON ce.event_id=rc.event_id "
    "LEFT JOIN resolution_decision cd ON cd.decision_id=rc.decision_id ";

// The check's own chain break of transaction b, as transaction_view_source
// gives it: the balance after of the last active transaction of b's account
// before it. The unary + leaves b's side of the row value without affinity,
// so that the comparison takes the index's TEXT affinity and both columns
// bound the range of ix_tx_account_time (the columns are TEXT NOT NULL of a
// STRICT table: the same values compared); compared as the view compares
// them, SQLite bounds the range by interpreted_at alone and walks every
// earlier transaction of the same time.
std::string checked_chain_break() {
  return "CASE WHEN b.balance_before_minor IS NULL THEN 0 ELSE coalesce((SELECT pb.balance_after_minor IS NOT NULL AND "
         "pb.balance_after_minor<>b.balance_before_minor FROM business_transaction pb INDEXED BY ix_tx_account_time "
         "WHERE pb.account_id=b.account_id AND (pb.interpreted_at,pb.transaction_number)<(+b.interpreted_at,"
         "+b.transaction_number) AND " +
         active("pb") + " ORDER BY pb.interpreted_at DESC,pb.transaction_number DESC LIMIT 1),0) END";
}

// The recomputation of the full check, in each account's chain order: the
// source view's columns with the balances the chain compares, next to the
// stored row (its columns NULL when it is missing). The predecessor's balance
// comes from the window of the account's active transactions; a range looks
// each row's predecessor up. Each row's columns are worked out once, from one
// read of the transaction and of what its match result names.
std::string recomputation_sql(std::string_view range) {
  std::string sql =
      "SELECT b.transaction_id,b.account_id,b.transaction_type,b.direction,coalesce(m.status,''),"
      "coalesce(m.conflict_state,''),coalesce(m.status='Unmatched' OR (m.status='NotMatchable' AND m.reason IN "
      "('NoPhone','Invalid','UnsupportedFormat','Ambiguous')),0)," + latest_review_kind("b") + "," +
      std::string(kCheckedFreshness) + ",";
  if (range.empty()) {
    sql += "b.balance_before_minor IS NOT NULL AND coalesce(lag(b.balance_after_minor) OVER chain<>"
           "b.balance_before_minor,0),";
  } else {
    sql += checked_chain_break() + ",";
  }
  // The whole pass walks each account's chain in order; a range reads its
  // rowids only.
  sql += "v.transaction_id,v.account_id,v.transaction_type,v.direction,v.match_status,v.conflict_state,v.sale_ready,"
         "v.review_kind,v.is_current,v.is_break FROM business_transaction b ";
  if (range.empty()) sql += "INDEXED BY ix_tx_account_time ";
  sql += "LEFT JOIN match_result m ON m.transaction_id=b.transaction_id " + std::string(kCheckedFreshnessJoins) +
         "LEFT JOIN transaction_view_state v ON v.transaction_id=b.transaction_id WHERE " + active("b");
  if (!range.empty()) sql += " AND " + std::string(range);
  if (range.empty()) {
    sql += " WINDOW chain AS (PARTITION BY b.account_id ORDER BY b.interpreted_at,b.transaction_number)";
  }
  return sql;
}

// Streams the recomputation and compares each row with the stored one; with
// `counts` it also adds up the stored rows per bucket. Answers the number of
// rows compared.
std::expected<std::int64_t, TransactionViewsFailure> compare_rows(sqlite::Connection& connection,
                                                                  const std::string& sql,
                                                                  ViewBucketCounts* counts) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(TransactionViewsFailure::Statement);
  std::int64_t rows = 0;
  // Rows of one bucket mostly come one after another: a run of them is
  // counted beside its bucket and added to `counts` once it ends.
  ViewBucket last;
  std::int64_t run = 0;
  const auto continues_run = [&statement, &last, &run] {
    return run > 0 && std::get<0>(last) == statement->column_int64(11) &&
           std::get<1>(last) == statement->column_text(12) && std::get<2>(last) == statement->column_text(13) &&
           std::get<3>(last) == statement->column_text(14) && std::get<4>(last) == statement->column_text(15) &&
           std::get<5>(last) == statement->column_int64(16) && std::get<6>(last) == statement->column_text(17) &&
           std::get<7>(last) == statement->column_int64(18) && std::get<8>(last) == statement->column_int64(19);
  };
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
    if (counts != nullptr && !continues_run()) {
      if (run > 0) (*counts)[last] += run;
      last = ViewBucket{statement->column_int64(11), std::string(statement->column_text(12)),
                        std::string(statement->column_text(13)), std::string(statement->column_text(14)),
                        std::string(statement->column_text(15)), statement->column_int64(16),
                        std::string(statement->column_text(17)), statement->column_int64(18),
                        statement->column_int64(19)};
      run = 0;
    }
    ++run;
  }
  if (counts != nullptr && run > 0) (*counts)[last] += run;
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

// The rows of `sql` (import id, account id, a count of occurrences), with
// ?1 and ?2 bound to `range` when given. A pair given twice, a value that is
// no integer or a count below 1 is a mismatch: neither the grouping nor the
// table (its unique key, its CHECK) gives one.
std::expected<ImportAccountCounts, TransactionViewsFailure> read_import_account_counts(
    sqlite::Connection& connection, std::string_view sql, std::optional<std::pair<std::int64_t, std::int64_t>> range) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(TransactionViewsFailure::Statement);
  if (range && (!statement->bind_int64(1, range->first) || !statement->bind_int64(2, range->second))) {
    return std::unexpected(TransactionViewsFailure::Statement);
  }
  ImportAccountCounts counts;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(TransactionViewsFailure::Statement);
    if (*step != sqlite::StepResult::Row) break;
    for (int i = 0; i < 3; ++i) {
      if (statement->column_type(i) != sqlite::ColumnType::Integer) return std::unexpected(TransactionViewsFailure::Mismatch);
    }
    const std::int64_t occurrences = statement->column_int64(2);
    if (occurrences < 1 ||
        !counts.emplace(std::pair{statement->column_int64(0), statement->column_int64(1)}, occurrences).second) {
      return std::unexpected(TransactionViewsFailure::Mismatch);
    }
  }
  return counts;
}

// What the write marked (3 when every transaction is, 2 when a key is, 1
// when only some transactions are, 0 without a mark), and whether the
// workspace's schema is the one on which the settle keeps the counts beside
// the rows itself: the one that holds the mark of every transaction. A
// workspace of an earlier schema is probed without that mark; one before the
// derived state answers none.
struct Marks {
  std::int64_t marked = 0;
  bool counts_kept_by_settle = false;
};
std::expected<std::optional<Marks>, TransactionViewsFailure> probe_marks(sqlite::Connection& connection) {
  constexpr std::string_view kMarkedAll =
      "SELECT CASE WHEN EXISTS(SELECT 1 FROM view_pending_every_transaction) THEN 3 WHEN EXISTS(SELECT 1 FROM "
      "view_pending_key) THEN 2 WHEN EXISTS(SELECT 1 FROM view_pending_transaction) THEN 1 ELSE 0 END";
  constexpr std::string_view kMarked =
      "SELECT CASE WHEN EXISTS(SELECT 1 FROM view_pending_key) THEN 2 WHEN EXISTS(SELECT 1 FROM "
      "view_pending_transaction) THEN 1 ELSE 0 END";
  auto probed = settle_marks_probe(connection, kMarkedAll, "view_pending_every_transaction");
  if (!probed) return std::unexpected(probed.error());
  if (*probed) return Marks{**probed, true};
  probed = settle_marks_probe(connection, kMarked, "view_pending_transaction");
  if (!probed) return std::unexpected(probed.error());
  if (!*probed) return std::optional<Marks>();
  return Marks{**probed, false};
}

std::expected<void, TransactionViewsFailure> check_marks_empty(sqlite::Connection& connection) {
  auto marked = probe_marks(connection);
  if (!marked) return std::unexpected(marked.error());
  if (!*marked) return std::unexpected(TransactionViewsFailure::Statement);
  if ((*marked)->marked != 0) return std::unexpected(TransactionViewsFailure::Mismatch);
  return {};
}

// Whether every business transaction is marked: then none is left to be an
// unmarked successor. Each test runs only when the one before passed, so that
// a write of few marks pays two index probes: the newest and the oldest
// transaction are marked, the marks are as many as the transactions, and
// then each transaction is looked up among the marks (a mark names no other
// row, but the answer does not rest on that).
std::expected<bool, TransactionViewsFailure> every_transaction_marked(sqlite::Connection& connection) {
  return settle_truth(connection,
               "SELECT CASE WHEN NOT EXISTS(SELECT 1 FROM view_pending_transaction WHERE transaction_id=(SELECT "
               "max(transaction_id) FROM business_transaction)) OR NOT EXISTS(SELECT 1 FROM view_pending_transaction "
               "WHERE transaction_id=(SELECT min(transaction_id) FROM business_transaction)) THEN 0 WHEN (SELECT "
               "count(*) FROM view_pending_transaction)<(SELECT count(*) FROM business_transaction) THEN 0 ELSE NOT "
               "EXISTS(SELECT 1 FROM business_transaction t WHERE NOT EXISTS(SELECT 1 FROM view_pending_transaction p "
               "WHERE p.transaction_id=t.transaction_id)) END");
}

// The ChangedPagesKept living on this thread.
thread_local int t_changed_pages_kept = 0;

// Whether the connection holds its database file's exclusive lock, which a
// write takes once it writes a page to the file before its commit.
bool holds_file_exclusively(sqlite::Connection& connection) {
  int lock = SQLITE_LOCK_NONE;
  if (sqlite3_file_control(connection.native_handle(), "main", SQLITE_FCNTL_LOCKSTATE, &lock) != SQLITE_OK) {
    return false;
  }
  return lock == SQLITE_LOCK_EXCLUSIVE;
}

// Whether the connection's page cache had to write pages out to make room
// since the last settle (the count is taken and set back to zero here, at
// every settle).
bool cache_spilled_since_last_settle(sqlite::Connection& connection) {
  int spilled = 0;
  int unused = 0;
  if (sqlite3_db_status(connection.native_handle(), SQLITE_DBSTATUS_CACHE_SPILL, &spilled, &unused, 1) != SQLITE_OK) {
    return false;
  }
  return spilled > 0;
}

// A write whose changed pages no longer fit the page cache leaves it full of
// them: SQLite keeps them until it has to write one out, and the clean pages
// the settle reads get only the small share that is left, so that nearly
// every row of a large recomputation misses the cache and reads and decrypts
// its pages again (over 1,000,000 marks: 1.2 million misses, against 0.17
// million with the cache free). The changed pages are then written out at
// once, as the cache's own spills write them (the journal holds their former
// content and the transaction stays open), and the whole cache serves the
// reads. A busy answer (another connection's lock) only leaves the cache as
// it is; any other failure fails the settle. While reads go on beside the
// write its changed pages stay in the cache, unless some already reached the
// file: the write then holds the file exclusively until its commit, the
// reads beside it wait for its end anyway, and the rest go out too (a
// 1,048,574-row import's settle otherwise read nearly every page it recomputed
// from the file again, for many minutes).
std::expected<void, TransactionViewsFailure> release_changed_pages(sqlite::Connection& connection) {
  if (t_changed_pages_kept > 0 && !holds_file_exclusively(connection)) return {};
  const int flushed = sqlite3_db_cacheflush(connection.native_handle());
  if (flushed != SQLITE_OK && flushed != SQLITE_BUSY) return std::unexpected(TransactionViewsFailure::Statement);
  return {};
}

}  // namespace

ChangedPagesKept::ChangedPagesKept() { ++t_changed_pages_kept; }

ChangedPagesKept::~ChangedPagesKept() { --t_changed_pages_kept; }

std::expected<bool, TransactionViewsFailure> settle_truth(sqlite::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(TransactionViewsFailure::Statement);
  auto step = statement->step();
  if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Integer) {
    return std::unexpected(TransactionViewsFailure::Statement);
  }
  return statement->column_int64(0) != 0;
}

std::expected<std::optional<std::int64_t>, TransactionViewsFailure> settle_marks_probe(sqlite::Connection& connection,
                                                                                       std::string_view probe,
                                                                                       std::string_view marks_table) {
  auto statement = connection.prepare_cached(probe);
  if (!statement) {
    auto present = settle_truth(connection, "SELECT EXISTS(SELECT 1 FROM main.sqlite_schema WHERE type='table' AND name='" +
                                                std::string(marks_table) + "')");
    if (!present) return std::unexpected(present.error());
    if (!*present) return std::optional<std::int64_t>();
    return std::unexpected(TransactionViewsFailure::Statement);
  }
  auto step = statement->step();
  if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Integer) {
    return std::unexpected(TransactionViewsFailure::Statement);
  }
  return std::optional<std::int64_t>(statement->column_int64(0));
}

std::span<const std::string_view> transaction_view_inputs_but_reviews() { return kInputsButReviews; }

bool is_transaction_view_fill(std::string_view statement) {
  return statement == "INSERT INTO transaction_view_state SELECT * FROM transaction_view_source;";
}

std::expected<void, TransactionViewsFailure> fill_transaction_views(
    sqlite::Connection& connection, const std::function<void(std::int64_t done, std::int64_t total)>& progress) {
  constexpr std::int64_t kRangeRows = 25000;
  auto total = count_of(connection, "SELECT count(*) FROM business_transaction");
  if (!total) return std::unexpected(total.error());
  // The last id of the next range: the kRangeRows-th id after `after`.
  auto range_end = connection.prepare(
      "SELECT transaction_id FROM business_transaction WHERE transaction_id>?1 ORDER BY transaction_id LIMIT 1 "
      "OFFSET " + integer_text(kRangeRows - 1));
  auto fill = connection.prepare(
      "INSERT INTO transaction_view_state SELECT * FROM transaction_view_source WHERE transaction_id>?1 AND "
      "transaction_id<=?2");
  if (!range_end || !fill) return std::unexpected(TransactionViewsFailure::Statement);
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  std::int64_t done = 0;
  if (progress) progress(0, *total);
  for (;;) {
    std::int64_t last = std::numeric_limits<std::int64_t>::max();
    if (!range_end->reset() || !range_end->bind_int64(1, after)) return std::unexpected(TransactionViewsFailure::Statement);
    auto found = range_end->step();
    if (!found) return std::unexpected(TransactionViewsFailure::Statement);
    if (*found == sqlite::StepResult::Row) last = range_end->column_int64(0);
    if (!fill->reset() || !fill->bind_int64(1, after) || !fill->bind_int64(2, last) || !fill->step()) {
      return std::unexpected(TransactionViewsFailure::Statement);
    }
    done = last == std::numeric_limits<std::int64_t>::max() ? *total : std::min(done + kRangeRows, *total);
    if (progress) progress(done, *total);
    if (last == std::numeric_limits<std::int64_t>::max()) return {};
    after = last;
  }
}

std::expected<void, TransactionViewsFailure> settle_transaction_views(sqlite::Connection& connection,
                                                                      const WriteChanges* changes) {
  const bool spilled = cache_spilled_since_last_settle(connection);
  auto probed = probe_marks(connection);
  if (!probed) return std::unexpected(probed.error());
  // The imports the write committed or voided are settled as a whole, from
  // their marks, on the schema whose settle keeps the counts beside the rows
  // (the mark of every transaction settles every row anyway).
  bool by_imports = false;
  if (*probed && (*probed)->counts_kept_by_settle && (*probed)->marked != 3) {
    auto imports = settle_truth(connection, "SELECT EXISTS(SELECT 1 FROM summary_pending_import)");
    if (!imports) return std::unexpected(imports.error());
    by_imports = *imports;
  }
  // Each account's kept money follows the transactions whose first active
  // occurrence the write changed.
  if (auto sums = settle_account_summaries(connection, by_imports); !sums) return sums;
  if (!*probed || ((*probed)->marked == 0 && !by_imports)) return {};
  const std::int64_t marked = (*probed)->marked;
  KeptCounts counts((*probed)->counts_kept_by_settle);
  if (by_imports) {
    if (spilled) {
      if (auto released = release_changed_pages(connection); !released) return released;
    }
    if (!connection.exec(kKeysToTransactions)) return std::unexpected(TransactionViewsFailure::Statement);
    auto breaks = settle_chain_in_order(connection, counts);
    if (!breaks) return std::unexpected(breaks.error());
    auto gathered = gather_activeness_occurrences(connection, counts, *breaks);
    if (!gathered) return std::unexpected(gathered.error());
    if (auto rewritten =
            rewrite_marked(connection, Recomputed::Marked, counts, kImportMarks, &*gathered, &*breaks, changes);
        !rewritten) {
      return rewritten;
    }
    if (auto set = set_committed_import_counts(connection); !set) return set;
    if (!connection.exec("DELETE FROM view_pending_transaction;DELETE FROM summary_pending_import;")) {
      return std::unexpected(TransactionViewsFailure::Statement);
    }
    return {};
  }
  // Every transaction's row is worked out again: the marks of single
  // transactions and keys written before the mark of every one say nothing
  // more, and no unmarked successor is left.
  if (marked == 3) {
    if (spilled) {
      if (auto released = release_changed_pages(connection); !released) return released;
    }
    Recomputed which = Recomputed::Every;
    if (changes != nullptr && changes->changed) {
      auto chain = changes->changed(kChainInputs, "business_transaction", "balance_before_minor");
      if (!chain) return std::unexpected(chain.error());
      if (!*chain) {
        constexpr std::array<std::string_view, 1> kReviews = {"instant_sale_review_event"};
        auto reviews = changes->changed(kReviews, "instant_sale_review_event", "kind");
        if (!reviews) return std::unexpected(reviews.error());
        which = *reviews ? Recomputed::EveryButChain : Recomputed::EveryButChainAndReviews;
      }
    }
    if (auto rewritten = rewrite_marked(connection, which, counts); !rewritten) return rewritten;
    if (!connection.exec("DELETE FROM view_pending_key;DELETE FROM view_pending_transaction;"
                         "DELETE FROM view_pending_every_transaction;")) {
      return std::unexpected(TransactionViewsFailure::Statement);
    }
    return {};
  }
  // A marked key means a key's state changed: not a write of reviews alone.
  if (changes != nullptr && marked == 1) {
    auto reviews = only_reviews_changed(*changes);
    if (!reviews) return std::unexpected(reviews.error());
    if (*reviews) {
      if (auto settled = rewrite_marked_reviews(connection, counts); !settled) return settled;
      if (!connection.exec("DELETE FROM view_pending_transaction;")) {
        return std::unexpected(TransactionViewsFailure::Statement);
      }
      return {};
    }
  }
  if (spilled) {
    if (auto released = release_changed_pages(connection); !released) return released;
  }
  if (!connection.exec(kKeysToTransactions)) return std::unexpected(TransactionViewsFailure::Statement);
  auto all_marked = every_transaction_marked(connection);
  if (!all_marked) return std::unexpected(all_marked.error());
  if (!*all_marked) {
    if (auto breaks = rewrite_successor_breaks(connection, counts); !breaks) return breaks;
  }
  if (auto rewritten = rewrite_marked(connection, Recomputed::Marked, counts); !rewritten) return rewritten;
  if (!connection.exec("DELETE FROM view_pending_transaction;")) {
    return std::unexpected(TransactionViewsFailure::Statement);
  }
  return {};
}

std::expected<void, TransactionViewsFailure> mark_every_transaction(sqlite::Connection& connection) {
  auto statement = connection.prepare_cached(
      "INSERT INTO view_pending_every_transaction SELECT 1 WHERE NOT EXISTS(SELECT 1 FROM view_pending_every_transaction)");
  if (!statement) {
    // Without the table (a schema before it), the write's own triggers mark.
    auto present = settle_truth(connection,
                                "SELECT EXISTS(SELECT 1 FROM main.sqlite_schema WHERE type='table' AND "
                                "name='view_pending_every_transaction')");
    if (!present) return std::unexpected(present.error());
    if (!*present) return {};
    return std::unexpected(TransactionViewsFailure::Statement);
  }
  auto step = statement->step();
  if (!step || *step != sqlite::StepResult::Done) return std::unexpected(TransactionViewsFailure::Statement);
  return {};
}

std::expected<void, TransactionViewsFailure> check_transaction_views(sqlite::Connection& connection) {
  if (auto empty = check_marks_empty(connection); !empty) return empty;
  ViewBucketCounts counts;
  auto compared = compare_rows(connection, recomputation_sql({}), &counts);
  if (!compared) return std::unexpected(compared.error());
  auto stored = count_of(connection, "SELECT count(*) FROM transaction_view_state");
  if (!stored) return std::unexpected(stored.error());
  if (*stored != *compared) return std::unexpected(TransactionViewsFailure::Mismatch);
  return check_transaction_view_counts(connection, counts);
}

std::expected<void, TransactionViewsFailure> check_transaction_view_rows(sqlite::Connection& connection,
                                                                         std::int64_t first, std::int64_t last,
                                                                         ViewBucketCounts* counts) {
  const std::string range =
      "b.transaction_id BETWEEN " + integer_text(first) + " AND " + integer_text(last);
  auto compared = compare_rows(connection, recomputation_sql(range), counts);
  if (!compared) return std::unexpected(compared.error());
  auto stored = count_of(connection, "SELECT count(*) FROM transaction_view_state WHERE transaction_id BETWEEN " +
                                         integer_text(first) + " AND " + integer_text(last));
  if (!stored) return std::unexpected(stored.error());
  if (*stored != *compared) return std::unexpected(TransactionViewsFailure::Mismatch);
  return {};
}

std::expected<void, TransactionViewsFailure> check_transaction_view_marks(sqlite::Connection& connection) {
  return check_marks_empty(connection);
}

std::expected<void, TransactionViewsFailure> check_transaction_view_counts(sqlite::Connection& connection,
                                                                           const ViewBucketCounts& counts) {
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
    const ViewBucket bucket{statement->column_int64(0), std::string(statement->column_text(1)),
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

std::expected<void, TransactionViewsFailure> check_import_view_accounts(sqlite::Connection& connection) {
  auto counted = read_import_account_counts(
      connection,
      "SELECT o.import_id,v.account_id,count(*) FROM transaction_occurrence o JOIN transaction_view_state v ON "
      "v.transaction_id=o.transaction_id WHERE o.classification<>'EmptyRow' GROUP BY o.import_id,v.account_id",
      std::nullopt);
  if (!counted) return std::unexpected(counted.error());
  return check_import_view_accounts(connection, *counted);
}

std::expected<ImportAccountCounts, TransactionViewsFailure> count_import_view_accounts(sqlite::Connection& connection,
                                                                                       std::int64_t first,
                                                                                       std::int64_t last) {
  // The range's rows in id order, each one's occurrences from the covering
  // index (transaction, import, occurrence): no occurrence row is read.
  return read_import_account_counts(
      connection,
      "SELECT o.import_id,v.account_id,count(*) FROM transaction_view_state v CROSS JOIN transaction_occurrence o "
      "INDEXED BY occurrence_active_membership ON o.transaction_id=v.transaction_id WHERE v.transaction_id BETWEEN "
      "?1 AND ?2 GROUP BY o.import_id,v.account_id",
      std::pair{first, last});
}

std::expected<void, TransactionViewsFailure> check_import_view_accounts(sqlite::Connection& connection,
                                                                        const ImportAccountCounts& counted) {
  auto stored = read_import_account_counts(connection, "SELECT import_id,account_id,occurrences FROM import_view_account",
                                           std::nullopt);
  if (!stored) return std::unexpected(stored.error());
  if (*stored != counted) return std::unexpected(TransactionViewsFailure::Mismatch);
  return {};
}

}  // namespace tovren::database
