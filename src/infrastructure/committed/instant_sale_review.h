// The single instant-sale review writer's body and the reads it shares with
// the review history and the bulk operations. The body approves or revokes
// one transaction by appending one row to instant_sale_review_event and
// raising the preview revision by exactly one (a compare-and-set on the
// revision it read), inside the write transaction its caller opened; or,
// when an event already carries the request's id, answers that event's
// outcome again and writes nothing (its caller still commits, so the write
// sequence advances all the same).
//
// Order of the body: the account (ACCOUNT_SCOPE_REQUIRED), the transaction
// among the account's active ones (INSTANT_SALE_ACCOUNT_MISMATCH), the
// replay by request id (INSTANT_SALE_REQUEST_REUSED for another transaction
// or the other action), the decision time (CLOCK_UNAVAILABLE), the revision
// (VIEW_STALE), the freshness of the workspace's classification and of the
// transaction's match result (MATCH_STATE_NOT_CURRENT), the latest event,
// the match row, the eligibility (INSTANT_SALE_NOT_ELIGIBLE,
// INSTANT_SALE_ALREADY_APPROVED, INSTANT_SALE_NOT_APPROVED), then the insert
// and the revision update. A statement that fails busy or locked is
// WORKSPACE_BUSY, except the replay and latest-event reads, which answer
// every failure as PERSISTENCE_UNAVAILABLE like any other failure.
//
// Contract: runs on the caller's thread, on the write connection; nothing it
// did survives a failure because the caller rolls back.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"
#include "domain/instant_sale_bulk.h"
#include "domain/instant_sale_review.h"
#include "domain/rule_set.h"
#include "domain/view_error.h"
#include "infrastructure/committed/database_failure.h"

namespace tovren::committed {

// The decision time, called at most once, and only when an event is written:
// the 29-character local timestamp, or its own error (CLOCK_UNAVAILABLE).
using DecisionTime = std::function<std::expected<std::string, domain::ViewError>()>;

// One stored review event, as the replay and the history read it.
struct ReviewEventRow {
  std::int64_t event_id = 0;
  std::int64_t transaction_id = 0;
  domain::ReviewState kind = domain::ReviewState::Approved;  // Approved or Revoked
  std::string reason;
  std::optional<std::string> batch_id;
  std::optional<std::string> request_id;
  std::string decided_at;
  std::string underlying_status;
  std::optional<std::string> underlying_conflict_state;
  std::string underlying_reason;
  std::optional<std::string> phone_key;
  std::string rule_version;
  std::int64_t applied_revision = 0;
  bool operator==(const ReviewEventRow&) const = default;
};

// The column list both reads select, in ReviewEventRow's order.
extern const std::string_view kReviewEventColumns;

// The current row of a statement that selects kReviewEventColumns first:
// none when an id lies outside 1 .. 2^53 - 1, the applied revision is
// negative, the kind is neither "Approved" nor "Revoked", or a column other
// than batch_id, request_id, underlying_conflict_state and phone_key is NULL
// or of another type.
std::optional<ReviewEventRow> decode_review_event(const sqlite::Statement& row);

// "SELECT EXISTS(SELECT 1 FROM account WHERE account_id=?1)": false is
// ACCOUNT_SCOPE_REQUIRED; a busy or locked failure WORKSPACE_BUSY, any other
// PERSISTENCE_UNAVAILABLE.
std::expected<void, domain::ViewError> account_exists(sqlite::Connection& connection, std::int64_t account_id);

// The largest event id (0 without events).
std::expected<std::int64_t, DatabaseFailure> next_review_event_id(sqlite::Connection& connection);

// The transaction's direction and its active match result.
struct TransactionMatchRow {
  std::string direction;
  std::string status;
  std::optional<std::string> conflict_state;
  std::string reason;
  std::optional<std::string> normalized_key;
  std::string rule_version;
  bool operator==(const TransactionMatchRow&) const = default;
};

// No row (no active transaction, or no match result) is NoRow.
std::expected<TransactionMatchRow, DatabaseFailure> read_transaction_match_row(sqlite::Connection& connection,
                                                                               std::int64_t transaction_id);

// The body (see above). `rules` is the running rule set: its matching
// fingerprint and its matching types judge the freshness.
std::expected<domain::ReviewOutcome, domain::ViewError> record_review_body(sqlite::Connection& connection,
                                                                          const domain::RuleSet& rules,
                                                                          const domain::ReviewRequest& request,
                                                                          const DecisionTime& decision_time);

// The members of a bulk selection, evaluated in request order on a
// connection inside an open transaction: the preview revision they were read
// at, and for each id its presence among the account's active transactions,
// its amount, match texts, freshness under `rules`, latest review event and
// eligibility. A failing statement is WORKSPACE_BUSY when busy or locked and
// PERSISTENCE_UNAVAILABLE otherwise; the latest-event read, a missing row
// and an unreadable amount, direction or match text are
// PERSISTENCE_UNAVAILABLE.
struct EvaluatedBulk {
  std::int64_t revision = 0;
  std::vector<domain::BulkMember> members;
};
std::expected<EvaluatedBulk, domain::ViewError> evaluate_bulk_members(sqlite::Connection& connection,
                                                                     const domain::BulkApprovalRequest& request,
                                                                     const domain::RuleSet& rules);

// The bulk confirm's body inside the write transaction: the account
// (ACCOUNT_SCOPE_REQUIRED), every id an active transaction of it
// (INSTANT_SALE_ACCOUNT_MISMATCH), then a batch already stored under the
// batch id answers its members again (INSTANT_SALE_SUMMARY_MISMATCH for
// another set of ids) and writes nothing; a new batch takes the decision
// time (CLOCK_UNAVAILABLE), recomputes the summary and requires the
// request's revision and digest and every member ready
// (INSTANT_SALE_SUMMARY_MISMATCH), then writes one "BulkApproval" event per
// member with consecutive ids, the batch row, and raises the preview
// revision by one.
std::expected<domain::BulkConfirmation, domain::ViewError> confirm_bulk_approval(
    sqlite::Connection& connection, const domain::RuleSet& rules, const domain::BulkApprovalRequest& request,
    const DecisionTime& decision_time);

}  // namespace tovren::committed
