// The planning of a contact change: the request's checks, its members and
// their states after the change, the identifiers it proposes, and its impact
// on phone keys, decisions and committed matches.
#include "infrastructure/committed/contact_change_plan.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "domain/committed_vocabulary.h"
#include "domain/contact_request_rules.h"
#include "domain/match_outcome.h"
#include "domain/match_row_digest.h"
#include "domain/phone_rules.h"
#include "infrastructure/committed/account_overview.h"
#include "infrastructure/committed/contact_change_plan_sql.h"
#include "infrastructure/committed/contact_phone_validation.h"
#include "infrastructure/committed/matching_state.h"
#include "infrastructure/committed/operational_state.h"
#include "infrastructure/committed/results_conditions.h"
#include "parser/vcf/text.h"

namespace tovren::committed {
namespace {

namespace cc = domain::contact_change;
using plan_sql::checkpoint;

// Works out what a contact change would do before it is applied; its own queries only select.
// plan_contact_change checks the request, settles the members and their states after the change,
// then measures the impact and digests the finished plan. The steps share one Planner and depend
// on their order: member planning fills the states, keys and phone totals that plan_impact reads,
// and plan_impact collects the attributed contacts that name_attributed later names. Bulk removals
// travel through plan.members, the other actions through plan.single with its before and after
// state. The first error ends the planning, and a request that alters nothing skips the impact.
constexpr std::int64_t kCeiling = kMaxContactEntityId;

// Returns the std::unexpected wrapper and not a result, so the same helper can be returned from
// functions with different result types.
std::unexpected<ContactChangeError> fail(std::string_view code) { return std::unexpected(contact_change_error(code)); }
std::unexpected<ContactChangeError> limit() { return fail("CONTACT_LIMIT_EXCEEDED"); }
std::unexpected<ContactChangeError> unexpected_form() { return std::unexpected(plan_sql::unexpected_form()); }

// Applied to ids read from the database as well as to proposed ones; kCeiling itself is still
// accepted.
bool within_ceiling(std::int64_t id) { return id >= 1 && id <= kCeiling; }

// The target contact of a single-contact action (none for the others).
std::optional<std::int64_t> target_contact(const cc::Action& action) {
  return std::visit(
      [](const auto& a) -> std::optional<std::int64_t> {
        using A = std::decay_t<decltype(a)>;
        // The constexpr branch keeps `a.contact_id` from being compiled for actions that have no
        // such member. A new action on one existing contact has to be listed here, or it is
        // planned without a target.
        if constexpr (std::is_same_v<A, cc::Rename> || std::is_same_v<A, cc::AddPhone> ||
                      std::is_same_v<A, cc::RemovePhone> || std::is_same_v<A, cc::ReplacePhone> ||
                      std::is_same_v<A, cc::RemoveContact> || std::is_same_v<A, cc::RestoreContact>) {
          return a.contact_id;
        } else {
          return std::nullopt;
        }
      },
      action);
}

// This, is_create and target_contact must together cover the actions: whatever is not bulk goes to
// plan_single_member, which dereferences plan.single without a test.
bool is_bulk(const cc::Action& action) {
  return std::holds_alternative<cc::RemoveContacts>(action) || std::holds_alternative<cc::RemoveAll>(action);
}
bool is_create(const cc::Action& action) {
  return std::holds_alternative<cc::CreateManual>(action) || std::holds_alternative<cc::QuickSave>(action);
}

// The texts must equal the entry_kind of RetainedPhoneState, since find_phone compares the two
// directly.
std::string_view entry_kind_name(domain::PhoneRef::Kind kind) {
  return kind == domain::PhoneRef::Kind::App ? "App" : "Imported";
}

// Phones without a key add nothing, and two phones with the same key add it once. The removed flag
// is not looked at, so callers decide whether the contact counts as a holder.
void insert_key(std::set<std::string>& keys, const ContactPhones& state) {
  for (const RetainedPhoneState& phone : state.phones) {
    if (phone.normalized_key) keys.insert(*phone.normalized_key);
  }
}

// A phone evaluated again under the active rules (a restored contact).
ContactChangeResult<> reevaluate_phone(RetainedPhoneState& phone, const domain::RuleSet& rules,
                                       const Sha256Digest& fingerprint) {
  const domain::PhoneEvaluation evaluation = rules.evaluate_phone(phone.raw_value);
  const std::string state(domain::phone_state_name(evaluation.state));
  const std::string reason(domain::phone_reason_name(evaluation.reason));
  std::optional<std::string> key;
  if (evaluation.key) key = rules.matching_key(*evaluation.key).to_string();
  // Must run before the assignments below, since it compares the old values with the new. Revision
  // 0 becomes 1; otherwise the number rises only when state, reason or key differs. A phone at
  // revision 3 that evaluates the same stays at 3, and one whose key changed goes to 4.
  if (phone.revision == 0) {
    phone.revision = 1;
  } else if (phone.state != state || phone.reason != reason || phone.normalized_key != key) {
    if (phone.revision == std::numeric_limits<std::int64_t>::max()) return limit();
    ++phone.revision;
  }
  phone.state = state;
  phone.reason = reason;
  phone.normalized_key = std::move(key);
  // The fingerprint is replaced even when the revision stays the same.
  phone.matching_fingerprint.assign(fingerprint.begin(), fingerprint.end());
  return {};
}

// Filled by position from the query below. The optional members are those that may be missing: the
// phone and its evaluation come from left joins, and the match result may have no key.
struct QuickSaveRow {
  std::int64_t transaction_id = 0;
  std::int64_t account_id = 0;
  std::optional<std::int64_t> phone_id;
  std::optional<std::string> evaluated_key;
  std::string status;
  std::optional<std::string> evaluated_state;
  std::optional<std::string> match_key;
};

ContactChangeResult<std::optional<QuickSaveRow>> read_quick_save_source(sqlite::Connection& c,
                                                                        std::string_view number) {
  // The left joins, with the field code tested in the ON clause, keep a transaction that has no
  // such phone. It comes back with empty members, so the caller answers that it is ineligible and
  // not that it is unknown; in the WHERE clause the test would drop the row.
  auto s = plan_sql::query(
      c,
      "SELECT b.transaction_id,b.account_id,p.phone_id,e.normalized_key,m.status,e.state,m.normalized_key FROM "
      "active_business_transaction b JOIN active_match_result m USING(transaction_id) LEFT JOIN phone_entry p ON "
      "p.transaction_id=b.transaction_id AND p.field_code='O' LEFT JOIN phone_evaluation e USING(phone_id) WHERE "
      "b.transaction_number=?1",
      {number});
  if (!s) return std::unexpected(s.error());
  auto row = plan_sql::next(*s);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<QuickSaveRow>();
  if (s->column_type(0) != sqlite::ColumnType::Integer || s->column_type(1) != sqlite::ColumnType::Integer ||
      s->column_type(4) != sqlite::ColumnType::Text) {
    return unexpected_form();
  }
  QuickSaveRow out{s->column_int64(0), s->column_int64(1), plan_sql::optional_integer(*s, 2),
                   plan_sql::optional_text(*s, 3), std::string(s->column_text(4)), plan_sql::optional_text(*s, 5),
                   plan_sql::optional_text(*s, 6)};
  (void)s->reset();
  return std::optional<QuickSaveRow>(std::move(out));
}

// The planning state shared by the steps.
struct Planner {
  // The Planner holds references to the caller's connection, request, rules and observer, so it
  // must not outlive the planning call.
  sqlite::Connection& c;
  const ChangeRequest& request;
  const domain::RuleSet& rules;
  ChangeProgress* progress;
  const TransactionObserver& observer;
  ContactChangePlan plan;
  // Must be sorted before use, because it is searched with std::binary_search. It stays empty for
  // the other actions, RemoveAll included.
  std::vector<std::int64_t> selection;  // RemoveContacts, ascending
  // Keys of the contacts that RemoveContacts removes. RemoveAll leaves this empty and takes its
  // keys from phone_key_holder in plan_impact.
  std::set<std::string> keys_before;
  // Phones of the contacts that RemoveContacts removes, added up as their states are read;
  // RemoveAll uses the table count instead.
  std::uint64_t retained = 0;
  // The contacts the affected transactions are attributed to after the
  // change, with their counts (names are read once planning is done).
  std::map<std::int64_t, AttributedContact> attributed;
};

// Steps 12: the members of a bulk removal, walked 200 ids at a time.
ContactChangeResult<> plan_bulk_members(Planner& p, std::int64_t effective) {
  // With no effective contacts there is nothing to remove, so the plan becomes a no-change plan.
  if (effective == 0) {
    p.plan.no_change = true;
    return {};
  }
  auto first = next_row_id(p.c, "contact_change_event", "event_id");
  if (!first) return std::unexpected(first.error());
  // Events are numbered on from the next free id in order of contact id: if that is 41, three
  // members get 41, 42 and 43.
  std::int64_t event = *first;
  const bool all = std::holds_alternative<cc::RemoveAll>(p.request.action);
  // Each page starts after the last id of the one before it, skipped contacts included, so the
  // walk moves on even when a page holds no selected contact. Ids start at 1, so 0 precedes them.
  std::int64_t after = 0;
  for (;;) {
    if (auto stepped = checkpoint(p.progress); !stepped) return stepped;
    auto page = plan_sql::integers(
        p.c, "SELECT contact_id FROM contact_effective WHERE contact_id>?1 ORDER BY contact_id LIMIT 200", {after});
    if (!page) return std::unexpected(page.error());
    if (page->empty()) return {};
    for (const std::int64_t id : *page) {
      // Effective contacts outside the selection are recorded as remaining, so members and
      // remaining together cover the effective contacts.
      if (!all && !std::binary_search(p.selection.begin(), p.selection.end(), id)) {
        p.plan.remaining.push_back(id);
        continue;
      }
      if (!within_ceiling(event)) return limit();
      auto state = read_contact_phones(p.c, id);
      if (!state) return std::unexpected(state.error());
      // The digest before the change has to be taken here, before the state is moved from. The one
      // after it is computed from the same state with only the removed flag set.
      RemovedMember member{state->head_event_id, id, event, contact_snapshot_digest(*state), {}};
      ContactPhones removed = std::move(*state);
      removed.removed = true;
      member.digest_after = contact_snapshot_digest(removed);
      // Only a selection needs its phones and keys gathered; plan_impact has table-wide queries
      // for the removal of all contacts.
      if (!all) {
        p.retained += removed.phones.size();
        insert_key(p.keys_before, removed);
      }
      p.plan.members.push_back(member);
      ++event;
    }
    after = page->back();
  }
}

// Step 13 for the phone actions: the index of the referenced entry, or the
// reason it is not the contact's.
ContactChangeResult<std::size_t> find_phone(Planner& p, const ContactPhones& state, const domain::PhoneRef& ref) {
  // A phone is identified by kind and id together: App 5 and Imported 5 are different phones.
  const std::string_view kind = entry_kind_name(ref.kind);
  for (std::size_t i = 0; i < state.phones.size(); ++i) {
    if (state.phones[i].entry_kind == kind && state.phones[i].entry_id == ref.id) return i;
  }
  auto exists = plan_sql::single(p.c,
                                 ref.kind == domain::PhoneRef::Kind::App
                                     ? "SELECT EXISTS(SELECT 1 FROM contact_app_phone WHERE app_phone_id=?1)"
                                     : "SELECT EXISTS(SELECT 1 FROM phone_entry WHERE phone_id=?1)",
                                 {ref.id});
  if (!exists) return std::unexpected(exists.error());
  // A phone that exists but is not among this contact's is an invalid action; one that exists
  // nowhere is NOT_FOUND.
  return fail(*exists != 0 ? "CONTACT_ACTION_INVALID" : "NOT_FOUND");
}

// Steps 13 to 15 for a single-contact or create action.
ContactChangeResult<> plan_single_member(Planner& p, std::int64_t revision) {
  SingleMember& member = *p.plan.single;
  // A reference into the plan: the edits below change plan.single itself. For an existing contact
  // it starts as a copy of the stored state, while `before` keeps the original for plan_impact.
  ContactPhones& after = member.after;
  std::optional<std::size_t> replaced;
  std::vector<std::string> texts;
  const cc::Action& action = p.request.action;
  if (const auto* rename = std::get_if<cc::Rename>(&action)) {
    // Only an identical name counts as no change. Otherwise the search name is derived again so
    // that it follows the display name.
    if (rename->name == after.display_name) {
      p.plan.no_change = true;
    } else {
      after.display_name = rename->name;
      after.search_name = vcf::collapse_whitespace(rename->name);
    }
  } else if (std::holds_alternative<cc::RemoveContact>(action)) {
    // Removing a contact that is already removed is accepted as no change, not refused.
    if (after.removed) p.plan.no_change = true;
    after.removed = true;
  } else if (std::holds_alternative<cc::RestoreContact>(action)) {
    if (!after.removed) {
      p.plan.no_change = true;
    } else {
      after.removed = false;
      for (RetainedPhoneState& phone : after.phones) {
        if (auto stepped = checkpoint(p.progress); !stepped) return stepped;
        if (auto done = reevaluate_phone(phone, p.rules, p.plan.matching_fingerprint); !done) return done;
      }
    }
  } else if (const auto* remove = std::get_if<cc::RemovePhone>(&action)) {
    auto at = find_phone(p, after, remove->phone_ref);
    if (!at) return std::unexpected(at.error());
    // The phone leaves only the after state. Its key still reaches the impact through the before
    // state, so its transactions are examined.
    after.phones.erase(after.phones.begin() + static_cast<std::ptrdiff_t>(*at));
  } else if (const auto* replace = std::get_if<cc::ReplacePhone>(&action)) {
    auto at = find_phone(p, after, replace->phone_ref);
    if (!at) return std::unexpected(at.error());
    // Only an App phone with the same text is left alone. An Imported phone with the same text is
    // still replaced, by a new App entry.
    if (after.phones[*at].entry_kind == "App" && after.phones[*at].raw_value == replace->raw_value) {
      p.plan.no_change = true;
    } else {
      replaced = *at;
      texts.push_back(replace->raw_value);
    }
  } else if (const auto* quick = std::get_if<cc::QuickSave>(&action)) {
    auto source = read_quick_save_source(p.c, quick->transaction_number);
    if (!source) return std::unexpected(source.error());
    if (!*source) return fail("NOT_FOUND");
    const QuickSaveRow& row = **source;
    // Quick save needs an unmatched transaction of the named account whose phone evaluates as
    // Valid to the same key the match result holds. A missing evaluated state compares unequal to
    // "Valid", so it fails here as well.
    if (row.account_id != quick->account_id || row.status != "Unmatched" || row.evaluated_state != "Valid" ||
        !row.evaluated_key || !row.match_key || *row.evaluated_key != *row.match_key || !row.phone_id) {
      return fail("CONTACT_QUICK_SAVE_INELIGIBLE");
    }
    if (!within_ceiling(*row.phone_id) || !within_ceiling(row.transaction_id)) return limit();
    p.plan.quick_save = QuickSaveSource{quick->transaction_number, row.transaction_id, *row.phone_id, row.account_id};
    // The new phone's text is the normalized key, not the text found in the source row.
    texts.push_back(*row.evaluated_key);
  }
  // The two excluded actions have already set their text above; adding the action's values as well
  // would give them further phones.
  if (!std::holds_alternative<cc::QuickSave>(action) && !std::holds_alternative<cc::ReplacePhone>(action)) {
    for (const std::string_view text : cc::action_phone_values(action)) texts.emplace_back(text);
  }
  // Leaves before any ids are proposed, so a no-change plan carries no new phones.
  if (p.plan.no_change) return {};

  // 14. The new application phones.
  if (!texts.empty()) {
    auto next = next_row_id(p.c, "contact_app_phone", "app_phone_id");
    if (!next) return std::unexpected(next.error());
    // Proposed phone ids run on from the next free one: with 12 free and two texts, the phones get
    // 12 and 13. Nothing is inserted between them, so the count is kept here and not read again.
    std::int64_t id = *next;
    for (const std::string& text : texts) {
      if (auto stepped = checkpoint(p.progress); !stepped) return stepped;
      if (!within_ceiling(id)) return limit();
      auto validation = validate_contact_phone(p.c, p.rules, revision, text, member.contact_id);
      if (!validation) return std::unexpected(validation.error());
      RetainedPhoneState phone;
      phone.entry_kind = "App";
      phone.entry_id = id;
      phone.raw_value = text;
      phone.state = validation->state;
      phone.reason = validation->reason;
      phone.normalized_key = validation->key;
      phone.revision = 1;
      phone.matching_fingerprint.assign(p.plan.matching_fingerprint.begin(), p.plan.matching_fingerprint.end());
      // Copied because the same phone also goes into the after state below. The validation can be
      // moved afterwards, its values having been copied already.
      p.plan.new_phones.push_back(phone);
      p.plan.preview.phones.push_back(std::move(*validation));
      ++id;
    }
  }
  // none_of is true for an empty list, so creating a contact with no phone at all is refused too.
  // One Valid phone is enough; the others may be in another state.
  if (is_create(action) &&
      std::none_of(p.plan.new_phones.begin(), p.plan.new_phones.end(),
                   [](const RetainedPhoneState& phone) { return phone.state == "Valid"; })) {
    return fail("CONTACT_VALID_PHONE_REQUIRED");
  }
  // A replacement takes the old phone's position and does not append. Exactly one text was queued
  // in that case, so front() exists.
  if (replaced) {
    after.phones[*replaced] = p.plan.new_phones.front();
  } else {
    after.phones.insert(after.phones.end(), p.plan.new_phones.begin(), p.plan.new_phones.end());
  }
  // 15.
  if (after.phones.size() > kMaxRetainedPhones) return limit();
  return {};
}

// The decision of a key: none, or its id, state text and selected contact.
struct KeyDecision {
  std::int64_t decision_id = 0;
  std::string state;
  std::int64_t selected = 0;
};

ContactChangeResult<std::optional<KeyDecision>> read_key_decision(sqlite::Connection& c, std::string_view key) {
  auto s = plan_sql::query(c,
                           "SELECT c.decision_id,c.state,d.selected_contact_id FROM resolution_current c JOIN "
                           "resolution_decision d USING(decision_id) WHERE c.normalized_key=?1",
                           {key});
  if (!s) return std::unexpected(s.error());
  auto row = plan_sql::next(*s);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<KeyDecision>();
  if (s->column_type(0) != sqlite::ColumnType::Integer || s->column_type(1) != sqlite::ColumnType::Text ||
      s->column_type(2) != sqlite::ColumnType::Integer) {
    return unexpected_form();
  }
  KeyDecision out{s->column_int64(0), std::string(s->column_text(1)), s->column_int64(2)};
  (void)s->reset();
  // Refusing other texts here lets decision_state_code treat whatever is neither Active nor
  // NeedsReview as Revoked.
  if (out.state != "Active" && out.state != "NeedsReview" && out.state != "Revoked") return unexpected_form();
  return std::optional<KeyDecision>(std::move(out));
}

struct TransitionKey {
  std::int64_t account_id;
  std::string before_status;
  std::optional<std::string> before_conflict;
  std::string after_status;
  std::optional<std::string> after_conflict;
  // Compares all five fields, because the map counts by this order: a field left out would merge
  // different transitions into one count. An absent conflict sorts before a present one.
  bool operator<(const TransitionKey& other) const {
    return std::tie(account_id, before_status, before_conflict, after_status, after_conflict) <
           std::tie(other.account_id, other.before_status, other.before_conflict, other.after_status,
                    other.after_conflict);
  }
};

// The new outcome of a keyed transaction from its holders after the change
// and its key's decision.
struct NewOutcome {
  // The views point at string literals in outcome_after, so they stay valid after it returns.
  std::string_view status;
  std::optional<std::string_view> conflict;
  std::string_view reason;
  std::optional<std::int64_t> attributed;
};

// The order of the cases decides. No holders gives Unmatched even when the decision needs review,
// and a review outranks a single holder. Holder {7} without a decision is matched to 7; {7, 9}
// with an active decision for 9 is a resolved conflict attributed to 9, and without one it is
// unresolved. A revoked decision counts as none.
NewOutcome outcome_after(const std::vector<std::int64_t>& holders, const KeyRecord& key) {
  const bool active = key.has_decision && key.decision_state_after == "Active";
  const bool review = key.has_decision && key.decision_state_after == "NeedsReview";
  if (holders.empty()) return {"Unmatched", std::nullopt, "NoHolder", std::nullopt};
  if (review) return {"Conflict", "NeedsReview", "ResolutionNeedsReview", std::nullopt};
  if (holders.size() == 1) {
    // Both branches name the same contact: plan_impact keeps a decision active only while its
    // selected contact is among the holders, and here there is one holder.
    return {"Matched", std::nullopt, "UniqueHolder", active ? key.selected_contact_id : holders.front()};
  }
  if (active) return {"Conflict", "Resolved", "SharedKey", key.selected_contact_id};
  return {"Conflict", "Unresolved", "SharedKey", std::nullopt};
}

// The number is the enumerator's own value, and it enters the match fingerprint, so changing the
// enumerators changes the fingerprints.
std::uint8_t decision_state_code(std::string_view state) {
  if (state == "Active") return static_cast<std::uint8_t>(domain::ResolutionState::Active);
  if (state == "NeedsReview") return static_cast<std::uint8_t>(domain::ResolutionState::NeedsReview);
  return static_cast<std::uint8_t>(domain::ResolutionState::Revoked);
}

// Whether the change keeps `contact` out of its members: a contact other
// than the one a single-contact action changes and than those a removal
// selects (removing every contact keeps none).
bool kept_by_change(const Planner& p, std::int64_t contact) {
  // Needed as a case of its own: the selection is empty for RemoveAll, so the search below would
  // report each contact as kept.
  if (std::holds_alternative<cc::RemoveAll>(p.request.action)) return false;
  if (p.plan.single && p.plan.single->contact_id == contact) return false;
  return !std::binary_search(p.selection.begin(), p.selection.end(), contact);
}

// Step 7.5: the transactions of one key.
ContactChangeResult<> plan_key_transactions(Planner& p, const KeyRecord& key,
                                            std::map<TransitionKey, std::uint64_t>& transitions) {
  // A stored key that does not parse ends the planning before a transaction is read.
  if (!domain::parse_phone_key(key.key)) return unexpected_form();
  ContactChangeImpact& impact = p.plan.preview.impact;
  // The key's active transactions: every b here is active, so its
  // match_result row is its row of active_match_result. Each b's activeness
  // is probed through its own occurrences; joining the active views instead
  // would make SQLite list every active transaction first. Beside each row:
  // its direction, whether it has an instant-sale review at all (without
  // one, no approved sale can become effective or stay suppressed) and the
  // contact it is attributed to.
  auto s = plan_sql::query(
      p.c,
      "SELECT m.transaction_id,b.account_id,m.status,m.conflict_state,m.reason,m.input_fingerprint,o.raw_c,o.raw_o,"
      "b.direction,EXISTS(SELECT 1 FROM instant_sale_review_event r WHERE r.transaction_id=m.transaction_id),"
      "m.attributed_contact_id FROM "
      "match_result m JOIN business_transaction b USING(transaction_id) JOIN transaction_occurrence o ON "
      "o.occurrence_id=b.introducing_occurrence_id WHERE m.normalized_key=?1 AND "
      TOVREN_ACTIVE_TRANSACTION_SQL("b.transaction_id") " ORDER BY m.transaction_id",
      {std::string_view(key.key)});
  if (!s) return std::unexpected(s.error());
  for (;;) {
    auto row = plan_sql::next(*s);
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    if (auto stepped = checkpoint(p.progress); !stepped) return stepped;
    // Columns 3 and 5 are left out on purpose of the test: the conflict state may be absent, and a
    // missing fingerprint is handled below.
    if (s->column_type(0) != sqlite::ColumnType::Integer || s->column_type(1) != sqlite::ColumnType::Integer ||
        s->column_type(2) != sqlite::ColumnType::Text || s->column_type(4) != sqlite::ColumnType::Text ||
        s->column_type(6) != sqlite::ColumnType::Text || s->column_type(7) != sqlite::ColumnType::Text ||
        s->column_type(8) != sqlite::ColumnType::Text || s->column_type(9) != sqlite::ColumnType::Integer ||
        (s->column_type(10) != sqlite::ColumnType::Integer && s->column_type(10) != sqlite::ColumnType::Null)) {
      return unexpected_form();
    }
    const bool reviewed = s->column_int64(9) != 0;
    // Attributed to a contact the change keeps: another holder's, not the
    // changed contacts' own.
    const bool others = s->column_type(10) == sqlite::ColumnType::Integer && kept_by_change(p, s->column_int64(10));
    // A view into the current row, valid only until the statement steps again; the values kept in
    // `change` are copied instead.
    const std::string_view direction = s->column_text(8);
    TransactionChange change;
    change.transaction_id = s->column_int64(0);
    change.account_id = s->column_int64(1);
    change.key = key.key;
    change.stored_status = std::string(s->column_text(2));
    change.stored_conflict = plan_sql::optional_text(*s, 3);
    change.stored_reason = std::string(s->column_text(4));
    // Without a blob the stored fingerprint stays empty. It then differs in size from the computed
    // one, so the transaction counts as changed.
    if (s->column_type(5) == sqlite::ColumnType::Blob) {
      const auto stored = s->column_blob(5);
      change.stored_fingerprint.assign(stored.begin(), stored.end());
    }
    const std::string raw_c(s->column_text(6));
    const std::string raw_o(s->column_text(7));

    // a. The column-O phone as it stood in the source row.
    const domain::PhoneEvaluation evaluation = p.rules.evaluate_phone(raw_o);
    domain::MatchInput input;
    input.row.type_text = raw_c;
    input.row.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, raw_o};
    input.row.phone = domain::MatchRowPhone{
        static_cast<std::uint8_t>(evaluation.state), static_cast<std::uint8_t>(evaluation.reason),
        evaluation.key ? std::optional<std::string>(p.rules.matching_key(*evaluation.key).to_string())
                       : std::nullopt};
    // A revoked decision is part of the input too; only a key without a decision leaves it out.
    // The state used is the one after the change, so a decision that falls to NeedsReview changes
    // the fingerprint even where the holders alone would not.
    if (key.has_decision) {
      input.row.resolution = domain::MatchRowResolution{static_cast<std::uint64_t>(key.decision_id),
                                                        decision_state_code(key.decision_state_after)};
    }
    input.row.matching_fingerprint = p.plan.matching_fingerprint;
    input.holders = key.holders_after;
    input.holder_count = key.holders_after.size();
    // b, c.
    const NewOutcome outcome = outcome_after(key.holders_after, key);
    auto fingerprint = domain::match_input_fingerprint(input);
    if (!fingerprint) return unexpected_form();
    // d.
    if (change.stored_fingerprint.size() == fingerprint->size() &&
        std::equal(change.stored_fingerprint.begin(), change.stored_fingerprint.end(), fingerprint->begin())) {
      continue;
    }
    // e.
    if (!within_ceiling(change.transaction_id) || !within_ceiling(change.account_id)) return limit();
    change.new_status = std::string(outcome.status);
    if (outcome.conflict) change.new_conflict = std::string(*outcome.conflict);
    change.new_reason = std::string(outcome.reason);
    change.new_fingerprint = *fingerprint;
    change.attributed_contact = outcome.attributed;
    // A transaction without any review is no approved sale whatever its
    // states (its direction must still be one the classification knows).
    OperationalFacts unreviewed;
    if (!reviewed && domain::direction_from_label(direction) == domain::Direction::Unrecognized) {
      return std::unexpected(contact_change_error("PERSISTENCE_UNAVAILABLE"));
    }
    // Passes the stored match state and the planned one together, so that step h can compare the
    // sale before and after the change.
    auto facts = reviewed
                     ? read_transaction_operational_state(
                           p.c, change.transaction_id,
                           OperationalMatchState{change.stored_status, change.stored_conflict, change.stored_reason, true},
                           OperationalMatchState{change.new_status, change.new_conflict, change.new_reason, true})
                     : ContactChangeResult<OperationalFacts>(unreviewed);
    if (!facts) return std::unexpected(facts.error());
    // f.
    ++impact.transactions_affected;
    if (others) ++p.plan.preview.other_contact_transaction_count;
    if (change.attributed_contact) {
      // The first transaction for a contact creates its entry in the map, and later ones add to
      // it, across keys as well.
      AttributedContact& to = p.attributed[*change.attributed_contact];
      to.contact_id = *change.attributed_contact;
      ++to.transaction_count;
      // Also counts a transaction whose key has a single holder, as long as an active decision
      // exists for that key.
      if (key.has_decision && key.decision_state_after == "Active") ++to.by_decision_count;
    }
    // g.
    if (change.new_status == "Unmatched" && change.stored_status != "Unmatched") {
      ++impact.transactions_becoming_unmatched;
    }
    // Only a move into review is counted: Conflict/Unresolved to Conflict/NeedsReview adds one,
    // while a transaction already in review adds none.
    const bool review_now = change.stored_status == "Conflict" && change.stored_conflict == "NeedsReview";
    if (change.new_status == "Conflict" && change.new_conflict == "NeedsReview" && !review_now) {
      ++impact.transactions_becoming_needs_review;
      if (others) ++p.plan.preview.other_contact_needs_review_count;
    }
    // h.
    if (facts->review_approved) {
      // A sale completed only after the change becomes effective. One not completed after it
      // counts as suppressed, whether or not it was completed before. One completed both before
      // and after adds to neither.
      if (facts->after_completed_sale && !facts->before_completed_sale) ++impact.approved_sales_becoming_effective;
      if (!facts->after_completed_sale) ++impact.approved_sales_remaining_suppressed;
    }
    // i.
    ++transitions[TransitionKey{change.account_id, change.stored_status, change.stored_conflict, change.new_status,
                                change.new_conflict}];
    // Added key by key in ascending order and by transaction id within a key, so the same database
    // state gives the same sequence.
    p.plan.transactions.add(expected_change_digest(change));
    // Called once for each transaction that changes, as it is found; an empty observer is skipped.
    if (p.observer) p.observer(change);
  }
}

ContactChangeResult<> plan_impact(Planner& p) {
  ContactChangePlan& plan = p.plan;
  ContactChangeImpact& impact = plan.preview.impact;
  const cc::Action& action = p.request.action;
  const bool rename = std::holds_alternative<cc::Rename>(action);
  const bool all = std::holds_alternative<cc::RemoveAll>(action);
  const bool bulk = is_bulk(action);
  // Null for a bulk removal. The branches for other actions dereference it, which holds because
  // plan_contact_change sets plan.single for those.
  const SingleMember* single = plan.single ? &*plan.single : nullptr;
  if (plan.no_change) return {};
  // 2.
  if (!rename) {
    auto counts = count_phones_by_state(p.c);
    if (!counts) return std::unexpected(counts.error());
    plan.phones_before = *counts;
  }
  // 3, 4.
  auto contacts = plan_sql::single(p.c, "SELECT count(*) FROM contact_effective");
  if (!contacts) return std::unexpected(contacts.error());
  auto phones = plan_sql::single(p.c, "SELECT count(*) FROM contact_effective_phone");
  if (!phones) return std::unexpected(phones.error());
  std::int64_t contacts_after = 0;
  std::int64_t phones_after = 0;
  if (bulk) {
    impact.contacts_affected = plan.members.size();
    impact.retained_phone_references = all ? static_cast<std::uint64_t>(*phones) : p.retained;
    contacts_after = *contacts - static_cast<std::int64_t>(plan.members.size());
    phones_after = *phones - static_cast<std::int64_t>(impact.retained_phone_references);
  } else {
    impact.contacts_affected = 1;
    impact.retained_phone_references = single->after.phones.size();
    // The contact's share before the change is taken off and its share after it added. A creation
    // has no before state and adds 1, a restore adds 1, a removal takes 1, and a rename gives -1 +
    // 1 = 0. Phones work alike: adding two to a contact with three gives -3 + 5 = 2.
    const bool present = single->before && !single->before->removed;
    const bool removed_after = single->after.removed;
    contacts_after = *contacts - (present ? 1 : 0) + (removed_after ? 0 : 1);
    phones_after = *phones - (present ? static_cast<std::int64_t>(single->before->phones.size()) : 0) +
                   (removed_after ? 0 : static_cast<std::int64_t>(single->after.phones.size()));
  }
  // The totals before and after are both tested, and a total equal to its limit passes.
  if (*contacts > cc::kMaxEffectiveContacts || *phones > cc::kMaxEffectiveContactPhones ||
      contacts_after > cc::kMaxEffectiveContacts || phones_after > cc::kMaxEffectiveContactPhones) {
    return limit();
  }
  // 5.
  if (rename) return {};
  // 6.
  std::set<std::string> affected;
  if (all) {
    auto s = plan_sql::query(p.c, "SELECT DISTINCT normalized_key FROM phone_key_holder ORDER BY normalized_key");
    if (!s) return std::unexpected(s.error());
    for (;;) {
      auto row = plan_sql::next(*s);
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      if (s->column_type(0) != sqlite::ColumnType::Text) return unexpected_form();
      affected.emplace(s->column_text(0));
    }
  } else if (bulk) {
    // The keys were gathered while the members were walked, so plan_bulk_members must have run
    // before this.
    affected = p.keys_before;
  } else {
    // A contact that was removed held no keys, so a restore contributes only the keys of its after
    // state.
    if (single->before && !single->before->removed) insert_key(affected, *single->before);
  }
  std::set<std::string> keys_after;
  if (single && !single->after.removed) insert_key(keys_after, single->after);
  // The union covers keys given up as well as keys gained: replacing a phone with key A by one
  // with key B examines both. Keys of the contact's untouched phones are examined too, and their
  // unchanged transactions drop out at the fingerprint comparison.
  affected.insert(keys_after.begin(), keys_after.end());

  // 7.
  std::map<TransitionKey, std::uint64_t> transitions;
  for (const std::string& text : affected) {
    if (auto stepped = checkpoint(p.progress); !stepped) return stepped;
    KeyRecord key;
    key.key = text;
    auto before = plan_sql::integers(
        p.c, "SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id", {std::string_view(text)});
    if (!before) return std::unexpected(before.error());
    key.holders_before = std::move(*before);
    // For RemoveAll the holders after the change stay empty, since no contact is left to hold the
    // key.
    if (!all) {
      for (const std::int64_t holder : key.holders_before) {
        const bool selected = std::binary_search(p.selection.begin(), p.selection.end(), holder);
        if (selected || (single && holder == single->contact_id)) continue;
        key.holders_after.push_back(holder);
      }
      if (single && keys_after.contains(text)) {
        // The changed contact was skipped in the loop above, so this cannot duplicate it.
        // Inserting at the lower bound keeps the list ascending, which the binary searches below
        // need: {3, 9} with contact 5 becomes {3, 5, 9}.
        key.holders_after.insert(std::lower_bound(key.holders_after.begin(), key.holders_after.end(),
                                                  single->contact_id),
                                 single->contact_id);
      }
    }
    auto decision = read_key_decision(p.c, text);
    if (!decision) return std::unexpected(decision.error());
    if (*decision) {
      key.has_decision = true;
      key.decision_id = (*decision)->decision_id;
      key.selected_contact_id = (*decision)->selected;
      key.decision_state_after = (*decision)->state;
      if ((*decision)->state == "Active") {
        auto recorded = plan_sql::integers(
            p.c, "SELECT contact_id FROM resolution_holder WHERE decision_id=?1 ORDER BY contact_id", {key.decision_id});
        if (!recorded) return std::unexpected(recorded.error());
        const auto holds = [&](std::int64_t contact) {
          return std::binary_search(key.holders_after.begin(), key.holders_after.end(), contact);
        };
        // A decision stays active only if its selected contact and all its recorded holders still
        // hold the key. With 3 selected and {3, 9} recorded, holders {3, 5, 9} leave it active,
        // since an added holder alone does not disturb it; {3, 5} sends it to review because 9 is
        // gone.
        if (key.holders_after.empty() || !holds(key.selected_contact_id) ||
            !std::all_of(recorded->begin(), recorded->end(), holds)) {
          key.decision_state_after = "NeedsReview";
          ++impact.decisions_becoming_needs_review;
        }
      }
    }
    // Warns only when the change adds a holder to a key that is then shared. A removal that takes
    // a key from three holders to two gives no warning.
    if (key.holders_after.size() >= 2 &&
        std::any_of(key.holders_after.begin(), key.holders_after.end(), [&](std::int64_t contact) {
          return !std::binary_search(key.holders_before.begin(), key.holders_before.end(), contact);
        })) {
      plan.shared_key_warning = true;
    }
    // The key must be complete by now, as its holders and decision state determine the outcomes.
    // It is moved into the plan only afterwards.
    if (auto done = plan_key_transactions(p, key, transitions); !done) return done;
    plan.keys.push_back(std::move(key));
  }
  // 8.
  for (const auto& [transition, count] : transitions) {
    auto display = read_account_display(p.c, transition.account_id);
    if (!display) return std::unexpected(contact_change_sql_error(display.error()));
    auto role = read_account_role(p.c, transition.account_id);
    if (!role) return std::unexpected(contact_change_persistence_error());
    plan.accounts.push_back(AccountTransition{transition.account_id, display->raw_d, display->label,
                                              std::string(domain::account_role_name(*role)),
                                              transition.before_status, transition.before_conflict,
                                              transition.after_status, transition.after_conflict, count});
  }
  // 9.
  const auto regenerated = static_cast<std::uint64_t>(std::count_if(
      plan.keys.begin(), plan.keys.end(), [](const KeyRecord& key) { return key.holders_after != key.holders_before; }));
  if (auto done = reserve_row_ids(p.c, "phone_key_generation", "generation_id", regenerated); !done) return done;
  if (auto done = reserve_row_ids(p.c, "resolution_event", "event_id", impact.decisions_becoming_needs_review); !done) {
    return done;
  }
  return {};
}

// The preview's account of the contacts the affected transactions go to:
// their totals, and the contacts given the most, each with its name (a new
// or changed contact's as the change leaves it).
ContactChangeResult<> name_attributed(Planner& p) {
  ContactChangePreview& preview = p.plan.preview;
  std::vector<AttributedContact> contacts;
  contacts.reserve(p.attributed.size());
  for (const auto& [id, contact] : p.attributed) {
    // The totals are summed over all attributed contacts here, before the list is shortened for
    // display.
    preview.attributed_transaction_count += contact.transaction_count;
    preview.attributed_by_decision_count += contact.by_decision_count;
    contacts.push_back(contact);
  }
  std::sort(contacts.begin(), contacts.end(), [](const AttributedContact& a, const AttributedContact& b) {
    // Sorts by transaction count descending, then by id ascending, by swapping a and b for the
    // count alone. Contacts 4 and 7 with 2 transactions and 9 with 5 come out as 9, 4, 7.
    return std::tie(b.transaction_count, a.contact_id) < std::tie(a.transaction_count, b.contact_id);
  });
  if (contacts.size() > kMaxAttributedContactsShown) {
    contacts.resize(kMaxAttributedContactsShown);
    preview.attributed_contacts_truncated = true;
  }
  for (AttributedContact& contact : contacts) {
    // The name comes from the plan because a contact being created has no stored row yet.
    if (p.plan.single && p.plan.single->contact_id == contact.contact_id) {
      contact.display_name = p.plan.single->after.display_name;
      continue;
    }
    auto s = plan_sql::query(p.c, "SELECT display_name FROM contact_effective_state WHERE contact_id=?1",
                             {contact.contact_id});
    if (!s) return std::unexpected(s.error());
    auto row = plan_sql::next(*s);
    if (!row) return std::unexpected(row.error());
    if (!*row || s->column_type(0) != sqlite::ColumnType::Text) return unexpected_form();
    contact.display_name = std::string(s->column_text(0));
    (void)s->reset();
  }
  preview.attributed_contacts = std::move(contacts);
  return {};
}

// Step 10 of the impact: the linked contact count, for every plan.
ContactChangeResult<> count_linked(Planner& p) {
  ContactChangePlan& plan = p.plan;
  // Asks whether the contact holds at least one key that an active match result uses. The holders
  // are read as stored, so the count describes the contacts before the change.
  constexpr std::string_view kMatched =
      "SELECT EXISTS(SELECT 1 FROM active_match_result m JOIN phone_key_holder h ON h.normalized_key=m.normalized_key "
      "WHERE h.contact_id=?1)";
  std::uint64_t linked = 0;
  // Removing all contacts is answered by one query over the holders, where a selection asks once
  // for each member.
  if (std::holds_alternative<cc::RemoveAll>(p.request.action)) {
    auto count = plan_sql::single(p.c,
                                  "SELECT count(DISTINCT h.contact_id) FROM phone_key_holder h WHERE EXISTS(SELECT 1 "
                                  "FROM active_match_result m WHERE m.normalized_key=h.normalized_key)");
    if (!count) return std::unexpected(count.error());
    linked = static_cast<std::uint64_t>(*count);
  } else if (is_bulk(p.request.action)) {
    for (const RemovedMember& member : plan.members) {
      auto matched = plan_sql::single(p.c, kMatched, {member.contact_id});
      if (!matched) return std::unexpected(matched.error());
      if (*matched != 0) ++linked;
    }
  } else if (plan.single && plan.single->before) {
    auto matched = plan_sql::single(p.c, kMatched, {plan.single->contact_id});
    if (!matched) return std::unexpected(matched.error());
    if (*matched != 0) linked = 1;
  }
  plan.preview.linked_contact_count = linked;
  return {};
}

}  // namespace

// Table and column names cannot be bound as parameters, so they are joined into the SQL text; pass
// only fixed names, as the callers here do. An empty table gives 1, a largest id of 41 gives 42.
// Nothing is set aside: a second call without an insert returns the same number, so callers
// needing several ids count on from it themselves.
ContactChangeResult<std::int64_t> next_row_id(sqlite::Connection& connection, std::string_view table,
                                              std::string_view column) {
  const std::string sql = "SELECT coalesce(max(" + std::string(column) + "),0) FROM " + std::string(table);
  auto largest = plan_sql::single(connection, sql);
  if (!largest) return std::unexpected(largest.error());
  // The test for the largest integer comes first because adding 1 to it would overflow.
  if (*largest == std::numeric_limits<std::int64_t>::max() || *largest + 1 > kCeiling) return limit();
  return *largest + 1;
}

// Claims nothing in the database; it only checks that `count` new ids would fit under the ceiling.
ContactChangeResult<> reserve_row_ids(sqlite::Connection& connection, std::string_view table,
                                      std::string_view column, std::uint64_t count) {
  // Must return before the subtraction below, where 0 - 1 would wrap to a huge unsigned number.
  if (count == 0) return {};
  auto next = next_row_id(connection, table, column);
  if (!next) return std::unexpected(next.error());
  // Compares the distance to the ceiling instead of adding, which could overflow. If 8 were next
  // and the ceiling 10, a count of 3 passes (2 is not above 2) and 4 fails. next_row_id never
  // returns more than the ceiling, so the difference is not negative.
  if (count - 1 > static_cast<std::uint64_t>(kCeiling - *next)) return limit();
  return {};
}

ContactChangeResult<ContactChangePlan> plan_contact_change(sqlite::Connection& connection,
                                                           const ChangeRequest& request,
                                                           const domain::RuleSet& rules, std::string_view stale_code,
                                                           ChangeProgress* progress,
                                                           const TransactionObserver& observer) {
  // 1 to 4.
  if (!cc::is_request_id(request.request_id)) return fail("INVALID_CONTACT_REQUEST");
  auto revision = cc::parse_contact_number(request.revision);
  if (!revision) return fail(revision.error());
  if (auto valid = cc::validate_contact_action(request.action); !valid) return fail(valid.error());
  auto request_digest = cc::contact_request_digest(request);
  if (!request_digest) return fail(request_digest.error());
  // 5 to 7.
  auto identity = read_rule_identity(connection);
  if (!identity) return std::unexpected(identity.error());
  // The caller chooses the code for a stale revision; the other codes are fixed here.
  if (identity->preview_revision != *revision) return fail(stale_code);
  // The copy into plan.matching_fingerprint below depends on this length.
  if (identity->matching_fingerprint.size() != 32) return fail("MATCH_STATE_NOT_CURRENT");
  const cc::Action& action = request.action;
  // 8.
  if (!std::holds_alternative<cc::Rename>(action)) {
    if (auto current = ensure_matching_current(connection, rules); !current) return std::unexpected(current.error());
  }

  // Initialized by position: a member added to Planner has to be added here in the same place.
  Planner p{connection, request, rules, progress, observer, {}, {}, {}, 0, {}};
  ContactChangePlan& plan = p.plan;
  plan.request_digest = *request_digest;
  plan.rule_version = identity->active_rule_version;
  std::copy(identity->matching_fingerprint.begin(), identity->matching_fingerprint.end(),
            plan.matching_fingerprint.begin());
  plan.revision = *revision;
  plan.matching_relevant = !std::holds_alternative<cc::Rename>(action);

  // 9.
  auto effective = plan_sql::single(connection, "SELECT count(*) FROM contact_effective");
  if (!effective) return std::unexpected(effective.error());
  // Refuses an oversized store before the walk over its contacts starts.
  if (is_bulk(action) && *effective > cc::kMaxEffectiveContacts) return limit();

  // 10.
  if (const std::optional<std::int64_t> target = target_contact(action)) {
    auto state = read_contact_phones(connection, *target);
    if (!state) return std::unexpected(state.error());
    // A removed contact accepts only another removal, which becomes a no-change plan, and a
    // restore.
    if (state->removed && !std::holds_alternative<cc::RemoveContact>(action) &&
        !std::holds_alternative<cc::RestoreContact>(action)) {
      return fail("CONTACT_ACTION_INVALID");
    }
    // Before and after start as two copies of the stored state; plan_single_member edits only the
    // second.
    plan.single = SingleMember{*target, *state, *state};
  } else if (is_create(action)) {
    auto id = next_row_id(connection, "contact", "contact_id");
    if (!id) return std::unexpected(id.error());
    const std::string& name = std::holds_alternative<cc::CreateManual>(action)
                                  ? std::get<cc::CreateManual>(action).name
                                  : std::get<cc::QuickSave>(action).name;
    ContactPhones after;
    after.contact_id = *id;
    after.display_name = name;
    after.search_name = vcf::collapse_whitespace(name);
    after.origin = "Manual";
    // The empty before state marks a new contact: plan_impact then subtracts nothing and
    // count_linked skips it.
    plan.single = SingleMember{*id, std::nullopt, std::move(after)};
  }
  // 11.
  if (const auto* remove = std::get_if<cc::RemoveContacts>(&action)) {
    for (const std::int64_t id : remove->contact_ids) {
      auto exists = plan_sql::single(connection, "SELECT EXISTS(SELECT 1 FROM contact_effective WHERE contact_id=?1)",
                                     {id});
      if (!exists) return std::unexpected(exists.error());
      // One id that is not an effective contact refuses the whole request, so the selection is
      // never applied in part.
      if (*exists == 0) return fail("INVALID_CONTACT_REQUEST");
      p.selection.push_back(id);
    }
    // The binary searches in plan_bulk_members, kept_by_change and plan_impact need this order,
    // whatever order the request used.
    std::sort(p.selection.begin(), p.selection.end());
  }
  // 12 to 15.
  if (is_bulk(action)) {
    if (auto done = plan_bulk_members(p, *effective); !done) return std::unexpected(done.error());
  } else if (auto done = plan_single_member(p, *revision); !done) {
    return std::unexpected(done.error());
  }
  // 16.
  if (!plan.no_change) {
    // The largest revision number leaves none to follow it, so a change on top of it is refused.
    if (*revision == std::numeric_limits<std::int64_t>::max()) return limit();
    auto batch = next_row_id(connection, "contact_change_batch", "batch_id");
    if (!batch) return std::unexpected(batch.error());
    plan.batch_id = *batch;
    // Nothing is inserted between the two reads, so for a bulk removal this is the id already
    // given to the first member.
    auto event = next_row_id(connection, "contact_change_event", "event_id");
    if (!event) return std::unexpected(event.error());
    plan.first_event_id = *event;
  }
  // 17. Impact, preview record and manifest.
  if (auto done = plan_impact(p); !done) return std::unexpected(done.error());
  if (auto done = count_linked(p); !done) return std::unexpected(done.error());
  if (auto done = name_attributed(p); !done) return std::unexpected(done.error());

  ContactChangePreview& preview = plan.preview;
  preview.request_id = request.request_id;
  preview.revision = request.revision;
  preview.action = action;
  preview.no_change = plan.no_change;
  preview.matching_relevant = plan.matching_relevant;
  preview.affected_contact_count = preview.impact.contacts_affected;
  preview.affected_transaction_count = preview.impact.transactions_affected;
  preview.shared_key_warning = plan.shared_key_warning;
  if (std::holds_alternative<cc::RemoveAll>(action)) {
    // The count is that of the planned members, so 12 contacts give "REMOVE ALL CONTACTS 12".
    preview.remove_all_confirmation = "REMOVE ALL CONTACTS " + cc::decimal_text(static_cast<std::int64_t>(plan.members.size()));
  }
  // Measured once the preview's fields are set; a record of exactly kMaxPreviewRecordBytes passes.
  if (write_preview_json(preview).size() > kMaxPreviewRecordBytes) return limit();
  // Comes last because it is computed from the plan: a change to the plan after this point would
  // leave the digest describing an earlier state.
  auto manifest = contact_manifest_digest(connection, plan, progress);
  if (!manifest) return std::unexpected(manifest.error());
  plan.manifest_digest = *manifest;
  return plan;
}

}  // namespace tovren::committed
