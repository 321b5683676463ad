// Phone validation: the evaluation, the key's other holders and the budgets
// of their list.
#include "infrastructure/committed/contact_phone_validation.h"

#include <string>
#include <nlohmann/json.hpp>

#include "infrastructure/committed/matching_state.h"

namespace tovren::committed {
namespace {

using domain::contact_change::SharedHolder;
using sqlite::ColumnType;
using sqlite::StepResult;

// Both holder queries use the same two parameters. A NULL second one switches their exclusion off,
// so without a contact all holders of the key are found; with one, that contact is not reported as
// sharing a key with itself.
sqlite::SqliteResult<void> bind_key_and_contact(sqlite::Statement& s, std::string_view key,
                                                std::optional<std::int64_t> contact_id) {
  if (auto r = s.bind_text(1, key); !r) return r;
  return contact_id ? s.bind_int64(2, *contact_id) : s.bind_null(2);
}

}  // namespace

// Evaluates the text first and reads the database only for a text that has a key. The revision is
// merely copied into the result; validate_phone_reads makes the checks that must come before this
// call.
ContactChangeResult<PhoneValidation> validate_contact_phone(sqlite::Connection& connection,
                                                            const domain::RuleSet& rules, std::int64_t revision,
                                                            std::string_view text,
                                                            std::optional<std::int64_t> contact_id) {
  const domain::PhoneEvaluation evaluation = rules.evaluate_phone(text);
  PhoneValidation out;
  out.revision = revision;
  out.raw_value = std::string(text);
  out.state = std::string(domain::phone_state_name(evaluation.state));
  out.reason = std::string(domain::phone_reason_name(evaluation.reason));
  // Without a key nothing can be shared, so state and reason are returned with no holders and no
  // query is run.
  if (!evaluation.key) return out;
  const std::string key = rules.matching_key(*evaluation.key).to_string();
  out.key = key;
  {
    // The full number of other holders is counted on its own because the list below is limited.
    // The block ends this statement's use before the next one is prepared.
    auto s = connection.prepare_cached(
        "SELECT count(*) FROM phone_key_holder WHERE normalized_key=?1 AND (?2 IS NULL OR contact_id<>?2)");
    if (!s) return std::unexpected(contact_change_sql_error(s.error()));
    if (auto b = bind_key_and_contact(*s, key, contact_id); !b) return std::unexpected(contact_change_sql_error(b.error()));
    auto step = s->step();
    if (!step) return std::unexpected(contact_change_sql_error(step.error()));
    if (*step != StepResult::Row || s->column_type(0) != ColumnType::Integer || s->column_int64(0) < 0) {
      return std::unexpected(contact_change_persistence_error());
    }
    out.shared_holder_count = static_cast<std::uint64_t>(s->column_int64(0));
  }
  auto s = connection.prepare_cached(
      "SELECT h.contact_id,c.display_name FROM phone_key_holder h JOIN contact_effective c USING(contact_id) WHERE "
      "h.normalized_key=?1 AND (?2 IS NULL OR h.contact_id<>?2) ORDER BY h.contact_id LIMIT 20");
  if (!s) return std::unexpected(contact_change_sql_error(s.error()));
  if (auto b = bind_key_and_contact(*s, key, contact_id); !b) return std::unexpected(contact_change_sql_error(b.error()));
  std::size_t total = 0;
  for (;;) {
    auto step = s->step();
    if (!step) return std::unexpected(contact_change_sql_error(step.error()));
    if (*step == StepResult::Done) break;
    if (s->column_type(0) != ColumnType::Integer || s->column_type(1) != ColumnType::Text) {
      return std::unexpected(contact_change_persistence_error());
    }
    SharedHolder holder{s->column_int64(0), std::string(s->column_text(1))};
    // A running estimate charges each holder its name's bytes plus 64, so a name of 10 bytes
    // counts as 74. The walk stops before the holder that would exceed the budget is stored or has
    // its id checked.
    total += holder.display_name.size() + 64;
    if (total > kSharedHoldersBudget) break;
    if (holder.contact_id < 1 || holder.contact_id > kMaxContactEntityId) {
      return std::unexpected(contact_change_error("CONTACT_LIMIT_EXCEEDED"));
    }
    out.shared_holders.push_back(std::move(holder));
  }
  // The estimate cannot foresee JSON escaping, where a quote in a name takes two bytes. The
  // written list is therefore measured, and holders with the highest ids are dropped until it
  // fits.
  while (!out.shared_holders.empty() &&
         json::dump(domain::contact_change::write_shared_holders_json(out.shared_holders)).size() >
             kSharedHoldersBudget) {
    out.shared_holders.pop_back();
  }
  // Comparing with the full count covers every way the list can fall short. With 25 other holders
  // at most 20 are listed, so the flag is true even if the budget was never reached.
  out.shared_holders_truncated = out.shared_holders.size() < out.shared_holder_count;
  return out;
}

ContactChangeResult<PhoneValidation> validate_phone_reads(sqlite::Connection& connection, const domain::RuleSet& rules,
                                                          std::int64_t revision, std::string_view text,
                                                          std::optional<std::int64_t> contact_id) {
  auto identity = read_rule_identity(connection);
  if (!identity) return std::unexpected(identity.error());
  // The revision is compared before the contact is read, so a request made from an outdated view
  // is answered as stale and not with an error about the contact.
  if (revision != identity->preview_revision) return std::unexpected(contact_change_error("VIEW_STALE"));
  if (contact_id) {
    auto phones = read_contact_phones(connection, *contact_id);
    if (!phones) return std::unexpected(phones.error());
    if (phones->removed) return std::unexpected(contact_change_error("CONTACT_ACTION_INVALID"));
  }
  // The holders are only meaningful for matching done under the current rules, so this test must
  // come before validate_contact_phone reads them.
  if (auto current = ensure_matching_current(connection, rules); !current) return std::unexpected(current.error());
  return validate_contact_phone(connection, rules, revision, text, contact_id);
}

}  // namespace tovren::committed
