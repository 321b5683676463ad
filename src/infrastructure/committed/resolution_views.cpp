// The shared-key readers' statements and row reads.
#include "infrastructure/committed/resolution_views.h"

#include <array>
#include <span>

#include "infrastructure/committed/column_reads.h"
#include "infrastructure/committed/listed_decisions.h"

namespace tovren::committed {
namespace {

// A key's state comes from its pointer row, the one the decision writer
// reads, so the list never shows a state in which the writer refuses what
// the review offers (a void that hides every transaction of a decided key
// leaves its decision in force).
constexpr std::string_view kSharedKeyBase =
    "SELECT * FROM (SELECT p.normalized_key AS k, "
    "(SELECT count(*) FROM phone_key_holder h WHERE h.normalized_key=p.normalized_key) AS holders, "
    "rc.state AS state, c.display_name AS selected, "
    "(SELECT count(*) FROM active_match_result m WHERE m.normalized_key=p.normalized_key) AS txns, "
    "c.removed AS selected_removed "
    "FROM phone_key_current p LEFT JOIN resolution_current rc ON rc.normalized_key=p.normalized_key LEFT JOIN "
    "resolution_decision d ON d.decision_id=rc.decision_id LEFT JOIN contact_effective_state c ON "
    "c.contact_id=d.selected_contact_id)";

// The listed decisions (listed_decisions.h) with the state of their latest
// event and whether the key's pointer row names them.
constexpr std::string_view kLedgerSource =
    "SELECT * FROM (SELECT d.decision_id AS id, d.normalized_key AS k, d.selected_contact_id AS contact, "
    "d.selected_display_name AS name, d.activated_at AS at, d.rule_version AS rule, d.previous_decision_id AS "
    "previous, (SELECT e.state_after FROM resolution_event e WHERE e.decision_id=d.decision_id ORDER BY "
    "e.event_id DESC LIMIT 1) AS state, (SELECT count(*) FROM resolution_holder h WHERE h.decision_id=d.decision_id) "
    "AS snapshot, (SELECT count(*) FROM phone_key_holder h WHERE h.normalized_key=d.normalized_key) AS holders, "
    "EXISTS(SELECT 1 FROM resolution_current rc WHERE rc.decision_id=d.decision_id) AS is_current FROM "
    "resolution_decision d WHERE " TOVREN_LISTED_DECISION_SQL("d.decision_id") ")";

// The count and the page both use these joins, so the total covers the same rows as the list. They
// need the CTE named fresh that key_transactions_query puts in front. Only the contact is a LEFT
// JOIN, because a match result may have no attributed contact and must still be listed; a result
// without a row in one of the other tables drops out of count and page alike.
constexpr std::string_view kTransactionJoins =
    "FROM active_match_result m JOIN active_business_transaction b ON b.transaction_id=m.transaction_id JOIN "
    "transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id JOIN account a ON "
    "a.account_id=b.account_id JOIN fresh f ON f.transaction_id=b.transaction_id LEFT JOIN contact_effective c ON "
    "c.contact_id=m.attributed_contact_id";

// Only whether a row comes back matters to read_key_holders_page; the generation id itself is not
// read.
constexpr std::string_view kHolderGenerationSql = "SELECT generation_id FROM phone_key_current WHERE normalized_key=?1";
constexpr std::string_view kHolderCountSql = "SELECT count(*) FROM phone_key_holder WHERE normalized_key=?1";
// The contact id order keeps a holder in the same place from one page to the next. ?2 and ?3 are
// the limit and offset that page_window adds behind the key.
constexpr std::string_view kHolderRowsSql =
    "SELECT h.contact_id,c.display_name FROM phone_key_holder h JOIN contact_effective c ON c.contact_id=h.contact_id "
    "WHERE h.normalized_key=?1 ORDER BY h.contact_id LIMIT ?2 OFFSET ?3";

// state_name indexes this array with the enumerator's value, so the order must follow
// ResolutionStateFilter. NoResolutionOrRevoked has no entry here and must not be passed to
// state_name. The first name is never accepted from a row: map_shared_key supplies it when the
// state is NULL.
constexpr std::array<std::string_view, 4> kKeyStateNames = {"NoResolution", "Active", "NeedsReview", "Revoked"};
// ledger_query indexes this array with the filter's enumerator value, so reordering it would
// silently filter on another state. map_ledger also uses it as the list of states it accepts.
constexpr std::array<std::string_view, 4> kLedgerStateNames = {"Active", "NeedsReview", "Superseded", "Revoked"};

// The stored name of one of the states a key's pointer row holds.
std::string_view state_name(ResolutionStateFilter state) { return kKeyStateNames[static_cast<std::size_t>(state)]; }

// SQL that names an account's role from the activation log. With activations 1 for account A, 2
// for B and 3 for A, A is Current, B is Previous and an account that was never activated is
// Legacy. The alias is pasted in as text, so it must be a table alias of the surrounding
// statement, never input.
std::string role_expression(std::string_view alias) {
  std::string out = "CASE WHEN ";
  out += alias;
  // With no activation at all the subquery is NULL, the comparison is not true and EXISTS finds
  // nothing, so every account falls through to Legacy.
  out += ".account_id=(SELECT account_id FROM account_activation ORDER BY activation_id DESC LIMIT 1) THEN 'Current' "
         "WHEN EXISTS(SELECT 1 FROM account_activation x WHERE x.account_id=";
  out += alias;
  out += ".account_id) THEN 'Previous' ELSE 'Legacy' END";
  return out;
}

// An empty list gives an empty string, which would leave a bare WHERE in the statement, so both
// callers start with one condition. A condition containing OR must bring its own parentheses,
// since AND binds tighter.
std::string join_conditions(const std::vector<std::string>& conditions) {
  std::string out;
  for (const std::string& condition : conditions) {
    if (!out.empty()) out += " AND ";
    out += condition;
  }
  return out;
}

// Runs a bound page statement and maps each row with `map` (a failure of the
// map is PERSISTENCE_UNAVAILABLE).
template <typename Row, typename Map>
std::expected<std::vector<Row>, domain::ViewError> read_rows(sqlite::Connection& connection, std::string_view sql,
                                                             const SqlParams& params, Map&& map) {
  // The result is all or nothing: a failed step or one unreadable row discards the rows gathered
  // so far, so a caller never shows a shortened page as if it were complete.
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(statement.error());
  std::vector<Row> rows;
  while (true) {
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) break;
    std::optional<Row> row = map(*statement);
    if (!row) return unavailable();
    rows.push_back(std::move(*row));
  }
  return rows;
}

// A truth column: an integer, 0 false.
std::optional<bool> truth_column(const sqlite::Statement& row, int column) {
  auto value = detail::integer_column(row, column);
  if (!value) return std::nullopt;
  return *value != 0;
}

bool is_one_of(std::string_view text, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (text == name) return true;
  }
  return false;
}

// The column numbers follow the select list of kSharedKeyBase (k, holders, state, selected, txns,
// selected_removed); a change there must be made here too.
std::optional<SharedKeyRow> map_shared_key(const sqlite::Statement& s) {
  SharedKeyRow row;
  std::optional<std::string> state;
  detail::RowReader read(s);
  read.text(0, row.key);
  read.integer(1, row.holder_count);
  read.optional_text(2, state);
  read.optional_text(3, row.selected_contact);
  read.integer(4, row.transaction_count);
  // NULL when the LEFT JOINs found no decision or no contact, which is then read as not removed.
  std::optional<std::int64_t> removed;
  read.optional_integer(5, removed);
  if (read.failure() || row.holder_count < 0 || row.transaction_count < 0) return std::nullopt;
  row.selected_contact_removed = removed.value_or(0) != 0;
  // Having no resolution is expressed only by NULL, which is what the filters of shared_key_query
  // test. A stored text of that name would be shown as NoResolution but missed by that filter, so
  // it fails the read, as does any unknown state.
  if (state && (*state == kKeyStateNames[0] || !is_one_of(*state, kKeyStateNames))) return std::nullopt;
  row.state = state ? std::move(*state) : std::string(kKeyStateNames[0]);
  return row;
}

// Reads the columns of kLedgerSource in their order. The contact's name is the one stored with the
// decision, whereas the shared-key list takes it from the contact's present state, so the two can
// differ after a rename.
std::optional<LedgerRow> map_ledger(const sqlite::Statement& s) {
  LedgerRow row;
  detail::RowReader read(s);
  read.integer(0, row.decision_id);
  read.text(1, row.key);
  read.integer(2, row.selected_contact_id);
  read.text(3, row.selected_contact);
  read.text(4, row.activated_at);
  read.text(5, row.rule_version);
  read.optional_integer(6, row.previous_decision_id);
  read.text(7, row.state);
  read.integer(8, row.snapshot_holders);
  read.integer(9, row.current_holders);
  if (read.failure() || row.snapshot_holders < 0 || row.current_holders < 0) return std::nullopt;
  if (!is_one_of(row.state, kLedgerStateNames)) return std::nullopt;
  const auto current = truth_column(s, 10);
  if (!current) return std::nullopt;
  row.is_current = *current;
  return row;
}

// The column numbers follow the select list built in key_transactions_query, from the account id
// at 0 to the role expression at 12.
std::optional<KeyTransactionRow> map_key_transaction(const sqlite::Statement& s) {
  KeyTransactionRow row;
  std::int64_t is_current = 0;
  detail::RowReader read(s);
  read.integer(0, row.account_id);
  read.text(1, row.account);
  read.text(2, row.transaction_number);
  read.text(3, row.timestamp);
  read.text(4, row.transaction_type);
  read.text(5, row.direction);
  read.text(6, row.amount);
  read.integer(7, is_current);
  read.optional_text(8, row.status);
  read.optional_text(9, row.conflict_state);
  read.optional_text(10, row.attributed_contact);
  read.optional_text(11, row.label);
  read.text(12, row.role);
  if (read.failure()) return std::nullopt;
  row.current = is_current != 0;
  // A stale result keeps its place in the list, but what the matching derived for it is cleared so
  // that outdated values are not shown as valid. The account, label, role and transaction fields
  // do not depend on matching and stay.
  if (!row.current) {
    row.status.reset();
    row.conflict_state.reset();
    row.attributed_contact.reset();
  }
  return row;
}

std::optional<KeyHolderRow> map_holder(const sqlite::Statement& s) {
  KeyHolderRow row;
  detail::RowReader read(s);
  read.integer(0, row.contact_id);
  read.text(1, row.display_name);
  if (read.failure()) return std::nullopt;
  return row;
}

}  // namespace

// Each value is pushed at the moment its condition is written, so placeholders and parameters stay
// in step. Filtering on Revoked and a key gives state=?1 AND k=?2, and the page then uses LIMIT ?3
// OFFSET ?4.
SharedKeyQuery shared_key_query(const SharedKeyFilter& filter) {
  SharedKeyQuery query;
  // This applies under every filter: a number with a single holder and no state is not shared and
  // never appears, so asking for One together with NoResolution gives an empty list.
  std::vector<std::string> conditions{"(holders>=2 OR state IS NOT NULL)"};
  if (filter.state) {
    switch (*filter.state) {
      case ResolutionStateFilter::NoResolution: conditions.emplace_back("state IS NULL"); break;
      case ResolutionStateFilter::NoResolutionOrRevoked:
        conditions.push_back("(state IS NULL OR state=" +
                             push_param(query.params, sql_text(state_name(ResolutionStateFilter::Revoked))) + ")");
        break;
      case ResolutionStateFilter::Active:
      case ResolutionStateFilter::NeedsReview:
      case ResolutionStateFilter::Revoked:
        conditions.push_back("state=" + push_param(query.params, sql_text(state_name(*filter.state))));
        break;
    }
  }
  // A number whose holders were all removed stays listed while it carries a
  // resolution state: its decision is reached (and revoked) only from here,
  // and takes effect again once the number has a holder. Without a state,
  // the first condition leaves it out.
  if (filter.holders) {
    switch (*filter.holders) {
      case HolderCountFilter::Zero: conditions.emplace_back("holders=0"); break;
      case HolderCountFilter::One: conditions.emplace_back("holders=1"); break;
      case HolderCountFilter::TwoOrMore: conditions.emplace_back("holders>=2"); break;
      case HolderCountFilter::OneOrMore: conditions.emplace_back("holders>=1"); break;
    }
  }
  if (filter.with_transactions_only) conditions.emplace_back("txns>0");
  if (filter.key) conditions.push_back("k=" + push_param(query.params, sql_text(*filter.key)));
  const std::string where = join_conditions(conditions);
  // Taken after the last push_param, because the limit and offset are numbered from here; a
  // condition with a parameter added below this line would collide with them.
  const std::size_t n = query.params.size();
  // The count wraps the same source and WHERE but has no limit or offset, so it is bound with the
  // filter parameters alone.
  query.count_sql = "SELECT count(*) FROM (" + std::string(kSharedKeyBase) + ") WHERE " + where;
  query.page_sql = std::string(kSharedKeyBase) + " WHERE " + where + " ORDER BY k LIMIT ?" + std::to_string(n + 1) +
                   " OFFSET ?" + std::to_string(n + 2);
  return query;
}

// Built like shared_key_query. A key can have several decisions, so the id is the second sort
// column and lists them in id order within the key.
LedgerQuery ledger_query(const LedgerFilter& filter) {
  LedgerQuery query;
  // Keeps the WHERE valid when no filter is set.
  std::vector<std::string> conditions{"1=1"};
  if (filter.state) {
    conditions.push_back(
        "state=" + push_param(query.params, sql_text(kLedgerStateNames[static_cast<std::size_t>(*filter.state)])));
  }
  if (filter.key) conditions.push_back("k=" + push_param(query.params, sql_text(*filter.key)));
  const std::string where = join_conditions(conditions);
  const std::size_t n = query.params.size();
  query.count_sql = "SELECT count(*) FROM (" + std::string(kLedgerSource) + ") WHERE " + where;
  query.page_sql = std::string(kLedgerSource) + " WHERE " + where + " ORDER BY k, id LIMIT ?" + std::to_string(n + 1) +
                   " OFFSET ?" + std::to_string(n + 2);
  return query;
}

// Parameter 2 is the key and 3 the optional account; parameter 1 is left to the freshness
// expression, for which read_key_transactions_page binds the rule fingerprint. That expression is
// pasted into the statement as text and evaluated over match_freshness_base, so it must be SQL
// from the program itself.
KeyTransactionsQuery key_transactions_query(std::string_view freshness, bool with_account) {
  const std::string fresh =
      "WITH fresh AS (SELECT transaction_id, " + std::string(freshness) +
      " AS is_current FROM match_freshness_base WHERE result_key=?2)";
  std::string condition = " WHERE m.normalized_key=?2";
  if (with_account) condition += " AND b.account_id=?3";
  KeyTransactionsQuery query;
  query.count_sql = fresh + " SELECT count(*) " + std::string(kTransactionJoins) + condition;
  // The select list must stay in the order map_key_transaction reads. The transaction id closes
  // the sort so that rows equal in account, time and number cannot change places between pages.
  query.page_sql = fresh +
                   " SELECT b.account_id,a.raw_d,b.transaction_number,o.raw_b,b.transaction_type,b.direction,o.raw_e,"
                   "f.is_current,m.status,m.conflict_state,c.display_name,(SELECT al.label FROM account_label al WHERE "
                   "al.account_id=b.account_id)," +
                   role_expression("a") + " " + std::string(kTransactionJoins) + condition +
                   " ORDER BY b.account_id,b.interpreted_at,b.transaction_number COLLATE BINARY,b.transaction_id "
                   "LIMIT ?" +
                   (with_account ? "4 OFFSET ?5" : "3 OFFSET ?4");
  return query;
}

// The order matters: the count runs on a clone of the filter parameters before page_window extends
// them, since the count statement has no placeholders for limit and offset.
std::expected<ResolutionPage<SharedKeyRow>, domain::ViewError> read_shared_keys_page(
    sqlite::Connection& connection, const SharedKeyFilter& filter, const domain::PageDefinition& page) {
  SharedKeyQuery query = shared_key_query(filter);
  auto total = run_count_query(connection, query.count_sql, clone_sql_params(query.params));
  if (!total) return std::unexpected(total.error());
  if (auto window = page_window(query.params, page); !window) return std::unexpected(window.error());
  auto rows = read_rows<SharedKeyRow>(connection, query.page_sql, query.params, map_shared_key);
  if (!rows) return std::unexpected(rows.error());
  if (*total < 0) return unavailable();
  return ResolutionPage<SharedKeyRow>{std::move(*rows), *total};
}

std::expected<ResolutionPage<LedgerRow>, domain::ViewError> read_ledger_page(sqlite::Connection& connection,
                                                                               const LedgerFilter& filter,
                                                                               const domain::PageDefinition& page) {
  LedgerQuery query = ledger_query(filter);
  auto total = run_count_query(connection, query.count_sql, clone_sql_params(query.params));
  if (!total) return std::unexpected(total.error());
  if (auto window = page_window(query.params, page); !window) return std::unexpected(window.error());
  auto rows = read_rows<LedgerRow>(connection, query.page_sql, query.params, map_ledger);
  if (!rows) return std::unexpected(rows.error());
  if (*total < 0) return unavailable();
  return ResolutionPage<LedgerRow>{std::move(*rows), *total};
}

std::expected<ResolutionPage<KeyTransactionRow>, domain::ViewError> read_key_transactions_page(
    sqlite::Connection& connection, std::string_view freshness, const Sha256Digest& fingerprint, std::string_view key,
    std::optional<std::int64_t> account, const domain::PageDefinition& page) {
  const KeyTransactionsQuery query = key_transactions_query(freshness, account.has_value());
  // The order is fixed by the placeholders of key_transactions_query: fingerprint, key, then the
  // account if there is one. With an account, limit and offset become ?4 and ?5, without one ?3
  // and ?4.
  SqlParams params{sql_blob(fingerprint), sql_text(key)};
  if (account) params.emplace_back(*account);
  auto total = run_count_query(connection, query.count_sql, clone_sql_params(params));
  if (!total) return std::unexpected(total.error());
  if (auto window = page_window(params, page); !window) return std::unexpected(window.error());
  auto rows = read_rows<KeyTransactionRow>(connection, query.page_sql, params, map_key_transaction);
  if (!rows) return std::unexpected(rows.error());
  if (*total < 0) return unavailable();
  return ResolutionPage<KeyTransactionRow>{std::move(*rows), *total};
}

// Tells an unknown key from a known key without holders: the first fails with INVALID_FILTER, the
// second gives an empty page with a total of 0.
std::expected<ResolutionPage<KeyHolderRow>, domain::ViewError> read_key_holders_page(
    sqlite::Connection& connection, std::string_view key, const domain::PageDefinition& page) {
  auto generation = prepare_bound(connection, kHolderGenerationSql, {sql_text(key)});
  if (!generation) return std::unexpected(generation.error());
  auto step = generation->step();
  if (!step) return unavailable();
  // No pointer row means the key is not known, so the request is refused before anything is
  // counted.
  if (*step != sqlite::StepResult::Row) return fail_with("INVALID_FILTER");
  auto total = run_count_query(connection, kHolderCountSql, {sql_text(key)});
  if (!total) return std::unexpected(total.error());
  if (*total < 0) return unavailable();
  SqlParams params{sql_text(key)};
  if (auto window = page_window(params, page); !window) return std::unexpected(window.error());
  auto rows = read_rows<KeyHolderRow>(connection, kHolderRowsSql, params, map_holder);
  if (!rows) return std::unexpected(rows.error());
  return ResolutionPage<KeyHolderRow>{std::move(*rows), *total};
}

}  // namespace tovren::committed
