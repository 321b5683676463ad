// The prospective contact ids, the key walk and the account aggregate.
#include "application/import/analysis/prospective_contacts.h"

#include <limits>
#include <string>

#include "application/import/analysis/contact_matching.h"
#include "application/import/analysis/contacts_sql.h"

namespace tovren::analysis {
namespace {

using Sql = detail::SqlSteps<ContactsFailure, ContactsFailure::Storage>;

// An empty table gives 0 instead of NULL, so the first prospective id is then 1.
constexpr std::string_view kMaxContactSql = "SELECT ifnull(max(contact_id), 0) FROM contact;";
constexpr std::string_view kNewCardsSql =
    "SELECT card_ordinal FROM contact_cards WHERE classification = ?1 ORDER BY card_ordinal ASC;";
constexpr std::string_view kInsertProspectiveSql =
    "INSERT INTO matching_prospective_contacts (card_ordinal, contact_id) VALUES (?1, ?2);";
// UNION drops repeated keys, so a number present in both tables is walked once.
constexpr std::string_view kKeysSql =
    "SELECT normalized_key FROM card_phone_entries WHERE state=0 AND normalized_key IS NOT NULL UNION SELECT "
    "normalized_key FROM restoration_phones WHERE state='Valid' ORDER BY normalized_key;";
// An account that already has a row keeps its stored counters, since OR IGNORE skips the
// conflicting insert instead of adding to it.
constexpr std::string_view kInsertAccountSql =
    "INSERT OR IGNORE INTO matching_mat20_accounts (account_id, c_unmatched_to_matched, c_unmatched_to_conflict, "
    "c_matched_to_conflict, c_matched_to_resolved, c_resolved_additional) VALUES (?1, ?2, ?3, ?4, ?5, ?6);";

// The counters are unsigned but SQLite integers are signed 64-bit, so larger values are stored as
// the signed maximum instead of turning negative.
std::int64_t counter_value(std::uint64_t counter) {
  return counter > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(counter);
}

}  // namespace

ContactsResult<void> assign_prospective_contacts(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                                 std::string_view rule_set_name, const Sha256Digest& fingerprint,
                                                 const std::function<bool()>& cancelled) {
  // 1.
  ANALYSIS_TRY(largest, Sql::single_integer(workspace, kMaxContactSql));
  // 2.
  {
    ANALYSIS_TRY(cards, Sql::query(scratch, kNewCardsSql, std::int64_t{0}));
    std::int64_t position = 0;
    while (true) {
      ANALYSIS_TRY(row, Sql::next(cards));
      if (!row) break;
      if (cancelled && cancelled()) return std::unexpected(ContactsFailure::Cancelled);
      ANALYSIS_TRY(card, Sql::integer(cards, 0));
      std::int64_t contact = 0;
      // Ids follow the card's position among the selected cards, not its ordinal: with a largest
      // id of 40, cards 2, 5 and 9 get 41, 42 and 43. An overflow of either sum ends the step as a
      // storage failure before that card's row is inserted.
      if (__builtin_add_overflow(position, 1, &position) || __builtin_add_overflow(largest, position, &contact)) {
        return Sql::storage();
      }
      ANALYSIS_CHECK(Sql::execute(scratch, kInsertProspectiveSql, card, contact));
    }
  }
  // 3.
  AccountTransitions transitions;
  {
    // Opened once ahead of the loop and handed to every key's evaluation.
    ANALYSIS_TRY(reads, KeyWalkReads::open(scratch));
    ANALYSIS_TRY(keys, Sql::query(scratch, kKeysSql));
    while (true) {
      ANALYSIS_TRY(row, Sql::next(keys));
      if (!row) break;
      if (cancelled && cancelled()) return std::unexpected(ContactsFailure::Cancelled);
      ANALYSIS_TRY(key, Sql::text(keys, 0));
      // `transitions` is shared by all keys and collects the counters per account, so the account
      // rows can be written only after the last key.
      ANALYSIS_CHECK(evaluate_contact_key(scratch, workspace, key, rule_set_name, fingerprint, cancelled, transitions,
                                        &reads));
    }
  }
  // 4.
  for (const auto& [account, counters] : transitions) {
    // The counters are bound by position: counters[0] to counters[4] must stay in the order of the
    // five c_ columns of the insert.
    ANALYSIS_CHECK(Sql::execute(scratch, kInsertAccountSql, account, counter_value(counters[0]),
                                counter_value(counters[1]), counter_value(counters[2]), counter_value(counters[3]),
                                counter_value(counters[4])));
  }
  return {};
}

}  // namespace tovren::analysis
