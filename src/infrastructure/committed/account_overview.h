// Summaries of one committed account: its value and label, its role relative
// to the head activation, its latest balance, the span of its active
// transactions and its latest activation period. Shared by the import
// analysis (the account policy of a statement) and the committed account
// readers, with one contract.
//
// Contract: runs on the caller's thread over one connection that sees the
// workspace schema (a read snapshot); never writes. Every read failure (a
// failed statement, a NULL or wrongly typed column, an identifier outside
// 1 .. 2^53 - 1, a kind or role text outside its list, a balance that is not
// a minor-unit text) is a Storage error; no partial summary is returned.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/sqlite_connection.h"
#include "domain/account_policy.h"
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

}  // namespace tovren::committed
