// The applied contact change's self-check: member snapshots, the remaining
// contacts, the transaction audit, the new match results and the keys.
#include "infrastructure/committed/contact_change_self_check.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/committed/contact_change_plan_sql.h"

namespace tovren::committed {
namespace self_check_detail {

SelfCheckTestHook& installed_hook() {
  static SelfCheckTestHook hook;
  return hook;
}

// A mismatch: the application adds its own detail.
std::unexpected<ContactChangeError> mismatch() {
  return std::unexpected(
      ContactChangeError{"CONTACT_CHANGE_FAILED", std::string(kContactChangeFailedMessage), std::nullopt});
}

std::unexpected<ContactChangeError> missing_row() { return std::unexpected(contact_change_persistence_error()); }

ContactChangeResult<> check_member(sqlite::Connection& c, std::int64_t contact_id, std::int64_t event_id,
                                   const Sha256Digest& digest) {
  auto read = read_contact_phones(c, contact_id);
  if (!read) return std::unexpected(read.error());
  if (read->head_event_id != std::optional<std::int64_t>(event_id)) return mismatch();
  if (contact_snapshot_digest(*read) != digest) return mismatch();
  return {};
}

std::string conflict_text(const std::optional<std::string>& conflict) { return conflict ? *conflict : "None"; }

std::vector<std::uint8_t> blob_or_empty(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Blob) return {};
  const auto bytes = s.column_blob(column);
  return {bytes.begin(), bytes.end()};
}

ContactChangeResult<> check_transaction(sqlite::Connection& c, std::int64_t batch_id, const TransactionChange& t) {
  auto audit = plan_sql::query(c,
                               "SELECT before_status,before_conflict,after_status,after_conflict,before_input_"
                               "fingerprint,after_input_fingerprint FROM contact_evaluation_transaction_change "
                               "WHERE batch_id=?1 AND transaction_id=?2",
                               {batch_id, t.transaction_id});
  if (!audit) return std::unexpected(audit.error());
  auto row = plan_sql::next(*audit);
  if (!row) return std::unexpected(row.error());
  if (!*row) return missing_row();
  for (const int column : {0, 1, 2, 3}) {
    if (audit->column_type(column) != sqlite::ColumnType::Text) return mismatch();
  }
  const bool audit_equal =
      audit->column_text(0) == t.stored_status && audit->column_text(1) == conflict_text(t.stored_conflict) &&
      audit->column_text(2) == t.new_status && audit->column_text(3) == conflict_text(t.new_conflict) &&
      blob_or_empty(*audit, 4) == t.stored_fingerprint &&
      blob_or_empty(*audit, 5) == std::vector<std::uint8_t>(t.new_fingerprint.begin(), t.new_fingerprint.end());
  (void)audit->reset();
  if (!audit_equal) return mismatch();

  auto result = plan_sql::query(c, "SELECT reason,attributed_contact_id FROM active_match_result WHERE transaction_id=?1",
                                {t.transaction_id});
  if (!result) return std::unexpected(result.error());
  row = plan_sql::next(*result);
  if (!row) return std::unexpected(row.error());
  if (!*row) return missing_row();
  const bool reason_equal =
      result->column_type(0) == sqlite::ColumnType::Text && result->column_text(0) == t.new_reason;
  const std::optional<std::int64_t> attributed = plan_sql::optional_integer(*result, 1);
  const bool attributed_null = result->column_type(1) == sqlite::ColumnType::Null;
  (void)result->reset();
  if (!reason_equal) return mismatch();
  if (t.attributed_contact ? attributed != t.attributed_contact : !attributed_null) return mismatch();
  return {};
}

ContactChangeResult<> check_key(sqlite::Connection& c, const KeyRecord& key) {
  auto holders = plan_sql::integers(c, "SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id",
                                    {std::string_view(key.key)});
  if (!holders) return std::unexpected(holders.error());
  if (*holders != key.holders_after) return mismatch();
  auto state = plan_sql::query(c, "SELECT state FROM resolution_current WHERE normalized_key=?1",
                               {std::string_view(key.key)});
  if (!state) return std::unexpected(state.error());
  auto row = plan_sql::next(*state);
  if (!row) return std::unexpected(row.error());
  if (!*row) return key.has_decision ? mismatch() : ContactChangeResult<>();
  const std::optional<std::string> text = plan_sql::optional_text(*state, 0);
  (void)state->reset();
  if (!key.has_decision || !text) return mismatch();
  if (*text != "Active" && *text != "NeedsReview" && *text != "Revoked") return mismatch();
  if (*text != key.decision_state_after) return mismatch();
  return {};
}

ContactChangeResult<> verify(sqlite::Connection& c, const ContactChangePlan& plan) {
  // 1. Member snapshots.
  if (plan.single) {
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
  auto audited = plan_sql::single(c, "SELECT count(*) FROM contact_evaluation_transaction_change WHERE batch_id=?1",
                                  {plan.batch_id});
  if (!audited) return std::unexpected(audited.error());
  if (*audited < 0 || static_cast<std::uint64_t>(*audited) != plan.transactions.size()) return mismatch();
  for (const TransactionChange& change : plan.transactions) {
    if (auto checked = check_transaction(c, plan.batch_id, change); !checked) return checked;
  }
  // 4. The keys.
  for (const KeyRecord& key : plan.keys) {
    if (auto checked = check_key(c, key); !checked) return checked;
  }
  return {};
}

}  // namespace self_check_detail

namespace check_d = self_check_detail;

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
