// The key review's statements and row reads, and the decision history.
#include "infrastructure/committed/key_review.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <type_traits>
#include <variant>

#include "domain/match_outcome.h"
#include "domain/resolution_decision.h"
#include "infrastructure/committed/column_reads.h"
#include "infrastructure/committed/key_matching_state.h"
#include "infrastructure/committed/listed_decisions.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {
// A named namespace of its own: the unity build joins this file with others
// whose anonymous helpers have the same names.
namespace key_review_read {

using domain::ViewError;
// Gathers what is shown about one phone key: its state, holders, spellings, accounts and past
// decisions. Nearly every query goes through for_each_row, which binds the values, hands the rows
// to a callback and turns any failure into the same unavailable error; the current resolution
// comes from read_key_resolution instead. review_of runs the steps in order, because the
// resolution and the holder list read early decide the allowed actions, the revoke impact and the
// additional marks. history_of serves both the review and the separate history read. Nothing is
// written, and the first failure ends the whole read without a partial result.
template <typename T>
using Result = std::expected<T, ViewError>;

using Value = std::variant<std::int64_t, std::string_view>;

// Runs `sql` with `values` bound to ?1, ?2, ... and hands every row to
// `row`, which answers false to fail the statement, or stops reading when it
// sets `stop`.
template <typename Row>
Result<void> for_each_row(sqlite::Connection& connection, std::string_view sql, std::initializer_list<Value> values,
                          Row&& row) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return unavailable();
  int index = 1;
  for (const Value& value : values) {
    // The alternative held by the variant picks the bind call, so an integer is bound as an
    // integer and a key as text. The order of the list is the parameter order: the first value
    // becomes ?1.
    const auto bound = std::visit(
        [&](const auto& v) -> sqlite::SqliteResult<void> {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::int64_t>) {
            return statement->bind_int64(index, v);
          } else {
            return statement->bind_text(index, v);
          }
        },
        value);
    if (!bound) return unavailable();
    ++index;
  }
  // The flag is looked at only after the callback returns, so the row that sets it has already
  // been handled and no further row is stepped.
  bool stop = false;
  while (!stop) {
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) break;
    // A callback that answers false fails the whole call even if it also set stop.
    if (!row(*statement, stop)) return unavailable();
  }
  return {};
}

// Collects column 0 in the order the query gives. Callers that search or cut the list rely on the
// ORDER BY in their SQL.
Result<std::vector<std::int64_t>> ids(sqlite::Connection& connection, std::string_view sql,
                                      std::initializer_list<Value> values) {
  std::vector<std::int64_t> out;
  auto done = for_each_row(connection, sql, values, [&](const sqlite::Statement& s, bool&) {
    auto id = detail::integer_column(s, 0);
    if (!id) return false;
    out.push_back(*id);
    return true;
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

constexpr std::string_view kGenerationSql = "SELECT generation_id FROM phone_key_current WHERE normalized_key=?1";
constexpr std::string_view kHoldersSql =
    "SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id";
constexpr std::string_view kDecisionHoldersSql =
    "SELECT contact_id FROM resolution_holder WHERE decision_id=?1 ORDER BY contact_id";
// Counts the present holders that the decision did not list. With holders 3, 5 and 9 and a
// decision made over 3 and 5, the count is 1.
constexpr std::string_view kAdditionalSql =
    "SELECT count(*) FROM phone_key_holder WHERE normalized_key=?1 AND contact_id NOT IN (SELECT contact_id FROM "
    "resolution_holder WHERE decision_id=?2)";
constexpr std::string_view kNameSql = "SELECT display_name FROM contact_effective WHERE contact_id=?1";
// The limit is bound as one more than the review shows; the extra row only tells that the list was
// cut.
constexpr std::string_view kPhonesSql =
    "SELECT p.raw_value,p.parameters_raw,p.state,p.reason,p.normalized_key,p.entry_kind,p.entry_id FROM "
    "contact_effective_phone p WHERE p.contact_id=?1 ORDER BY p.ordinal,CASE p.entry_kind WHEN 'Imported' THEN 0 "
    "ELSE 2 END,p.entry_id LIMIT ?2";
// A contact without a change head is compared by its own display name, one with a head by the name
// in that event, unless the event removed it. The two branches exclude each other, so UNION ALL
// cannot list a contact from both. The comparison is binary, so names that differ only in case do
// not match, and ?2 leaves out the placeholder name.
constexpr std::string_view kSameNameSql =
    "SELECT contact_id FROM (SELECT c.contact_id AS contact_id FROM contact c WHERE NOT EXISTS(SELECT 1 FROM "
    "contact_change_head h WHERE h.contact_id=c.contact_id) AND c.display_name COLLATE BINARY=(SELECT display_name "
    "FROM contact_effective WHERE contact_id=?1) AND c.display_name<>?2 UNION ALL SELECT h.contact_id FROM "
    "contact_change_head h JOIN contact_change_event e ON e.event_id=h.event_id WHERE e.removed=0 AND "
    "e.display_name COLLATE BINARY=(SELECT display_name FROM contact_effective WHERE contact_id=?1) AND "
    "e.display_name<>?2) WHERE contact_id<>?1 ORDER BY contact_id LIMIT ?3";
// The origin is part of the group: a text written the same way in a contact and in a transaction
// gives two rows, each with its own count.
constexpr std::string_view kSpellingsSql =
    "SELECT origin,raw_value,count(*) FROM (SELECT 'Contact' AS origin,raw_value FROM contact_effective_phone WHERE "
    "normalized_key=?1 AND state='Valid' UNION ALL SELECT 'Transaction',p.raw_value FROM phone_entry p JOIN "
    "phone_evaluation e ON e.phone_id=p.phone_id WHERE p.transaction_id IS NOT NULL AND e.normalized_key=?1 AND "
    "e.state='Valid') GROUP BY origin,raw_value ORDER BY origin,raw_value LIMIT ?2";
// The role follows the activations. If the activations in id order are accounts 1, 2, 1, then
// account 1 is Current, account 2 is Previous, and an account without an activation is Legacy. An
// account without a label gives NULL, which the reader accepts.
constexpr std::string_view kAccountsSql =
    "SELECT b.account_id,a.raw_d,count(*),(SELECT al.label FROM account_label al WHERE al.account_id=b.account_id),"
    "CASE WHEN a.account_id=(SELECT account_id FROM account_activation ORDER BY activation_id DESC LIMIT 1) THEN "
    "'Current' WHEN EXISTS(SELECT 1 FROM account_activation x WHERE x.account_id=a.account_id) THEN 'Previous' ELSE "
    "'Legacy' END FROM active_match_result m JOIN active_business_transaction b ON "
    "b.transaction_id=m.transaction_id JOIN account a ON a.account_id=b.account_id WHERE m.normalized_key=?1 GROUP "
    "BY b.account_id ORDER BY b.account_id";
// The key's listed decisions (listed_decisions.h), newest first, and each
// one's events.
constexpr std::string_view kHistorySql =
    "SELECT d.decision_id,d.selected_contact_id,d.selected_display_name,d.activated_at,d.rule_version,"
    "d.decision_generation_id,d.previous_decision_id FROM resolution_decision d WHERE d.normalized_key=?1 AND "
    TOVREN_LISTED_DECISION_SQL("d.decision_id") " ORDER BY d.decision_id DESC LIMIT ?2";
// The ascending order matters: history_of takes the state of the decision from the last event
// read.
constexpr std::string_view kEventsSql =
    "SELECT event_id,event_type,state_after,cause_code,occurred_at,rule_version,generation_id FROM "
    "resolution_event WHERE decision_id=?1 ORDER BY event_id";
constexpr std::string_view kHistoryHoldersSql =
    "SELECT contact_id FROM resolution_holder WHERE decision_id=?1 ORDER BY contact_id LIMIT ?2";

// The key's active results (those the decision writer rewrites), by what
// the user sees of them.
constexpr std::string_view kShownResultsSql =
    "SELECT m.status,m.conflict_state,m.attributed_contact_id,count(*) FROM active_match_result m JOIN "
    "active_business_transaction b ON b.transaction_id=m.transaction_id WHERE m.normalized_key=?1 GROUP BY "
    "m.status,m.conflict_state,m.attributed_contact_id";

// Bound as ?2 of kSameNameSql, so contacts that share only this placeholder are not reported as
// having the same name.
constexpr std::string_view kNoName = "No name";

// Any column that cannot be read, or an entry kind and id that parse_phone_entry_kind refuses,
// gives nothing, and the caller then fails the whole holder.
std::optional<RetainedPhone> phone_of(const sqlite::Statement& s, bool rules_current) {
  RetainedPhone phone;
  std::string kind;
  std::int64_t id = 0;
  detail::RowReader read(s);
  read.text(0, phone.raw);
  read.text(1, phone.parameters);
  if (rules_current) {
    read.text(2, phone.state);
    read.text(3, phone.reason);
    read.optional_text(4, phone.key);
  } else {
    // With rules_current false the stored state, reason and key are not read at all, so a result
    // of other rules is not shown as if it still held.
    phone.state = "Unclassified";
    phone.reason = "Unclassified";
  }
  read.text(5, kind);
  read.integer(6, id);
  if (read.failure()) return std::nullopt;
  auto ref = parse_phone_entry_kind(kind, id);
  if (!ref) return std::nullopt;
  phone.entry = *ref;
  phone.current = rules_current;
  phone.effective = true;
  return phone;
}

// The additional mark is worked out by the caller, which knows the decision's holders; this
// function only stores it beside the name, phones and namesakes it reads.
Result<KeyReviewHolder> read_holder(sqlite::Connection& connection, std::int64_t contact_id, bool additional,
                                    bool rules_current) {
  KeyReviewHolder holder;
  holder.contact_id = contact_id;
  holder.additional = additional;
  bool named = false;
  auto name = for_each_row(connection, kNameSql, {contact_id}, [&](const sqlite::Statement& s, bool& stop) {
    auto text = detail::text_column(s, 0);
    if (!text) return false;
    holder.display_name = std::move(*text);
    named = stop = true;
    return true;
  });
  if (!name) return std::unexpected(name.error());
  // A holder without a row in contact_effective fails the review; it is not shown without a name.
  if (!named) return unavailable();
  auto phones = for_each_row(
      connection, kPhonesSql, {contact_id, static_cast<std::int64_t>(kReviewPhoneLimit + 1)},
      [&](const sqlite::Statement& s, bool&) {
        // Reached only by the one row beyond the limit. It sets the flag and is not decoded, so a
        // bad value in it does not fail the read.
        if (holder.phones.size() == kReviewPhoneLimit) {
          holder.phones_truncated = true;
          return true;
        }
        auto phone = phone_of(s, rules_current);
        if (!phone) return false;
        holder.phones.push_back(std::move(*phone));
        return true;
      });
  if (!phones) return std::unexpected(phones.error());
  auto same = ids(connection, kSameNameSql,
                  {contact_id, kNoName, static_cast<std::int64_t>(kReviewSameNameLimit + 1)});
  if (!same) return std::unexpected(same.error());
  // The comparison comes before the resize, since afterwards the extra id that proves the cut is
  // gone.
  holder.same_name_truncated = same->size() > kReviewSameNameLimit;
  if (holder.same_name_truncated) same->resize(kReviewSameNameLimit);
  holder.same_name_contacts = std::move(*same);
  return holder;
}

// The actions the rule accepts for the state and holders the review shows.
std::vector<std::string> allowed_actions(const std::optional<domain::CurrentResolution>& current,
                                         const std::vector<std::int64_t>& holders) {
  using domain::DecisionAction;
  // The names come out in the order of the list below, whatever the state of the key.
  std::vector<std::string> out;
  for (DecisionAction action :
       {DecisionAction::Activate, DecisionAction::Change, DecisionAction::Reconfirm, DecisionAction::Revoke}) {
    bool accepted = false;
    if (action == DecisionAction::Activate || action == DecisionAction::Change) {
      // These two actions need a contact to select, so they are tried with the holders in turn and
      // offered once one is accepted. A key without holders therefore offers neither.
      accepted = std::any_of(holders.begin(), holders.end(), [&](std::int64_t holder) {
        return domain::check_resolution_action(action, holder, current, holders).has_value();
      });
    } else {
      // Reconfirm and Revoke select no contact, so one check without a target is enough.
      accepted = domain::check_resolution_action(action, std::nullopt, current, holders).has_value();
    }
    if (accepted) out.emplace_back(domain::decision_action_name(action));
  }
  return out;
}

// What revoking the key's decision would change of its results: the
// writer's outcome for the plan against what each result shows now.
Result<domain::DecisionImpact> revoke_impact_of(sqlite::Connection& connection, std::string_view key,
                                                const domain::DecisionPlan& plan,
                                                const std::vector<std::int64_t>& holders) {
  // One planned outcome is compared with every group of results, so it is computed once, before
  // the rows are read.
  const domain::MatchOutcome after = domain::planned_match_outcome(plan, holders);
  domain::DecisionImpact impact;
  auto done = for_each_row(connection, kShownResultsSql, {key}, [&](const sqlite::Statement& s, bool&) {
    std::string status;
    std::optional<std::string> conflict;
    std::optional<std::int64_t> attributed;
    std::int64_t results = 0;
    detail::RowReader read(s);
    read.text(0, status);
    read.optional_text(1, conflict);
    read.optional_integer(2, attributed);
    read.integer(3, results);
    if (read.failure() || results < 0) return false;
    // A row stands for a group of equal results, so its count is passed along: a group of 12 is
    // weighed as 12 results. A NULL conflict state is compared as "None".
    impact.count({status, conflict ? std::string_view(*conflict) : std::string_view("None"), attributed}, after,
                 results);
    return true;
  });
  if (!done) return std::unexpected(done.error());
  return impact;
}

// Decisions are read newest first so that the limit drops the oldest, then turned round at the
// end. If the limit were 3 and the key had decisions 1 to 5, the rows 5, 4, 3 and 2 would be read,
// 2 would only set the truncated flag, and the answer would be 3, 4, 5.
std::expected<DecisionHistory, ViewError> history_of(sqlite::Connection& connection, std::string_view key) {
  DecisionHistory history;
  auto decisions = for_each_row(
      connection, kHistorySql, {key, static_cast<std::int64_t>(kHistoryDecisionLimit + 1)},
      [&](const sqlite::Statement& s, bool& stop) {
        if (history.entries.size() == kHistoryDecisionLimit) {
          history.truncated = stop = true;
          return true;
        }
        DecisionHistoryEntry entry;
        detail::RowReader read(s);
        read.integer(0, entry.decision_id);
        read.integer(1, entry.selected_contact_id);
        read.text(2, entry.selected_contact);
        read.text(3, entry.activated_at);
        read.text(4, entry.rule_version);
        read.integer(5, entry.generation_id);
        read.optional_integer(6, entry.previous_decision_id);
        if (read.failure()) return false;
        history.entries.push_back(std::move(entry));
        return true;
      });
  if (!decisions) return std::unexpected(decisions.error());
  // The events and holders of each decision, once the decisions are read.
  for (DecisionHistoryEntry& entry : history.entries) {
    auto events = for_each_row(connection, kEventsSql, {entry.decision_id}, [&](const sqlite::Statement& s, bool&) {
      DecisionEventEntry event;
      detail::RowReader read(s);
      read.integer(0, event.event_id);
      read.text(1, event.event_type);
      read.text(2, event.state_after);
      read.text(3, event.cause_code);
      read.text(4, event.occurred_at);
      read.text(5, event.rule_version);
      read.integer(6, event.generation_id);
      if (read.failure()) return false;
      entry.events.push_back(std::move(event));
      return true;
    });
    if (!events) return std::unexpected(events.error());
    // A decision without events counts as "Active"; otherwise the state after its newest event is
    // the state shown.
    entry.state = entry.events.empty() ? std::string("Active") : entry.events.back().state_after;
    auto holders = ids(connection, kHistoryHoldersSql, {entry.decision_id, kHistoryHolderLimit});
    if (!holders) return std::unexpected(holders.error());
    entry.holders = std::move(*holders);
  }
  // Done last, so the list leaves in ascending decision order, oldest kept entry first.
  std::reverse(history.entries.begin(), history.entries.end());
  return history;
}

// The review is put together from many separate statements, so its parts agree with each other
// only if the connection sees one unchanged snapshot throughout. The revision is copied from the
// caller and not checked against the database here.
std::expected<KeyReview, ViewError> review_of(sqlite::Connection& connection, std::string_view key,
                                              std::int64_t revision, bool rules_current) {
  KeyReview review;
  review.key = std::string(key);
  review.revision = revision;
  review.rules_current = rules_current;
  // 4.
  auto generation = ids(connection, kGenerationSql, {key});
  if (!generation) return std::unexpected(generation.error());
  // A key without a current generation is refused as an invalid filter before anything else is
  // read, which keeps it apart from a database failure.
  if (generation->empty()) return fail_with("INVALID_FILTER");
  review.generation = generation->front();
  // 5. The decision in force, from the pointer row the writer reads.
  auto resolution = read_key_resolution(connection, key);
  if (!resolution) return unavailable();
  std::optional<domain::CurrentResolution> current;
  if (*resolution) {
    const auto state = domain::parse_resolution_state((*resolution)->state);
    // The pointer row must hold a state that can be in force. An unknown text or Superseded fails
    // the review, so the code below can rely on a usable state.
    if (!state || *state == domain::ResolutionState::Superseded) return unavailable();
    current = domain::CurrentResolution{(*resolution)->decision_id, (*resolution)->selected_contact_id, *state};
  }
  // 6.
  auto holders = ids(connection, kHoldersSql, {key});
  if (!holders) return std::unexpected(holders.error());
  review.holder_count = static_cast<std::int64_t>(holders->size());
  // 7, 8.
  std::vector<std::int64_t> decision_holders;
  // Only an Active decision has additional holders. For one in another state the count is not read
  // and no holder is marked.
  const bool active = current && current->state == domain::ResolutionState::Active;
  if (current) {
    auto set = ids(connection, kDecisionHoldersSql, {current->decision_id});
    if (!set) return std::unexpected(set.error());
    decision_holders = std::move(*set);
  }
  if (active) {
    auto additional = ids(connection, kAdditionalSql, {key, current->decision_id});
    if (!additional) return std::unexpected(additional.error());
    // A count(*) without grouping gives exactly one row that is not negative; anything else is
    // treated as a failed read.
    if (additional->size() != 1 || additional->front() < 0) return unavailable();
    review.additional_holders = additional->front();
  }
  // 9, 10.
  if (rules_current) review.allowed_actions = allowed_actions(current, *holders);
  if (std::find(review.allowed_actions.begin(), review.allowed_actions.end(),
                domain::decision_action_name(domain::DecisionAction::Revoke)) != review.allowed_actions.end()) {
    // allowed_actions keeps only names, so the plan is worked out again from the same inputs. The
    // test that follows prevents reading a plan that is not there.
    const auto plan = domain::check_resolution_action(domain::DecisionAction::Revoke, std::nullopt, current, *holders);
    if (!plan) return unavailable();
    auto impact = revoke_impact_of(connection, key, *plan, *holders);
    if (!impact) return std::unexpected(impact.error());
    review.revoke_impact = *impact;
  }
  review.state = current ? std::string(domain::resolution_state_name(current->state)) : std::string("NoResolution");
  if (current) review.current_decision_id = current->decision_id;
  // 11.
  review.holders_truncated = holders->size() > kReviewHolderLimit;
  // Only the details are limited. holder_count and the allowed actions above use the full list.
  const std::size_t listed = std::min(holders->size(), kReviewHolderLimit);
  for (std::size_t i = 0; i < listed; ++i) {
    const std::int64_t contact = (*holders)[i];
    // The binary search needs decision_holders in ascending order, which kDecisionHoldersSql
    // provides. For an Active decision over 3 and 5, holder 9 is marked and holder 5 is not.
    const bool additional =
        active && !std::binary_search(decision_holders.begin(), decision_holders.end(), contact);
    auto holder = read_holder(connection, contact, additional, rules_current);
    if (!holder) return std::unexpected(holder.error());
    review.holders.push_back(std::move(*holder));
  }
  // 12.
  auto spellings = for_each_row(
      connection, kSpellingsSql, {key, static_cast<std::int64_t>(kReviewSpellingLimit + 1)},
      [&](const sqlite::Statement& s, bool&) {
        if (review.spellings.size() == kReviewSpellingLimit) {
          review.spellings_truncated = true;
          return true;
        }
        KeySpelling spelling;
        detail::RowReader read(s);
        read.text(0, spelling.origin);
        read.text(1, spelling.raw);
        read.integer(2, spelling.count);
        if (read.failure() || spelling.count < 0) return false;
        review.spellings.push_back(std::move(spelling));
        return true;
      });
  if (!spellings) return std::unexpected(spellings.error());
  // 13.
  auto accounts = for_each_row(connection, kAccountsSql, {key}, [&](const sqlite::Statement& s, bool&) {
    KeyReviewAccount account;
    detail::RowReader read(s);
    read.integer(0, account.account_id);
    read.text(1, account.account);
    read.integer(2, account.count);
    read.optional_text(3, account.label);
    read.text(4, account.role);
    if (read.failure() || account.count < 0) return false;
    // These are the three texts the CASE in kAccountsSql can produce; a role added there must be
    // added here too, or the review fails.
    if (account.role != "Current" && account.role != "Previous" && account.role != "Legacy") return false;
    // The rows are grouped by account, so the counts add up to the total for the key: accounts
    // with 4 and 6 give 10.
    review.transaction_count += account.count;
    review.accounts.push_back(std::move(account));
    return true;
  });
  if (!accounts) return std::unexpected(accounts.error());
  // 14.
  auto history = history_of(connection, key);
  if (!history) return std::unexpected(history.error());
  review.history = std::move(history->entries);
  review.history_truncated = history->truncated;
  return review;
}

}  // namespace key_review_read

// Uses the same reader as the review, so on the same snapshot both show the same entries in the
// same order.
std::expected<DecisionHistory, domain::ViewError> read_decision_history(sqlite::Connection& connection,
                                                                        std::string_view key) {
  return key_review_read::history_of(connection, key);
}

std::expected<KeyReview, domain::ViewError> read_key_review(sqlite::Connection& connection, std::string_view key,
                                                            std::int64_t revision, bool rules_current) {
  return key_review_read::review_of(connection, key, revision, rules_current);
}

}  // namespace tovren::committed
