// The applied contact change's self-check: member snapshots, the remaining
// contacts, the transaction audit, the new match results and the keys.
#include "infrastructure/committed/contact_change_self_check.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/committed/contact_change_plan_sql.h"
#include "infrastructure/committed/results_conditions.h"

namespace tovren::committed {
namespace self_check_detail {

// The hook is a function-local static handed out by reference, so the setter and the check work on
// one object that is constructed on first use. Reads and writes of its content take no lock, which
// is why it may be replaced only while no change runs.
SelfCheckTestHook& installed_hook() {
  static SelfCheckTestHook hook;
  return hook;
}

// A mismatch: the application adds its own detail.
std::unexpected<ContactChangeError> mismatch() {
  return std::unexpected(
      ContactChangeError{"CONTACT_CHANGE_FAILED", std::string(kContactChangeFailedMessage), std::nullopt});
}

// Kept apart from mismatch() so that an audit row without a match result is reported as a
// persistence error, not as a wrong prediction.
std::unexpected<ContactChangeError> missing_row() { return std::unexpected(contact_change_persistence_error()); }

ContactChangeResult<> check_member(sqlite::Connection& c, std::int64_t contact_id, std::int64_t event_id,
                                   const Sha256Digest& digest) {
  auto read = read_contact_phones(c, contact_id);
  if (!read) return std::unexpected(read.error());
  // The expected id is wrapped in an optional, so a contact without a head event compares unequal
  // and nothing empty is dereferenced.
  if (read->head_event_id != std::optional<std::int64_t>(event_id)) return mismatch();
  if (contact_snapshot_digest(*read) != digest) return mismatch();
  return {};
}

// Any column that is not a blob, NULL included, yields an empty vector. The bytes are copied out,
// so they do not depend on the statement's current row.
std::vector<std::uint8_t> blob_or_empty(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Blob) return {};
  const auto bytes = s.column_blob(column);
  return {bytes.begin(), bytes.end()};
}

// 3. The batch's audit rows, each with its transaction's active match result,
// read in one pass in the order of the audit table's key: their number and
// the sum of their change digests must be the plan's.
ContactChangeResult<> check_transactions(sqlite::Connection& c, std::int64_t batch_id,
                                         const TransactionExpectations& expected) {
  auto audited = plan_sql::single(c, "SELECT count(*) FROM contact_evaluation_transaction_change WHERE batch_id=?1",
                                  {batch_id});
  if (!audited) return std::unexpected(audited.error());
  // The sign is tested before the cast: -1 would otherwise become 18446744073709551615 as an
  // unsigned count.
  if (*audited < 0 || static_cast<std::uint64_t>(*audited) != expected.count) return mismatch();
  // The match result of an active transaction is its row of
  // active_match_result; the activeness is probed per row rather than
  // through that view, which SQLite would build whole before the first row.
  auto rows = plan_sql::query(
      c,
      "SELECT x.transaction_id,x.before_status,x.before_conflict,x.after_status,x.after_conflict,"
      "x.before_input_fingerprint,x.after_input_fingerprint,m.transaction_id,m.reason,m.attributed_contact_id FROM "
      "contact_evaluation_transaction_change x LEFT JOIN match_result m ON m.transaction_id=x.transaction_id AND "
      TOVREN_ACTIVE_TRANSACTION_SQL("x.transaction_id") " WHERE x.batch_id=?1 ORDER BY x.transaction_id",
      {batch_id});
  if (!rows) return std::unexpected(rows.error());
  TransactionExpectations seen;
  for (;;) {
    auto row = plan_sql::next(*rows);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    using sqlite::ColumnType;
    // Column 7 is the joined transaction id. The LEFT JOIN keeps an audit row whose transaction is
    // inactive or has no match result and gives NULL here. This test must precede the type loop,
    // where the equally NULL reason in column 8 would turn the missing row into a mismatch.
    if (rows->column_type(7) == ColumnType::Null) return missing_row();
    for (const int column : {1, 2, 3, 4, 8}) {
      if (rows->column_type(column) != ColumnType::Text) return mismatch();
    }
    if (rows->column_type(0) != ColumnType::Integer) return mismatch();
    // A before fingerprint that is NULL enters the digest as an empty vector. The after
    // fingerprint has no such freedom: the size test below rejects NULL too, because it arrives
    // with size 0.
    const std::vector<std::uint8_t> before = blob_or_empty(*rows, 5);
    const std::vector<std::uint8_t> after = blob_or_empty(*rows, 6);
    if (after.size() != 32) return mismatch();
    seen.add(expected_change_digest(rows->column_int64(0), rows->column_text(1), rows->column_text(2),
                                    rows->column_text(3), rows->column_text(4), before, after, rows->column_text(8),
                                    plan_sql::optional_integer(*rows, 9)));
  }
  if (seen != expected) return mismatch();
  return {};
}

ContactChangeResult<> check_key(sqlite::Connection& c, const KeyRecord& key) {
  auto holders = plan_sql::integers(c, "SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id",
                                    {std::string_view(key.key)});
  if (!holders) return std::unexpected(holders.error());
  // The comparison covers order as well as content. The query sorts by contact id, so the plan's
  // list must be ascending: 3,7 read against a planned 7,3 is a mismatch.
  if (*holders != key.holders_after) return mismatch();
  auto state = plan_sql::query(c, "SELECT state FROM resolution_current WHERE normalized_key=?1",
                               {std::string_view(key.key)});
  if (!state) return std::unexpected(state.error());
  auto row = plan_sql::next(*state);
  if (!row) return std::unexpected(row.error());
  // Without a stored resolution the key passes only if the plan has no decision for it. The
  // reverse case, a stored row for a key planned without a decision, fails below.
  if (!*row) return key.has_decision ? mismatch() : ContactChangeResult<>();
  // The text is copied into an own string before the reset, after which the statement's columns
  // can no longer be read.
  const std::optional<std::string> text = plan_sql::optional_text(*state, 0);
  (void)state->reset();
  if (!key.has_decision || !text) return mismatch();
  // The closed set is tested before the comparison with the plan; otherwise an unknown state would
  // pass whenever the plan carried the same unknown text.
  if (*text != "Active" && *text != "NeedsReview" && *text != "Revoked") return mismatch();
  if (*text != key.decision_state_after) return mismatch();
  return {};
}

// Runs the checks in order and returns the first failure unchanged. A single change and a bulk
// removal differ only in the member step; the audit and key steps are common to both.
ContactChangeResult<> verify(sqlite::Connection& c, const ContactChangePlan& plan) {
  // 1. Member snapshots.
  if (plan.single) {
    // A single change has its expected digest computed here from the planned snapshot, while
    // removed members below already carry theirs. The plan's first event must have become the
    // contact's head event.
    if (auto checked = check_member(c, plan.single->contact_id, plan.first_event_id,
                                    contact_snapshot_digest(plan.single->after));
        !checked) {
      return checked;
    }
  } else {
    for (const RemovedMember& member : plan.members) {
      if (auto checked = check_member(c, member.contact_id, member.event_id, member.digest_after); !checked) {
        return checked;
      }
    }
    // The query has no ORDER BY and the plan's order is not relied on, so both lists are sorted
    // before they are compared. The plan is const, hence the copy of its list. A contact missing
    // from either side, or listed twice in one, makes them unequal.
    auto effective = plan_sql::integers(c, "SELECT contact_id FROM contact_effective");
    if (!effective) return std::unexpected(effective.error());
    std::sort(effective->begin(), effective->end());
    std::vector<std::int64_t> remaining = plan.remaining;
    std::sort(remaining.begin(), remaining.end());
    if (*effective != remaining) return mismatch();
  }
  // 2.
  if (!plan.matching_relevant) return {};
  // 3. The transaction audit.
  if (auto checked = check_transactions(c, plan.batch_id, plan.transactions); !checked) return checked;
  // 4. The keys.
  for (const KeyRecord& key : plan.keys) {
    if (auto checked = check_key(c, key); !checked) return checked;
  }
  return {};
}

}  // namespace self_check_detail

namespace check_d = self_check_detail;

// The plan is copied only when a hook is installed, so the hook's edits never reach the caller's
// plan and the ordinary path compares without a copy.
ContactChangeResult<> verify_applied_contact_change(sqlite::Connection& connection, const ContactChangePlan& plan) {
  if (const SelfCheckTestHook& hook = check_d::installed_hook()) {
    ContactChangePlan expected = plan;
    hook(connection, expected);
    return check_d::verify(connection, expected);
  }
  return check_d::verify(connection, plan);
}

void set_contact_change_self_check_hook(SelfCheckTestHook hook) { check_d::installed_hook() = std::move(hook); }

}  // namespace tovren::committed
