// The single review body and its shared reads.
#include "infrastructure/committed/instant_sale_review.h"

#include <algorithm>
#include <limits>
#include <span>
#include <type_traits>
#include <variant>

#include "base/decimal_text.h"
#include "domain/operational_classification.h"
#include "infrastructure/committed/browse.h"
#include "infrastructure/committed/operational_state.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {
// A named namespace of its own: the unity build joins this file with others
// whose anonymous helpers have the same names.
namespace instant_sale_write {

using domain::ViewError;
using sqlite::ColumnType;
using sqlite::StepResult;

template <typename T = void>
using Result = std::expected<T, ViewError>;

std::unexpected<ViewError> fail(std::string_view code) { return std::unexpected(domain::view_error(code)); }
std::unexpected<ViewError> unavailable_write() { return fail("PERSISTENCE_UNAVAILABLE"); }

// How a failing statement answers: busy-aware, or every failure alike.
enum class Busy : std::uint8_t { Distinguish, Unavailable };

// Busy::Distinguish lets a caller tell a lock held elsewhere, which may clear, from other
// failures. With Busy::Unavailable the error's own code has no effect on the answer.
std::unexpected<ViewError> sql_failure(const sqlite::SqliteError& error, Busy busy) {
  if (busy == Busy::Distinguish && error.busy_or_locked()) return fail("WORKSPACE_BUSY");
  return unavailable_write();
}

// A failure of the shared readers, busy-aware.
std::unexpected<ViewError> read_failure(const DatabaseFailure& failure) {
  // SQLite keeps the primary result code in the low byte of an extended one, so 517
  // (BUSY_SNAPSHOT) masks to 5 and 262 (LOCKED_SHAREDCACHE) to 6. Comparing the unmasked code
  // would miss both.
  const int primary = failure.sqlite_code & 0xff;
  const bool busy = failure.kind == DatabaseFailureKind::Sqlite && (primary == 5 || primary == 6);  // BUSY, LOCKED
  return fail(busy ? "WORKSPACE_BUSY" : "PERSISTENCE_UNAVAILABLE");
}

using Value = SqlArg;

// The statement comes back bound but not stepped. Nothing is read or written until the caller
// steps it, and the caller has to map a failure of that step itself, with the same choice of Busy.
Result<sqlite::Statement> bound(sqlite::Connection& connection, std::string_view sql,
                                std::initializer_list<Value> values, Busy busy) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return sql_failure(statement.error(), busy);
  if (auto done = bind_sql_args(*statement, values); !done) return sql_failure(done.error(), busy);
  return std::move(*statement);
}

// The integer column 0 of the one row, read as a truth value.
Result<bool> truth(sqlite::Connection& connection, std::string_view sql, std::initializer_list<Value> values,
                   Busy busy = Busy::Distinguish) {
  auto statement = bound(connection, sql, values, busy);
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  if (!step) return sql_failure(step.error(), busy);
  // The queries passed here wrap their result in EXISTS or COALESCE, so a missing row or a NULL is
  // not a "no" but a broken read.
  if (*step != StepResult::Row || statement->column_type(0) != ColumnType::Integer) return unavailable_write();
  return statement->column_int64(0) != 0;
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// An absent text goes in as monostate, which keeps it distinct from an empty string. The value
// only borrows the characters, so `text` has to outlive it.
Value optional_value(const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  return std::string_view(*text);
}

constexpr std::string_view kReplaySqlHead = "SELECT ";
constexpr std::string_view kReplaySqlTail = " FROM instant_sale_review_event WHERE request_id=?1";

// Step 3: the outcome of an earlier event with the request's id, if any.
Result<std::optional<domain::ReviewOutcome>> replayed(sqlite::Connection& connection,
                                                      const domain::ReviewRequest& request) {
  const std::string sql = std::string(kReplaySqlHead) + std::string(kReviewEventColumns) + std::string(kReplaySqlTail);
  // Busy::Unavailable applies to this lookup alone in the single review: a locked database answers
  // PERSISTENCE_UNAVAILABLE here, and WORKSPACE_BUSY in the statements around it.
  auto statement = bound(connection, sql, {std::string_view(request.request_id)}, Busy::Unavailable);
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  if (!step) return unavailable_write();
  if (*step != StepResult::Row) return std::optional<domain::ReviewOutcome>();
  const std::optional<ReviewEventRow> row = decode_review_event(*statement);
  if (!row) return unavailable_write();
  // A request id stands for one transaction and one action. Reusing the id of an approval to
  // revoke, or for another transaction, is refused. The request's revision is not compared, so a
  // retry that still carries the old one matches.
  if (row->transaction_id != request.transaction_id || row->kind != domain::review_kind_of(request.action)) {
    return fail("INSTANT_SALE_REQUEST_REUSED");
  }
  domain::ReviewOutcome outcome;
  // The revision in the answer is the one the event was applied at, which may be lower than the
  // current one. A retry therefore reads the same as the first answer did.
  outcome.revision = integer_text(row->applied_revision);
  outcome.transaction_id = row->transaction_id;
  outcome.review_state = row->kind;
  if (row->kind == domain::ReviewState::Approved) {
    outcome.operational_classification = domain::OperationalClassification::CompletedInstantSale;
    return std::optional<domain::ReviewOutcome>(std::move(outcome));
  }
  // The classification after a revocation is rebuilt from the status, conflict state and reason
  // stored with the event, not from the current match result, so later matching does not alter a
  // replayed answer. A NULL conflict state counts as None, while an unknown name is a failure.
  const auto status = domain::match_status_from_name(row->underlying_status);
  const auto conflict = row->underlying_conflict_state
                            ? domain::conflict_state_from_name(*row->underlying_conflict_state)
                            : std::optional<domain::ConflictState>(domain::ConflictState::None);
  if (!status || !conflict || !domain::is_underlying_reason(row->underlying_reason)) return unavailable_write();
  outcome.operational_classification = domain::revocation_classification(*status, *conflict);
  return std::optional<domain::ReviewOutcome>(std::move(outcome));
}

// Step 6: the workspace classified under the rules, and the transaction's
// cached match result fresh under them.
Result<bool> match_is_current(sqlite::Connection& connection, const domain::RuleSet& rules,
                              const std::optional<std::vector<std::uint8_t>>& classified,
                              std::int64_t transaction_id) {
  const Sha256Digest fingerprint = rules.matching_fingerprint();
  // The sizes are compared first because this form of std::equal reads as many bytes from the
  // second range as the first one holds. A workspace with no stored fingerprint is simply not
  // current, which is an answer and not an error.
  if (!classified || classified->size() != fingerprint.size() ||
      !std::equal(classified->begin(), classified->end(), fingerprint.begin())) {
    return false;
  }
  // The inner SELECT gives no row when the transaction is absent from the view, and COALESCE turns
  // that into 0, so a transaction without a match base counts as stale. The fingerprint is ?1 and
  // the transaction ?2.
  const std::string sql = "SELECT COALESCE((SELECT " + rule_freshness_predicate(rules) +
                          " FROM active_match_freshness_base WHERE transaction_id=?2),0)";
  return truth(connection, sql,
               {std::span<const std::uint8_t>(fingerprint.data(), fingerprint.size()), transaction_id});
}

}  // namespace instant_sale_write

// decode_review_event reads these by position, 0 for event_id up to 12 for applied_revision.
// Adding, removing or moving a column here means changing the index lists and reads there as well.
const std::string_view kReviewEventColumns =
    "event_id,transaction_id,kind,reason,batch_id,request_id,decided_at,\n"
    "    underlying_status,underlying_conflict_state,underlying_reason,phone_key,rule_version,applied_revision";

// Works on the row the statement currently stands on and does not step it. Any value of the wrong
// type or out of range gives nullopt, which the callers in these reads turn into
// PERSISTENCE_UNAVAILABLE.
std::optional<ReviewEventRow> decode_review_event(const sqlite::Statement& s) {
  using namespace instant_sale_write;
  const auto is = [&](int column, ColumnType type) { return s.column_type(column) == type; };
  const auto text_or_null = [&](int column) { return is(column, ColumnType::Text) || is(column, ColumnType::Null); };
  // The types are checked before any value is read because SQLite converts on access: a text such
  // as 'abc' read as an integer would come back as 0 instead of failing.
  for (int column : {0, 1, 12}) {
    if (!is(column, ColumnType::Integer)) return std::nullopt;
  }
  for (int column : {2, 3, 6, 7, 9, 11}) {
    if (!is(column, ColumnType::Text)) return std::nullopt;
  }
  // These four may be NULL: batch_id, request_id, underlying_conflict_state and phone_key. The
  // single insert below names no batch_id and the bulk insert no request_id.
  for (int column : {4, 5, 8, 10}) {
    if (!text_or_null(column)) return std::nullopt;
  }
  ReviewEventRow row;
  row.event_id = s.column_int64(0);
  row.transaction_id = s.column_int64(1);
  row.applied_revision = s.column_int64(12);
  // Identifiers start at 1 and stop at kMaxReviewIdentifier, while the revision may be 0.
  if (row.event_id < 1 || row.event_id > domain::kMaxReviewIdentifier || row.transaction_id < 1 ||
      row.transaction_id > domain::kMaxReviewIdentifier || row.applied_revision < 0) {
    return std::nullopt;
  }
  const std::string_view kind = s.column_text(2);
  // The match is exact and case-sensitive, and these are the same two words the inserts write.
  // NoReview cannot come out of a row, since it means that there is no event.
  if (kind == "Approved") {
    row.kind = domain::ReviewState::Approved;
  } else if (kind == "Revoked") {
    row.kind = domain::ReviewState::Revoked;
  } else {
    return std::nullopt;
  }
  const auto optional_text = [&](int column) -> std::optional<std::string> {
    // NULL stays nullopt and an empty text stays an empty string, so the two remain
    // distinguishable to callers.
    if (is(column, ColumnType::Null)) return std::nullopt;
    return std::string(s.column_text(column));
  };
  row.reason = std::string(s.column_text(3));
  row.batch_id = optional_text(4);
  row.request_id = optional_text(5);
  row.decided_at = std::string(s.column_text(6));
  row.underlying_status = std::string(s.column_text(7));
  row.underlying_conflict_state = optional_text(8);
  row.underlying_reason = std::string(s.column_text(9));
  row.phone_key = optional_text(10);
  row.rule_version = std::string(s.column_text(11));
  return row;
}

std::expected<void, domain::ViewError> account_exists(sqlite::Connection& connection, std::int64_t account_id) {
  using namespace instant_sale_write;
  auto exists = truth(connection, "SELECT EXISTS(SELECT 1 FROM account WHERE account_id=?1)", {account_id});
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return fail("ACCOUNT_SCOPE_REQUIRED");
  return {};
}

// Returns the highest id in use, not the next free one; callers add one themselves. An empty table
// gives 0, so the first event gets id 1. The value holds only while no other writer can insert, so
// read and insert belong in one write transaction.
std::expected<std::int64_t, DatabaseFailure> next_review_event_id(sqlite::Connection& connection) {
  using namespace instant_sale_write;
  auto s = connection.prepare_cached("SELECT COALESCE(max(event_id),0) FROM instant_sale_review_event");
  if (!s) return std::unexpected(DatabaseFailure::sqlite(s.error()));
  auto step = s->step();
  if (!step) return std::unexpected(DatabaseFailure::sqlite(step.error()));
  if (*step != StepResult::Row) return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::NoRow));
  if (s->column_type(0) != ColumnType::Integer) {
    return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::UnexpectedType, 0));
  }
  return s->column_int64(0);
}

// The join needs both an active transaction and an active match result. If either is missing the
// answer is NoRow, which read_failure reports as PERSISTENCE_UNAVAILABLE. Failures are returned as
// DatabaseFailure so that the caller can still pick out a busy database.
std::expected<TransactionMatchRow, DatabaseFailure> read_transaction_match_row(sqlite::Connection& connection,
                                                                               std::int64_t transaction_id) {
  using namespace instant_sale_write;
  auto s = connection.prepare_cached(
      "SELECT b.direction,m.status,m.conflict_state,m.reason,m.normalized_key,m.rule_version FROM "
      "active_business_transaction b JOIN active_match_result m ON m.transaction_id=b.transaction_id WHERE "
      "b.transaction_id=?1");
  if (!s) return std::unexpected(DatabaseFailure::sqlite(s.error()));
  if (auto done = s->bind_int64(1, transaction_id); !done) return std::unexpected(DatabaseFailure::sqlite(done.error()));
  auto step = s->step();
  if (!step) return std::unexpected(DatabaseFailure::sqlite(step.error()));
  if (*step != StepResult::Row) return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::NoRow));
  // Direction, status, reason and rule version have to be text. Conflict state and normalized key,
  // checked next, may also be NULL.
  for (int column : {0, 1, 3, 5}) {
    if (s->column_type(column) != ColumnType::Text) {
      return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::UnexpectedType, column));
    }
  }
  for (int column : {2, 4}) {
    const ColumnType type = s->column_type(column);
    if (type != ColumnType::Text && type != ColumnType::Null) {
      return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::UnexpectedType, column));
    }
  }
  TransactionMatchRow row;
  row.direction = std::string(s->column_text(0));
  row.status = std::string(s->column_text(1));
  // NULL leaves the field empty, and the review insert later writes it back as an absent value
  // rather than as an empty text.
  if (s->column_type(2) == ColumnType::Text) row.conflict_state = std::string(s->column_text(2));
  row.reason = std::string(s->column_text(3));
  if (s->column_type(4) == ColumnType::Text) row.normalized_key = std::string(s->column_text(4));
  row.rule_version = std::string(s->column_text(5));
  return row;
}

// Every refusal is decided before the INSERT, so a refused request has written nothing. The body
// opens, commits and rolls back nothing itself: a failure at or after the INSERT leaves the
// undoing to the caller's transaction, without which an event could stand with no revision step.
std::expected<domain::ReviewOutcome, domain::ViewError> record_review_body(sqlite::Connection& connection,
                                                                  const domain::RuleSet& rules,
                                                                  const domain::ReviewRequest& request,
                                                                  const DecisionTime& decision_time) {
  using namespace instant_sale_write;
  using domain::ReviewAction;
  using domain::ReviewState;
  // 1, 2.
  if (auto exists = account_exists(connection, request.account_id); !exists) return std::unexpected(exists.error());
  auto in_account = truth(connection,
                          "SELECT EXISTS(SELECT 1 FROM active_business_transaction WHERE transaction_id=?1 AND "
                          "account_id=?2)",
                          {request.transaction_id, request.account_id});
  if (!in_account) return std::unexpected(in_account.error());
  if (!*in_account) return fail("INSTANT_SALE_ACCOUNT_MISMATCH");
  // 3.
  auto earlier = replayed(connection, request);
  if (!earlier) return std::unexpected(earlier.error());
  if (*earlier) return std::move(**earlier);
  // 4.
  if (!decision_time) return fail("CLOCK_UNAVAILABLE");
  auto decided_at = decision_time();
  if (!decided_at) return std::unexpected(decided_at.error());
  // Only the length is checked, not the characters. A time of another length counts as no usable
  // clock, and nothing has been written yet.
  if (decided_at->size() != 29) return fail("CLOCK_UNAVAILABLE");
  // 5.
  std::int64_t revision = 0;
  std::optional<std::vector<std::uint8_t>> classified;
  {
    auto s = bound(connection, "SELECT preview_revision,classified_fingerprint FROM workspace_state WHERE singleton=1",
                   {}, Busy::Distinguish);
    if (!s) return std::unexpected(s.error());
    auto step = s->step();
    if (!step) return sql_failure(step.error(), Busy::Distinguish);
    if (*step != StepResult::Row || s->column_type(0) != ColumnType::Integer) return unavailable_write();
    revision = s->column_int64(0);
    // A fingerprint that is not a blob, NULL included, leaves `classified` empty, and the currency
    // check below then refuses the request.
    if (s->column_type(1) == ColumnType::Blob) {
      const auto bytes = s->column_blob(1);
      classified.emplace(bytes.begin(), bytes.end());
    }
  }
  // The revision must be equal, not merely recent enough. Any step since the caller's view refuses
  // the request, even one caused by another transaction.
  if (revision != request.revision) return fail("VIEW_STALE");
  // 6.
  auto current = match_is_current(connection, rules, classified, request.transaction_id);
  if (!current) return std::unexpected(current.error());
  if (!*current) return fail("MATCH_STATE_NOT_CURRENT");
  // 7.
  auto latest = read_latest_review_event(connection, request.transaction_id);
  if (!latest) return unavailable_write();
  // 8.
  auto match = read_transaction_match_row(connection, request.transaction_id);
  // The currency check has just passed for this transaction, so a missing row here is a failure of
  // the data and not a refusal the user could act on.
  if (!match) return read_failure(match.error());
  // 9.
  const ReviewState kind = domain::review_kind_of(request.action);
  if (request.action == ReviewAction::Approve) {
    auto parsed = domain::parse_match_status(match->status, view_of(match->conflict_state), match->reason);
    // Two layers are tested: the parse may fail, or it may succeed with no status at all. Both
    // mean that the stored match cannot be judged.
    if (!parsed || !*parsed) return unavailable_write();
    const domain::Direction direction = domain::direction_from_label(match->direction);
    if (direction == domain::Direction::Unrecognized) return unavailable_write();
    if (direction == domain::Direction::Debit) return fail("INSTANT_SALE_NOT_ELIGIBLE");
    if ((*parsed)->status != domain::MatchStatus::Unmatched && (*parsed)->status != domain::MatchStatus::NotMatchable) {
      return fail("INSTANT_SALE_NOT_ELIGIBLE");
    }
    // Only the newest event counts, so a transaction that was approved and then revoked may be
    // approved again.
    if (*latest && (*latest)->kind == ReviewState::Approved) return fail("INSTANT_SALE_ALREADY_APPROVED");
  } else if (!*latest || (*latest)->kind == ReviewState::Revoked) {
    return fail("INSTANT_SALE_NOT_APPROVED");
  }
  // 10, 11.
  if (revision == std::numeric_limits<std::int64_t>::max()) return unavailable_write();
  const std::int64_t new_revision = revision + 1;
  auto last_event = next_review_event_id(connection);
  if (!last_event) return read_failure(last_event.error());
  // The new id must itself stay within the limit that decode_review_event accepts, so a table
  // whose last id equals kMaxReviewIdentifier takes no more events. With a last id of 41 the new
  // event is 42.
  if (*last_event < 0 || *last_event >= domain::kMaxReviewIdentifier) return unavailable_write();
  const std::int64_t event_id = *last_event + 1;
  // 12.
  auto classification = domain::classify_operational_state(match->status, view_of(match->conflict_state),
                                                            match->reason, true, match->direction, kind);
  if (!classification) return unavailable_write();
  // 13.
  {
    Value previous = std::monostate{};
    // Links the event to the one it supersedes; the first event of a transaction has no
    // predecessor.
    if (*latest) previous = (*latest)->event_id;
    // The match fields are copied into the event so that it records what was decided on. The
    // replay path reads them back to answer a repeated revocation. The bound views point into
    // `request`, `match` and `decided_at`, which all live past the step.
    auto s = bound(connection,
                   "INSERT INTO instant_sale_review_event(event_id,transaction_id,previous_event_id,kind,reason,"
                   "request_id,decided_at,applied_revision,underlying_status,underlying_conflict_state,"
                   "underlying_reason,phone_key,rule_version) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)",
                   {event_id, request.transaction_id, previous,
                    std::string_view(kind == ReviewState::Approved ? "Approved" : "Revoked"),
                    std::string_view(kind == ReviewState::Approved ? "ManualApproval" : "ManualRevocation"),
                    std::string_view(request.request_id), std::string_view(*decided_at), new_revision,
                    std::string_view(match->status), optional_value(match->conflict_state),
                    std::string_view(match->reason), optional_value(match->normalized_key),
                    std::string_view(match->rule_version)},
                   Busy::Distinguish);
    if (!s) return std::unexpected(s.error());
    auto step = s->step();
    if (!step) return sql_failure(step.error(), Busy::Distinguish);
  }
  // 14.
  {
    // The WHERE clause repeats the revision read earlier, so the step applies only if it has not
    // moved since.
    auto s = bound(connection, "UPDATE workspace_state SET preview_revision=?1 WHERE singleton=1 AND preview_revision=?2",
                   {new_revision, revision}, Busy::Distinguish);
    if (!s) return std::unexpected(s.error());
    auto step = s->step();
    if (!step) return sql_failure(step.error(), Busy::Distinguish);
    // An UPDATE that matches no row still succeeds in SQLite, so the change count is the only sign
    // that the revision was not advanced.
    if (connection.changes() != 1) return unavailable_write();
  }
  // 15.
  domain::ReviewOutcome outcome;
  outcome.revision = integer_text(new_revision);
  outcome.transaction_id = request.transaction_id;
  outcome.review_state = kind;
  outcome.operational_classification = *classification;
  return outcome;
}

// Reads only, and returns one member per requested id in request order. An unknown, stale or
// ineligible transaction is recorded in its member rather than refused; only failing statements
// and unreadable values end the evaluation. The returned revision lets confirm_bulk_approval
// compare against the state that was read.
std::expected<EvaluatedBulk, domain::ViewError> evaluate_bulk_members(sqlite::Connection& connection,
                                                                     const domain::BulkApprovalRequest& request,
                                                                     const domain::RuleSet& rules) {
  using namespace instant_sale_write;
  using domain::BulkMember;
  EvaluatedBulk out;
  // 1, 2.
  bool classified_current = false;
  const Sha256Digest fingerprint = rules.matching_fingerprint();
  {
    auto s = bound(connection, "SELECT preview_revision,classified_fingerprint FROM workspace_state WHERE singleton=1",
                   {}, Busy::Distinguish);
    if (!s) return std::unexpected(s.error());
    auto step = s->step();
    if (!step) return sql_failure(step.error(), Busy::Distinguish);
    if (*step != StepResult::Row || s->column_type(0) != ColumnType::Integer) return unavailable_write();
    out.revision = s->column_int64(0);
    if (s->column_type(1) == ColumnType::Blob) {
      const auto bytes = s->column_blob(1);
      // Unlike in the single review, a mismatch is no refusal here: it makes every found member
      // not fresh and the evaluation goes on. The sizes are compared first so that std::equal
      // stays within the fingerprint.
      classified_current = bytes.size() == fingerprint.size() &&
                           std::equal(bytes.begin(), bytes.end(), fingerprint.begin());
    }
  }
  // 3.
  const std::string freshness_sql =
      "SELECT COALESCE((SELECT " + rule_freshness_predicate(rules) + " FROM match_freshness_base WHERE transaction_id=?2),0)";
  // The span borrows the bytes of `fingerprint`, which lives as long as the loop that binds them.
  const std::span<const std::uint8_t> fingerprint_blob(fingerprint.data(), fingerprint.size());
  // 4.
  out.members.reserve(request.transaction_ids.size());
  for (const std::int64_t id : request.transaction_ids) {
    BulkMember member;
    member.transaction_id = id;
    std::string direction;
    {
      // The LEFT JOIN keeps a transaction that has no match result, with its match columns NULL,
      // so it is told apart from one that does not exist. The account is part of the condition, so
      // a transaction of another account is not found.
      auto s = bound(connection,
                     "SELECT b.direction,b.amount_minor,m.status,m.conflict_state,m.reason,m.normalized_key,"
                     "m.rule_version FROM active_business_transaction b LEFT JOIN match_result m USING(transaction_id) "
                     "WHERE b.transaction_id=?1 AND b.account_id=?2",
                     {id, request.account_id}, Busy::Distinguish);
      if (!s) return std::unexpected(s.error());
      auto step = s->step();
      if (!step) return sql_failure(step.error(), Busy::Distinguish);
      if (*step != StepResult::Row) {
        // The member goes in with its default presence and the remaining steps are skipped, so the
        // list still has one entry per requested id.
        out.members.push_back(std::move(member));
        continue;
      }
      member.presence = BulkMember::Presence::Found;
      // A direction of another type stays empty. That has no effect on a stale member, whose
      // direction is not parsed.
      if (s->column_type(0) == ColumnType::Text) direction = std::string(s->column_text(0));
      // 4.2: a non-negative integer of any length, kept without leading zeros.
      if (s->column_type(1) != ColumnType::Text) return unavailable_write();
      const std::string_view amount = s->column_text(1);
      // Digits only: a sign, a space or an empty text fails the evaluation. The amount stays text,
      // so its length is not bounded by an integer type.
      if (amount.empty() || !std::all_of(amount.begin(), amount.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return unavailable_write();
      }
      // "000120" becomes "120". For "000" there is no non-zero digit, so npos is caught and gives
      // "0"; calling substr with npos would throw.
      const std::size_t first = amount.find_first_not_of('0');
      member.amount_minor = first == std::string_view::npos ? std::string("0") : std::string(amount.substr(first));
      const auto text_at = [&](int column) -> std::optional<std::string> {
        if (s->column_type(column) != ColumnType::Text) return std::nullopt;
        return std::string(s->column_text(column));
      };
      member.status = text_at(2);
      member.conflict_state = text_at(3);
      member.reason = text_at(4);
      member.normalized_key = text_at(5);
      member.rule_version = text_at(6);
    }
    // 4.3.
    auto fresh = truth(connection, freshness_sql, {fingerprint_blob, id});
    if (!fresh) return std::unexpected(fresh.error());
    // Both are needed: the workspace as a whole classified under these rules, and this
    // transaction's own match result fresh under them.
    member.fresh = classified_current && *fresh;
    // 4.4.
    auto latest = read_latest_review_event(connection, id);
    if (!latest) return unavailable_write();
    // Without an event both fields keep their defaults. The id is later written as
    // previous_event_id of the bulk approval.
    if (*latest) {
      member.latest_event_id = (*latest)->event_id;
      member.latest_is_approved = (*latest)->kind == domain::ReviewState::Approved;
    }
    // 4.5, 4.6.
    if (member.fresh) {
      const domain::Direction parsed_direction = domain::direction_from_label(direction);
      if (parsed_direction == domain::Direction::Unrecognized) return unavailable_write();
      auto parsed = domain::parse_match_status(view_of(member.status), view_of(member.conflict_state),
                                               view_of(member.reason));
      if (!parsed) return unavailable_write();
      // The order of the && terms matters: *parsed is tested before the status behind it is read.
      // Only credits that are Unmatched or NotMatchable qualify; an existing approval is recorded
      // apart, in latest_is_approved, and does not enter here.
      member.eligible = parsed_direction == domain::Direction::Credit && member.status && *parsed &&
                        ((*parsed)->status == domain::MatchStatus::Unmatched ||
                         (*parsed)->status == domain::MatchStatus::NotMatchable);
    }
    out.members.push_back(std::move(member));
  }
  return out;
}

// A batch is approved as a whole: the checks cover every member before the first INSERT, and one
// failing member refuses them all. As in the single review, a failure once writing has begun
// relies on the caller's transaction to undo the rows already inserted.
std::expected<domain::BulkConfirmation, domain::ViewError> confirm_bulk_approval(
    sqlite::Connection& connection, const domain::RuleSet& rules, const domain::BulkApprovalRequest& request,
    const DecisionTime& decision_time) {
  using namespace instant_sale_write;
  // 1, 2.
  if (auto exists = account_exists(connection, request.account_id); !exists) return std::unexpected(exists.error());
  // This runs before the stored batch is looked up, so even a repeated confirm is refused once one
  // of its transactions is no longer active in the account.
  for (const std::int64_t id : request.transaction_ids) {
    auto in_account = truth(connection,
                            "SELECT EXISTS(SELECT 1 FROM active_business_transaction WHERE transaction_id=?1 AND "
                            "account_id=?2)",
                            {id, request.account_id});
    if (!in_account) return std::unexpected(in_account.error());
    if (!*in_account) return fail("INSTANT_SALE_ACCOUNT_MISMATCH");
  }
  // 3.
  std::optional<std::pair<std::int64_t, std::int64_t>> stored;
  {
    auto s = bound(connection, "SELECT applied_revision,member_count FROM instant_sale_batch WHERE batch_id=?1",
                   {std::string_view(request.batch_id)}, Busy::Distinguish);
    if (!s) return std::unexpected(s.error());
    auto step = s->step();
    if (!step) return sql_failure(step.error(), Busy::Distinguish);
    if (*step == StepResult::Row) {
      // `stored` holds the applied revision first and the member count second; both are needed to
      // answer or to refuse a repeat.
      if (s->column_type(0) != ColumnType::Integer || s->column_type(1) != ColumnType::Integer) {
        return unavailable_write();
      }
      stored.emplace(s->column_int64(0), s->column_int64(1));
    }
  }
  // 4: a repeated confirm answers the stored batch.
  if (stored) {
    std::vector<std::int64_t> members;
    auto s = bound(connection,
                   "SELECT transaction_id FROM instant_sale_review_event WHERE batch_id=?1 ORDER BY transaction_id",
                   {std::string_view(request.batch_id)}, Busy::Distinguish);
    if (!s) return std::unexpected(s.error());
    for (;;) {
      auto step = s->step();
      if (!step) return sql_failure(step.error(), Busy::Distinguish);
      if (*step != StepResult::Row) break;
      if (s->column_type(0) != ColumnType::Integer) return unavailable_write();
      members.push_back(s->column_int64(0));
    }
    // Vector equality depends on order and the stored ids come sorted, so a stored {3, 7, 9}
    // matches a request listing 3, 7, 9 but not 9, 3, 7. The count is compared as well, to catch a
    // batch row that disagrees with its events.
    if (members != request.transaction_ids || static_cast<std::int64_t>(members.size()) != stored->second) {
      return fail("INSTANT_SALE_SUMMARY_MISMATCH");
    }
    // The answer carries the revision stored with the batch, not the current one, and the final
    // true marks it as a repeat. The clock is not asked and nothing is written.
    return domain::BulkConfirmation{request.batch_id, std::move(members), integer_text(stored->first), true};
  }
  // 5.1.
  if (!decision_time) return fail("CLOCK_UNAVAILABLE");
  auto decided_at = decision_time();
  if (!decided_at) return std::unexpected(decided_at.error());
  if (decided_at->size() != 29) return fail("CLOCK_UNAVAILABLE");
  // 5.2, 5.3.
  auto evaluated = evaluate_bulk_members(connection, request, rules);
  if (!evaluated) return std::unexpected(evaluated.error());
  // The summary is computed afresh from the data as it stands now, so the request's digest is
  // compared with the present members and not with anything kept from an earlier preview.
  const domain::BulkSummary summary = domain::summarize_bulk_members(request, evaluated->revision, evaluated->members);
  // A moved revision, a different membership digest and an ineligible summary share one answer, so
  // the caller cannot tell from the code which one it was.
  if (request.revision != evaluated->revision || summary.membership_digest != request.membership_digest ||
      !summary.eligible) {
    return fail("INSTANT_SALE_SUMMARY_MISMATCH");
  }
  // 5.4, 5.5.
  if (evaluated->revision == std::numeric_limits<std::int64_t>::max()) return unavailable_write();
  const std::int64_t new_revision = evaluated->revision + 1;
  auto last_event = next_review_event_id(connection);
  if (!last_event) return read_failure(last_event.error());
  const auto member_count = static_cast<std::int64_t>(evaluated->members.size());
  // The whole batch needs room for its ids. With 3 members the last id may be at most
  // kMaxReviewIdentifier - 3, which makes the final event exactly kMaxReviewIdentifier.
  // Subtracting the count from the limit also avoids an overflow in the sum.
  if (*last_event < 0 || *last_event > domain::kMaxReviewIdentifier - member_count) return unavailable_write();
  // 5.6: the members in ascending id order (the request's order).
  std::vector<const domain::BulkMember*> ordered;
  ordered.reserve(evaluated->members.size());
  // The pointers refer into evaluated->members, so that vector must not grow or be reordered while
  // `ordered` is in use.
  for (const domain::BulkMember& member : evaluated->members) ordered.push_back(&member);
  // Sorting makes event ids rise with transaction ids whatever order the request had: after last
  // event 40, transactions 9, 3, 7 are written as 3 with 41, 7 with 42 and 9 with 43.
  std::sort(ordered.begin(), ordered.end(),
            [](const domain::BulkMember* a, const domain::BulkMember* b) { return a->transaction_id < b->transaction_id; });
  // Starts at the last id in use because the loop increments before it inserts.
  std::int64_t event_id = *last_event;
  for (const domain::BulkMember* member : ordered) {
    ++event_id;
    Value previous = std::monostate{};
    if (member->latest_event_id) previous = *member->latest_event_id;
    // All events of the batch share one decision time and one applied revision. The match values
    // come from the evaluation above, so each event records the state that the summary was
    // computed from.
    auto s = bound(connection,
                   "INSERT INTO instant_sale_review_event(event_id,transaction_id,previous_event_id,kind,reason,"
                   "batch_id,decided_at,applied_revision,underlying_status,underlying_conflict_state,"
                   "underlying_reason,phone_key,rule_version) VALUES(?1,?2,?3,'Approved','BulkApproval',?4,?5,?6,?7,"
                   "?8,?9,?10,?11)",
                   {event_id, member->transaction_id, previous, std::string_view(request.batch_id),
                    std::string_view(*decided_at), new_revision, optional_value(member->status),
                    optional_value(member->conflict_state), optional_value(member->reason),
                    optional_value(member->normalized_key), optional_value(member->rule_version)},
                   Busy::Distinguish);
    if (!s) return std::unexpected(s.error());
    auto step = s->step();
    if (!step) return sql_failure(step.error(), Busy::Distinguish);
  }
  // 5.7.
  {
    // The row that makes a later confirm with this batch id a repeat: its applied_revision becomes
    // that answer's revision, and its member_count is checked against the events found.
    auto s = bound(connection,
                   "INSERT INTO instant_sale_batch(batch_id,created_at,member_count,applied_revision) "
                   "VALUES(?1,?2,?3,?4)",
                   {std::string_view(request.batch_id), std::string_view(*decided_at), member_count, new_revision},
                   Busy::Distinguish);
    if (!s) return std::unexpected(s.error());
    auto step = s->step();
    if (!step) return sql_failure(step.error(), Busy::Distinguish);
  }
  // 5.8.
  {
    // The revision moves by one for the whole batch, not per member: 500 approvals at revision 8
    // lead to 9, the same value already written in each event and in the batch row.
    auto s = bound(connection, "UPDATE workspace_state SET preview_revision=?1 WHERE singleton=1 AND preview_revision=?2",
                   {new_revision, evaluated->revision}, Busy::Distinguish);
    if (!s) return std::unexpected(s.error());
    auto step = s->step();
    if (!step) return sql_failure(step.error(), Busy::Distinguish);
    // No changed row means that the revision was not the one evaluated. Answering with success
    // would leave events carrying a revision the workspace never took.
    if (connection.changes() != 1) return unavailable_write();
  }
  // 5.9.
  std::vector<std::int64_t> approved;
  approved.reserve(ordered.size());
  // Returned in ascending id order, the same order in which a repeated confirm reads them back
  // from the events.
  for (const domain::BulkMember* member : ordered) approved.push_back(member->transaction_id);
  return domain::BulkConfirmation{request.batch_id, std::move(approved), integer_text(new_revision), false};
}

}  // namespace tovren::committed
