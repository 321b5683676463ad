// The four statements of an account summary: the account with its label and
// role, the latest balance, the history span and the latest activation.
#include "infrastructure/committed/account_overview.h"

#include <string_view>

#include "domain/signed_decimal.h"

namespace tovren::committed {
namespace {

using domain::account_identifier_in_range;

// SQLite can store a value of another type than the column declares, and its getters convert
// silently, so the stored type is tested before a value is read. NULL is neither Text nor Integer,
// so a required column refuses it through the same test.
bool is_text(const sqlite::Statement& s, int column) { return s.column_type(column) == sqlite::ColumnType::Text; }
bool is_integer(const sqlite::Statement& s, int column) { return s.column_type(column) == sqlite::ColumnType::Integer; }

// Keeps three outcomes apart: NULL gives an empty optional, text (the empty string included) gives
// a value, and another type is an error. The text is copied because SQLite's column memory does
// not outlive the next step of the statement.
std::expected<std::optional<std::string>, WorkspaceReadError> optional_text(const sqlite::Statement& s, int column) {
  if (s.column_is_null(column)) return std::optional<std::string>();
  if (!is_text(s, column)) return std::unexpected(WorkspaceReadError::storage());
  return std::optional<std::string>(std::string(s.column_text(column)));
}

// An optional identifier: NULL, or an integer in range.
std::expected<std::optional<std::int64_t>, WorkspaceReadError> optional_id(const sqlite::Statement& s, int column) {
  // NULL has to be handled first: is_integer is false for it, so an absent identifier would
  // otherwise count as a storage failure.
  if (s.column_is_null(column)) return std::optional<std::int64_t>();
  // The type test stands before the range test, so a text such as '12' is refused and not
  // converted to 12; an integer 0 passes the first test and fails the second.
  if (!is_integer(s, column) || !account_identifier_in_range(s.column_int64(column))) {
    return std::unexpected(WorkspaceReadError::storage());
  }
  return std::optional<std::int64_t>(s.column_int64(column));
}

template <typename T>
using Read = std::expected<T, WorkspaceReadError>;

// Binds the identifier to ?1, so the SQL passed in has to use ?1 and no other parameter. The
// statement comes back bound but not stepped, and the caller owns it.
Read<sqlite::Statement> prepare_for(sqlite::Connection& connection, std::string_view sql, std::int64_t account_id) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(WorkspaceReadError::storage(statement.error()));
  if (auto bound = statement->bind_int64(1, account_id); !bound) {
    return std::unexpected(WorkspaceReadError::storage(bound.error()));
  }
  return std::move(*statement);
}

// Steps once: true for a row, false when the statement is done.
Read<bool> step_row(sqlite::Statement& statement) {
  auto step = statement.step();
  if (!step) return std::unexpected(WorkspaceReadError::storage(step.error()));
  return *step == sqlite::StepResult::Row;
}

}  // namespace

// A missing row is a success with an empty optional: the account has no active transaction. Equal
// instants are settled by the number as bytes, not as a quantity: of '9' and '10' the query takes
// '9', because the byte '9' is greater than '1'.
Read<std::optional<LatestTransactionRow>> read_latest_balance(sqlite::Connection& connection, std::int64_t account_id) {
  auto statement = prepare_for(
      connection,
      "SELECT b.transaction_number,b.interpreted_at,o.raw_i,b.balance_after_minor FROM active_business_transaction b "
      "JOIN transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id WHERE b.account_id=?1 "
      "ORDER BY b.interpreted_at DESC,b.transaction_number COLLATE BINARY DESC LIMIT 1",
      account_id);
  if (!statement) return std::unexpected(statement.error());
  auto row = step_row(*statement);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<LatestTransactionRow>();
  // The first three columns are required, while the balance in column 3 may be NULL; that NULL is
  // passed on as an empty optional, so that an unknown balance is not taken for a zero one.
  if (!is_text(*statement, 0) || !is_text(*statement, 1) || !is_text(*statement, 2)) {
    return std::unexpected(WorkspaceReadError::storage());
  }
  auto balance = optional_text(*statement, 3);
  if (!balance) return std::unexpected(balance.error());
  return std::optional<LatestTransactionRow>(
      LatestTransactionRow{std::string(statement->column_text(0)), std::string(statement->column_text(1)),
                           std::string(statement->column_text(2)), std::move(*balance)});
}

// Reads the columns by position from a statement that already stands on a row, so a query whose
// rows come here must keep the column order. Types are tested before the getters run, and
// identifiers before they are returned.
Read<domain::ActivationPeriod> parse_activation_kind(const sqlite::Statement& row) {
  if (!is_integer(row, 0) || !is_integer(row, 1) || !is_text(row, 3) || !is_text(row, 5)) {
    return std::unexpected(WorkspaceReadError::storage());
  }
  domain::ActivationPeriod period;
  period.activation_id = row.column_int64(0);
  period.account_id = row.column_int64(1);
  if (!account_identifier_in_range(period.activation_id) || !account_identifier_in_range(period.account_id)) {
    return std::unexpected(WorkspaceReadError::storage());
  }
  auto previous = optional_id(row, 2);
  auto import_id = optional_id(row, 4);
  auto ended = optional_text(row, 6);
  // The three optional columns are tested together before they are dereferenced below. An empty
  // optional inside passes; only a wrong type or an out-of-range identifier fails.
  if (!previous || !import_id || !ended) return std::unexpected(WorkspaceReadError::storage());
  const auto kind = domain::activation_kind_from_name(row.column_text(3));
  if (!kind) return std::unexpected(WorkspaceReadError::storage());
  period.previous_activation_id = *previous;
  period.kind = *kind;
  period.import_id = *import_id;
  period.activated_at = std::string(row.column_text(5));
  period.ended_at = std::move(*ended);
  // Derived from the kind and not read from a column: true for MigrationBaseline, false for every
  // other kind.
  period.reconstructed = *kind == domain::ActivationKind::MigrationBaseline;
  return period;
}

Read<std::optional<domain::ActivationPeriod>> read_latest_activation_period(sqlite::Connection& connection,
                                                                            std::int64_t account_id) {
  // An activation has its end in its successor: the subquery takes activated_at of the activation
  // that names this one as previous. If activation 5 is followed by 6 with previous_activation_id
  // 5, the end of 5 is the start of 6, whichever account 6 belongs to. Without a successor the
  // subquery gives NULL and ended_at stays empty.
  auto statement =
      prepare_for(connection,
                  "SELECT a.activation_id,a.account_id,a.previous_activation_id,a.kind,a.import_id,a.activated_at,"
                  "(SELECT n.activated_at FROM account_activation n WHERE n.previous_activation_id=a.activation_id) "
                  "FROM account_activation a WHERE a.account_id=?1 ORDER BY a.activation_id DESC LIMIT 1",
                  account_id);
  if (!statement) return std::unexpected(statement.error());
  auto row = step_row(*statement);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<domain::ActivationPeriod>();
  auto period = parse_activation_kind(*statement);
  if (!period) return std::unexpected(period.error());
  return std::optional<domain::ActivationPeriod>(std::move(*period));
}

// Each part returns its failure at once, so a summary leaves only when all parts were read. The
// parts are separate statements, and they describe the same moment only while the connection holds
// one snapshot.
Read<std::optional<domain::AccountSummary>> read_account_overview(sqlite::Connection& connection,
                                                                  std::int64_t account_id) {
  // 1.
  if (!account_identifier_in_range(account_id)) return std::unexpected(WorkspaceReadError::storage());
  domain::AccountSummary summary;
  summary.account_id = account_id;
  // 2. The account, its label and its role.
  {
    // The LEFT JOIN keeps an account that has no label row, with a NULL label. The alias given to
    // account_role_sql has to be the one used in the FROM clause.
    const std::string sql = "SELECT a.raw_d,l.label," + account_role_sql("a") +
                            " FROM account a LEFT JOIN account_label l ON l.account_id=a.account_id "
                            "WHERE a.account_id=?1";
    auto statement = prepare_for(connection, sql, account_id);
    if (!statement) return std::unexpected(statement.error());
    auto row = step_row(*statement);
    if (!row) return std::unexpected(row.error());
    // No row means the account does not exist, which is an empty success here and not an error;
    // the later queries are then skipped.
    if (!*row) return std::optional<domain::AccountSummary>();
    if (!is_text(*statement, 0) || !is_text(*statement, 2)) return std::unexpected(WorkspaceReadError::storage());
    auto label = optional_text(*statement, 1);
    const auto role = domain::account_role_from_name(statement->column_text(2));
    if (!label || !role) return std::unexpected(WorkspaceReadError::storage());
    summary.account = std::string(statement->column_text(0));
    summary.label = std::move(*label);
    summary.role = *role;
  }
  // 3. The latest balance.
  auto latest = read_latest_balance(connection, account_id);
  if (!latest) return std::unexpected(latest.error());
  if (*latest) {
    domain::LatestBalance balance;
    // Only a stored balance sets available and amount. Without one the entry still carries the raw
    // text, the number and the timestamp of the transaction.
    if ((*latest)->balance_after_minor) {
      auto amount = domain::parse_minor_units(*(*latest)->balance_after_minor);
      // A balance text that does not parse fails the whole summary, so it cannot be mistaken for a
      // missing balance.
      if (!amount) return std::unexpected(WorkspaceReadError::storage());
      balance.available = true;
      balance.amount = std::move(*amount);
    }
    balance.raw = std::move((*latest)->raw_i);
    balance.transaction_number = std::move((*latest)->transaction_number);
    balance.timestamp = std::move((*latest)->interpreted_at);
    summary.latest_balance = std::move(balance);
  }
  // 4. The span of the active transactions.
  {
    auto statement = prepare_for(
        connection,
        "SELECT min(interpreted_at),max(interpreted_at) FROM active_business_transaction WHERE account_id=?1",
        account_id);
    if (!statement) return std::unexpected(statement.error());
    auto row = step_row(*statement);
    if (!row) return std::unexpected(row.error());
    // An aggregate without GROUP BY gives one row even over no transactions, with both values
    // NULL. Having no row is therefore a failure, while an account without transactions gets an
    // empty first and last.
    if (!*row) return std::unexpected(WorkspaceReadError::storage());
    auto first = optional_text(*statement, 0);
    auto last = optional_text(*statement, 1);
    if (!first || !last) return std::unexpected(WorkspaceReadError::storage());
    summary.transaction_history = {std::move(*first), std::move(*last)};
  }
  // 5.
  auto period = read_latest_activation_period(connection, account_id);
  if (!period) return std::unexpected(period.error());
  summary.latest_activation_period = std::move(*period);
  return std::optional<domain::AccountSummary>(std::move(summary));
}

// The alias becomes part of the SQL text and is not bound, so it has to be a table alias fixed in
// code. The head test comes first because the head's account also satisfies EXISTS. With
// activations 1, 2, 3 of accounts 7, 9, 7, account 7 is 'Current', 9 'Previous' and 12 'Legacy'.
// With no activation the comparison is with NULL, EXISTS is false, and the result is 'Legacy'.
std::string account_role_sql(std::string_view alias) {
  const std::string a(alias);
  return "CASE WHEN " + a +
         ".account_id=(SELECT account_id FROM account_activation ORDER BY activation_id DESC LIMIT 1) THEN 'Current' "
         "WHEN EXISTS(SELECT 1 FROM account_activation x WHERE x.account_id=" +
         a + ".account_id) THEN 'Previous' ELSE 'Legacy' END";
}

DatabaseResult<domain::AccountRole> read_account_role(sqlite::Connection& connection, std::int64_t account_id) {
  // Built once, on the first call, so that prepare_cached is given the same text each time.
  static const std::string kSql = "SELECT " + account_role_sql("a") + " FROM account a WHERE a.account_id=?1";
  auto s = connection.prepare_cached(kSql);
  if (!s) return std::unexpected(DatabaseFailure::sqlite(s.error()));
  if (auto bound = s->bind_int64(1, account_id); !bound) return std::unexpected(DatabaseFailure::sqlite(bound.error()));
  auto step = s->step();
  if (!step) return std::unexpected(DatabaseFailure::sqlite(step.error()));
  // The identifier is not range-checked before the query, unlike in read_account_overview; one
  // that matches no account ends here as NoRow.
  if (*step == sqlite::StepResult::Done) return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::NoRow));
  if (s->column_type(0) != sqlite::ColumnType::Text) {
    return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::UnexpectedType, 0));
  }
  const auto role = domain::account_role_from_name(s->column_text(0));
  if (!role) return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::Conversion, 0));
  return *role;
}

std::expected<std::optional<ActivationHead>, WorkspaceReadError> read_activation_head(sqlite::Connection& snapshot) {
  // The LEFT JOIN matters for a head whose account row is missing. An inner join would drop that
  // row and LIMIT 1 would report an older activation as the head; here raw_d comes back NULL and
  // the type test below refuses it.
  auto s = snapshot.prepare(
      "SELECT h.activation_id,h.account_id,a.raw_d FROM account_activation h LEFT JOIN account a ON "
      "a.account_id=h.account_id ORDER BY h.activation_id DESC LIMIT 1");
  if (!s) return std::unexpected(WorkspaceReadError::storage(s.error()));
  auto step = s->step();
  if (!step) return std::unexpected(WorkspaceReadError::storage(step.error()));
  if (*step == sqlite::StepResult::Done) return std::optional<ActivationHead>();
  if (s->column_type(0) != sqlite::ColumnType::Integer || s->column_type(1) != sqlite::ColumnType::Integer ||
      s->column_type(2) != sqlite::ColumnType::Text) {
    return std::unexpected(WorkspaceReadError::storage());
  }
  // The members are initialised in declaration order, text first, which differs from the column
  // order 0, 1, 2 of the query.
  ActivationHead head{std::string(s->column_text(2)), s->column_int64(0), s->column_int64(1)};
  if (!domain::account_identifier_in_range(head.activation_id) ||
      !domain::account_identifier_in_range(head.account_id)) {
    return std::unexpected(WorkspaceReadError::storage());
  }
  return std::optional<ActivationHead>(std::move(head));
}

std::expected<std::uint64_t, WorkspaceReadError> count_committed_accounts(sqlite::Connection& snapshot) {
  auto s =
      snapshot.prepare("SELECT count(*) FROM account a JOIN committed_import i ON i.import_id=a.introduced_import_id");
  if (!s) return std::unexpected(WorkspaceReadError::storage(s.error()));
  auto step = s->step();
  if (!step) return std::unexpected(WorkspaceReadError::storage(step.error()));
  // count(*) without GROUP BY gives one integer row even for an empty table, so a finished
  // statement is a failure. The sign is tested before the cast, which would turn a negative value
  // into a huge unsigned count.
  if (*step != sqlite::StepResult::Row || s->column_type(0) != sqlite::ColumnType::Integer || s->column_int64(0) < 0) {
    return std::unexpected(WorkspaceReadError::storage());
  }
  return static_cast<std::uint64_t>(s->column_int64(0));
}

}  // namespace tovren::committed
