// The browse face's account reads: the accounts and money rows of a filter,
// the current account, the catalog, an account's activation periods, its
// text and label, and its statement chain.
#include "infrastructure/committed/browse.h"

#include <limits>

#include "infrastructure/committed/account_overview.h"

namespace tovren::committed {
namespace {

using domain::account_identifier_in_range;

// The largest value SQLite can hold as an integer, and so the highest offset that can be bound.
constexpr std::int64_t kBrowseMaxSigned = std::numeric_limits<std::int64_t>::max();

// SQLite types each value, not just the column, so the readers test the stored type before
// fetching; a fetch of another type would convert it silently.
bool is_text_browse(const sqlite::Statement& s, int column) { return s.column_type(column) == sqlite::ColumnType::Text; }
bool is_integer_browse(const sqlite::Statement& s, int column) { return s.column_type(column) == sqlite::ColumnType::Integer; }

// NULL, or a text; another type fails.
std::expected<std::optional<std::string>, ViewError> optional_text_browse(const sqlite::Statement& s, int column) {
  if (s.column_is_null(column)) return std::optional<std::string>();
  if (!is_text_browse(s, column)) return unavailable();
  return std::optional<std::string>(std::string(s.column_text(column)));
}

// Keeps a huge offset from turning negative in the cast. SQLite treats a negative OFFSET as zero,
// so the caller would get the first page where an empty one is due.
std::int64_t capped_browse(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(kBrowseMaxSigned) ? kBrowseMaxSigned : static_cast<std::int64_t>(value);
}

std::expected<std::uint64_t, ViewError> count_of_browse(sqlite::Connection& connection, std::string_view sql,
                                                 SqlParams params) {
  auto total = run_count_query(connection, sql, std::move(params));
  if (!total) return std::unexpected(total.error());
  // Refused before the cast, which would turn -1 into 18446744073709551615.
  if (*total < 0) return unavailable();
  return static_cast<std::uint64_t>(*total);
}

}  // namespace

// Lists the accounts a filter selects, each with its label if it has one, ordered by the bytes of
// raw_d and then by id. A filter without an account list selects every account.
std::expected<std::vector<ScopeAccount>, ViewError> CommittedBrowse::filter_accounts(
    const domain::CommittedFilter& filter) {
  SqlParams params;
  // Always true, so the WHERE clause stays valid when the filter has no account list.
  std::string condition = "1=1";
  if (filter.accounts) {
    // A list that is present but empty produces "IN ()", which SQLite accepts and which matches no
    // row. An empty list therefore means no accounts, while an absent list means all of them.
    condition = "a.account_id IN (";
    for (std::size_t i = 0; i < filter.accounts->size(); ++i) {
      if (i > 0) condition += ",";
      condition += push_param(params, (*filter.accounts)[i]);
    }
    condition += ")";
  }
  auto statement = prepare_bound(snapshot_.connection(),
                                 "SELECT a.account_id, a.raw_d, l.label FROM account a \n"
                                 "             LEFT JOIN account_label l ON l.account_id=a.account_id \n"
                                 "             WHERE " +
                                     condition + " ORDER BY a.raw_d COLLATE BINARY, a.account_id",
                                 params);
  if (!statement) return std::unexpected(statement.error());
  std::vector<ScopeAccount> accounts;
  for (;;) {
    auto step = statement->step();
    // A failed step gives up the whole read; the accounts gathered so far are dropped, so a caller
    // never takes a partial list for a full one.
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) break;
    if (!is_integer_browse(*statement, 0) || !is_text_browse(*statement, 1)) return unavailable();
    // The LEFT JOIN keeps an account that has no label row; its label is then NULL and becomes
    // none.
    auto label = optional_text_browse(*statement, 2);
    if (!label) return std::unexpected(label.error());
    accounts.push_back({statement->column_int64(0), std::string(statement->column_text(1)), std::move(*label)});
  }
  return accounts;
}

// Hands the selected rows to the sink one at a time instead of collecting them. The outer query
// sets no order, so the sink must not depend on one. On an error the sink may already have taken
// some rows, and anything it built from them is incomplete.
std::expected<void, ViewError> CommittedBrowse::financial_rows(const domain::CommittedFilter& filter,
                                                               const RowSink<FinancialRow>& sink) {
  const ResultsConditions selected = conditions(filter, ConditionsForm::FullFilter);
  const std::string where = selected.where();
  // The condition text goes both to results_source and into the final WHERE, but only
  // selected.parameters is bound. Whatever source.fresh and source.from contain must therefore
  // make do with those parameters.
  const ResultsSource source = results_source(filter, where);
  auto statement = prepare_bound(snapshot_.connection(),
                                 source.fresh +
                                     " SELECT b.account_id,b.direction,b.amount_minor,b.total_minor,b.fee_minor " +
                                     source.from + " WHERE " + where,
                                 selected.parameters);
  if (!statement) return std::unexpected(statement.error());
  for (;;) {
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) return {};
    // Account, direction and amount are required; total and fee below may be NULL and reach the
    // sink as none.
    if (!is_integer_browse(*statement, 0) || !is_text_browse(*statement, 1) || !is_text_browse(*statement, 2)) return unavailable();
    auto total = optional_text_browse(*statement, 3);
    auto fee = optional_text_browse(*statement, 4);
    if (!total || !fee) return unavailable();
    FinancialRow row{statement->column_int64(0), std::string(statement->column_text(1)),
                     std::string(statement->column_text(2)), std::move(*total), std::move(*fee)};
    // The sink can stop the walk: its error ends the loop at once and becomes this method's
    // result.
    if (auto kept = sink(row); !kept) return kept;
  }
}

// An absent overview is passed on as an empty optional, not as an error. current_account and
// accounts_catalog_page differ: they look up an id that was just read from the database, so there
// absence is a failure.
std::expected<std::optional<domain::AccountSummary>, ViewError> CommittedBrowse::account_overview(
    std::int64_t account_id) {
  auto overview = read_account_overview(snapshot_.connection(), account_id);
  if (!overview) return unavailable();
  return std::move(*overview);
}

// Reads the revision, the activation head and the number of committed accounts, and derives the
// state from them. Every step must succeed; a failure in a later one discards what was already
// filled in.
std::expected<CurrentAccountState, ViewError> CommittedBrowse::current_account() {
  sqlite::Connection& connection = snapshot_.connection();
  // 1-3.
  auto revision = workspace_state();
  if (!revision) return std::unexpected(revision.error());
  auto head = read_activation_head(connection);
  if (!head) return unavailable();
  auto committed = count_committed_accounts(connection);
  if (!committed) return unavailable();
  // 4.
  CurrentAccountState state;
  if (*head) {
    auto summary = read_account_overview(connection, (*head)->account_id);
    // The head names an account, so a missing overview means the stored data disagree. That is
    // reported as an error rather than shown as having no current account.
    if (!summary || !*summary) return unavailable();
    state.head = std::move(**summary);
  } else {
    if (*committed == 1) return unavailable();  // one committed account always has an activation
    // Without a head, 0 committed accounts need no choice, 1 was refused just above, and 2 or more
    // require the user to choose.
    state.choice_required = *committed >= 2;
  }
  // 5.
  state.revision = *revision < 0 ? std::string("0") : std::to_string(*revision);
  // 6.
  auto statement = prepare_bound(connection,
                                 "SELECT activation_id,account_id,activated_at FROM account_activation WHERE "
                                 "kind='LegacyChoice' ORDER BY activation_id LIMIT 1",
                                 SqlParams{});
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  if (!step) return unavailable();
  // Having no LegacyChoice activation is normal and leaves legacy_choice unset. When there are
  // several, the query returns the one with the lowest activation_id.
  if (*step == sqlite::StepResult::Row) {
    if (!is_integer_browse(*statement, 0) || !is_integer_browse(*statement, 1) || !is_text_browse(*statement, 2)) return unavailable();
    LegacyChoice choice{statement->column_int64(0), statement->column_int64(1),
                        std::string(statement->column_text(2))};
    // The type test above proves only that the ids are integers; their range is checked before
    // they are handed out.
    if (!account_identifier_in_range(choice.activation_id) || !account_identifier_in_range(choice.account_id)) {
      return unavailable();
    }
    state.legacy_choice = std::move(choice);
  }
  return state;
}

// The total counts all accounts, not those on the page: with 12 accounts, offset 50 gives total 12
// and no items.
std::expected<AccountsCatalogPage, ViewError> CommittedBrowse::accounts_catalog_page(std::uint64_t offset,
                                                                                   std::uint32_t limit) {
  sqlite::Connection& connection = snapshot_.connection();
  AccountsCatalogPage page;
  auto total = count_of_browse(connection, "SELECT count(*) FROM account", SqlParams{});
  if (!total) return std::unexpected(total.error());
  page.total = *total;
  // The ids are collected first, in a block of their own, so the page query is finished and
  // destroyed before read_account_overview runs its reads on the same connection.
  std::vector<std::int64_t> ids;
  {
    // account_id settles ties between equal raw_d values. Without it their order could differ from
    // one call to the next, and paging could repeat or skip an account.
    auto statement = prepare_bound(
        connection, "SELECT account_id FROM account ORDER BY raw_d COLLATE BINARY, account_id LIMIT ?1 OFFSET ?2",
        SqlParams{static_cast<std::int64_t>(limit), capped_browse(offset)});
    if (!statement) return std::unexpected(statement.error());
    for (;;) {
      auto step = statement->step();
      if (!step) return unavailable();
      if (*step != sqlite::StepResult::Row) break;
      if (!is_integer_browse(*statement, 0)) return unavailable();
      ids.push_back(statement->column_int64(0));
    }
  }
  for (const std::int64_t id : ids) {
    auto summary = read_account_overview(connection, id);
    // The id has just come from the account table, so an absent overview counts as a failure. One
    // unreadable account fails the page instead of leaving it short without notice.
    if (!summary || !*summary) return unavailable();
    page.items.push_back(std::move(**summary));
  }
  return page;
}

// An unknown account gives an empty optional; a known account without activations gives a page
// with total 0 and no items. The existence check comes first because the count alone is 0 in both
// cases.
std::expected<std::optional<ActivationPeriodsPage>, ViewError> CommittedBrowse::account_activation_periods(
    std::int64_t account_id, std::uint64_t offset, std::uint32_t limit) {
  sqlite::Connection& connection = snapshot_.connection();
  // 1.
  {
    auto statement =
        prepare_bound(connection, "SELECT EXISTS(SELECT 1 FROM account WHERE account_id=?1)", SqlParams{account_id});
    if (!statement) return std::unexpected(statement.error());
    auto exists = step_truth(*statement);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::optional<ActivationPeriodsPage>();
  }
  // 2.
  ActivationPeriodsPage page;
  auto total = count_of_browse(connection, "SELECT count(*) FROM account_activation WHERE account_id=?1", SqlParams{account_id});
  if (!total) return std::unexpected(total.error());
  page.total = *total;
  // 3.
  auto statement = prepare_bound(
      connection,
      "SELECT a.activation_id,a.account_id,a.previous_activation_id,a.kind,a.import_id,a.activated_at,(SELECT "
      "n.activated_at FROM account_activation n WHERE n.previous_activation_id=a.activation_id) FROM "
      "account_activation a WHERE a.account_id=?1 ORDER BY a.activation_id DESC LIMIT ?2 OFFSET ?3",
      SqlParams{account_id, static_cast<std::int64_t>(limit), capped_browse(offset)});
  if (!statement) return std::unexpected(statement.error());
  // Rows come newest first. The seventh column is the time of the activation that names this one
  // as its predecessor, and is NULL when none does. The subquery does not filter by account, so
  // that next activation may belong to another account.
  for (;;) {
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) break;
    // The parser is given only the statement, so the columns selected above and their order must
    // change together with it.
    auto period = parse_activation_kind(*statement);
    if (!period) return unavailable();
    page.items.push_back(std::move(*period));
  }
  return std::optional<ActivationPeriodsPage>(std::move(page));
}

// No row means the account does not exist and gives an empty optional. An account without a label
// still yields a row through the LEFT JOIN, with the label as none.
std::expected<std::optional<AccountDetail>, ViewError> CommittedBrowse::account_detail(std::int64_t account_id) {
  auto statement = prepare_bound(snapshot_.connection(),
                                 "SELECT a.raw_d, l.label FROM account a                  LEFT JOIN account_label l "
                                 "ON l.account_id=a.account_id                  WHERE a.account_id=?1",
                                 SqlParams{account_id});
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  if (!step) return unavailable();
  if (*step != sqlite::StepResult::Row) return std::optional<AccountDetail>();
  if (!is_text_browse(*statement, 0)) return unavailable();
  auto label = optional_text_browse(*statement, 1);
  if (!label) return std::unexpected(label.error());
  return std::optional<AccountDetail>(AccountDetail{std::string(statement->column_text(0)), std::move(*label)});
}

std::expected<void, ViewError> CommittedBrowse::account_statement_chain(std::int64_t account_id,
                                                                        const RowSink<ChainRow>& sink) {
  // The active transactions of the account, each checked by a probe of its
  // own occurrences (the active view would probe every active import for
  // each transaction), read in the order they are stored and then sorted:
  // the account's time index would visit the table's rows in time order,
  // which is not the order they are stored in, and once the table is larger
  // than the connection's page cache nearly every row would cost a page
  // read and its decryption. A workspace holds the few accounts of its own
  // statements, so the scan reads little beyond the account's rows.
  auto statement = prepare_bound(snapshot_.connection(),
                                 "SELECT b.transaction_number,b.interpreted_at,b.balance_before_minor,"
                                 "b.balance_after_minor FROM business_transaction b NOT INDEXED WHERE b.account_id=?1 AND "
                                 TOVREN_ACTIVE_TRANSACTION_SQL("b.transaction_id")
                                 " ORDER BY b.interpreted_at,b.transaction_number COLLATE BINARY",
                                 SqlParams{account_id});
  if (!statement) return std::unexpected(statement.error());
  // Rows reach the sink by interpreted_at and then by the bytes of the transaction number. Both
  // are texts, so the time order is a text comparison.
  for (;;) {
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) return {};
    if (!is_text_browse(*statement, 0) || !is_text_browse(*statement, 1)) return unavailable();
    auto before = optional_text_browse(*statement, 2);
    auto after = optional_text_browse(*statement, 3);
    // A NULL balance is passed on as none; only a value of another type, or a failed read, ends
    // the walk here.
    if (!before || !after) return unavailable();
    ChainRow row{std::string(statement->column_text(0)), std::string(statement->column_text(1)), std::move(*before),
                 std::move(*after)};
    if (auto kept = sink(row); !kept) return kept;
  }
}

// Adds up the stored counts instead of walking the chain. Break rows count in both sums: a row of
// 40 transactions with is_break 0 and one of 3 with is_break 1 give 43 entries and 3 breaks.
// COALESCE turns the NULL sum of an account without rows into 0.
std::expected<ChainCounts, ViewError> CommittedBrowse::account_chain_counts(std::int64_t account_id) {
  auto statement = prepare_bound(snapshot_.connection(),
                                 "SELECT COALESCE(sum(transactions),0),COALESCE(sum(CASE WHEN is_break=1 THEN "
                                 "transactions END),0) FROM account_view_count WHERE account_id=?1",
                                 SqlParams{account_id});
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  // An aggregate without GROUP BY returns one row even when nothing matches, so no row here is a
  // failure and not an empty account.
  if (!step || *step != sqlite::StepResult::Row) return unavailable();
  auto entries = read_count_column(*statement, 0);
  auto breaks = read_count_column(*statement, 1);
  if (!entries || !breaks) return unavailable();
  return ChainCounts{static_cast<std::uint64_t>(*entries), static_cast<std::uint64_t>(*breaks)};
}

// Sends one window of the chain to the sink. Offset and limit apply after the break filter: with
// breaks_only, offset 10 skips ten breaks, however many other entries lie between them.
std::expected<void, ViewError> CommittedBrowse::account_chain_window(std::int64_t account_id, bool breaks_only,
                                                                     std::uint64_t offset, std::uint32_t limit,
                                                                     const RowSink<ChainLink>& sink) {
  // No table has that many rows, so the window is empty and the call succeeds without running a
  // query. The test also keeps the cast to a signed offset below from going negative.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
  // The account's time index in chain order; a derived row stands for an
  // active transaction. A break's predecessor is the active transaction just
  // before it, found by one seek of the time index below the break's time
  // and number. The unary plus on the break's columns matters: between two
  // text columns SQLite compares without affinity, which does not match the
  // index's text affinity, so it would bound the seek by the time alone and
  // step back, for every break, over each row of the same time whose number
  // is not below the break's (a statement minute is shared by many rows).
  auto statement = prepare_bound(
      snapshot_.connection(),
      std::string("SELECT b.transaction_number,b.interpreted_at,b.balance_before_minor,b.balance_after_minor,"
                  "v.is_break,CASE WHEN v.is_break=1 THEN (SELECT p.balance_after_minor FROM business_transaction p "
                  "INDEXED BY ix_tx_account_time JOIN transaction_view_state pv ON pv.transaction_id=p.transaction_id "
                  "WHERE p.account_id=b.account_id AND (p.interpreted_at,p.transaction_number)<(+b.interpreted_at,"
                  "+b.transaction_number) ORDER BY p.interpreted_at DESC,p.transaction_number DESC LIMIT 1) END "
                  "FROM business_transaction b INDEXED BY ix_tx_account_time JOIN transaction_view_state v ON "
                  "v.transaction_id=b.transaction_id WHERE b.account_id=?1") +
          (breaks_only ? " AND v.is_break=1" : "") +
          " ORDER BY b.interpreted_at,b.transaction_number COLLATE BINARY LIMIT ?2 OFFSET ?3",
      SqlParams{account_id, static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset)});
  if (!statement) return std::unexpected(statement.error());
  for (;;) {
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) return {};
    // The flag must be a stored integer; NULL or a text is refused rather than read as "not a
    // break".
    if (!is_text_browse(*statement, 0) || !is_text_browse(*statement, 1) ||
        statement->column_type(4) != sqlite::ColumnType::Integer) {
      return unavailable();
    }
    auto before = optional_text_browse(*statement, 2);
    auto after = optional_text_browse(*statement, 3);
    // The CASE has no ELSE, so this column is NULL for every row that is not a break, and the link
    // then carries no previous balance.
    auto previous = optional_text_browse(*statement, 5);
    if (!before || !after || !previous) return unavailable();
    // Any nonzero flag makes the link a break, while the SQL looks up a predecessor only for
    // exactly 1. A flag of 2 would therefore arrive without a previous balance and be refused by
    // the next check.
    ChainLink link{ChainRow{std::string(statement->column_text(0)), std::string(statement->column_text(1)),
                            std::move(*before), std::move(*after)},
                   statement->column_int64(4) != 0, std::move(*previous)};
    // A break always has a predecessor with a balance after.
    if (link.is_break && !link.previous_balance_after_minor) return unavailable();
    // Links handed over before a later failure are not taken back, so the sink's result is
    // complete only when the method returns success.
    if (auto kept = sink(link); !kept) return kept;
  }
}

}  // namespace tovren::committed
