// Summaries of one committed account: its value and label, its role relative
// to the head activation, its latest balance, the span of its active
// transactions and its latest activation period; and the workspace-wide
// account facts: the head of the activation chain and the number of
// committed accounts. Shared by the import analysis (the account policy of a
// statement), the account choice and the committed account readers, with one
// contract.
//
// Contract: runs on the caller's thread over one connection that sees the
// workspace schema (a read snapshot); never writes. Every read failure (a
// failed statement, a NULL or wrongly typed column, an identifier outside
// 1 .. 2^53 - 1, a kind or role text outside its list, a balance that is not
// a minor-unit text) is a Storage error, except for read_account_role, which
// tells the missing account apart (see there); no partial summary is
// returned.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/sqlite_connection.h"
#include "domain/account_policy.h"
#include "infrastructure/committed/key_matching_state.h"
#include "infrastructure/committed/workspace_read_error.h"

namespace tovren::committed {

// The newest active transaction of the account (interpreted_at, then the
// transaction number in byte order, both descending).
struct LatestTransactionRow {
  std::string transaction_number;
  std::string interpreted_at;
  std::string raw_i;
  std::optional<std::string> balance_after_minor;
};
std::expected<std::optional<LatestTransactionRow>, WorkspaceReadError> read_latest_balance(
    sqlite::Connection& connection, std::int64_t account_id);

// The account's activation with the largest id, with its end.
std::expected<std::optional<domain::ActivationPeriod>, WorkspaceReadError> read_latest_activation_period(
    sqlite::Connection& connection, std::int64_t account_id);

// The row of the activation query (columns: activation_id, account_id,
// previous_activation_id, kind, import_id, activated_at, ended_at).
std::expected<domain::ActivationPeriod, WorkspaceReadError> parse_activation_kind(const sqlite::Statement& row);

// None when no account row has the id; an id outside the range fails before
// any query.
std::expected<std::optional<domain::AccountSummary>, WorkspaceReadError> read_account_overview(
    sqlite::Connection& connection, std::int64_t account_id);

// The role of the account of alias `alias` as an SQL expression giving
// 'Current' (the account of the latest activation), 'Previous' (another
// activated account) or 'Legacy' (never activated). Every query that shows an
// account's role builds it from this expression.
std::string account_role_sql(std::string_view alias);

// The account's role: NoRow when the account does not exist, a Conversion
// failure for a role text outside the three, an Sqlite failure for a failed
// statement; the caller maps them.
DatabaseResult<domain::AccountRole> read_account_role(sqlite::Connection& connection, std::int64_t account_id);

// The head of the activation chain (the activation with the largest id) and
// its account's value.
struct ActivationHead {
  std::string raw_d;
  std::int64_t activation_id = 0;
  std::int64_t account_id = 0;
  bool operator==(const ActivationHead&) const = default;
};

// None when no account was ever activated; a missing account row or an
// identifier outside the range is a Storage failure.
std::expected<std::optional<ActivationHead>, WorkspaceReadError> read_activation_head(sqlite::Connection& connection);

// The number of accounts introduced by committed imports.
std::expected<std::uint64_t, WorkspaceReadError> count_committed_accounts(sqlite::Connection& connection);

}  // namespace tovren::committed
