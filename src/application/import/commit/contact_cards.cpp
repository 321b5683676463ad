// The card writer of a contact import's commit and its findings copy.
#include "application/import/commit/contact_cards.h"

#include <limits>

#include "application/import/analysis/key_ordered_rows.h"
#include "domain/phone_rules.h"

namespace tovren::import_commit {
namespace {

using contact_sql::fail;
using contact_sql::Sql;

constexpr std::string_view kStagedCardsSql =
    "SELECT card_ordinal, physical_line_start, classification, linked_contact_id, display_name, search_name, "
    "dup21_hash FROM contact_cards ORDER BY card_ordinal ASC;";
constexpr std::string_view kCardPropertiesSql =
    "SELECT property_id, property_ordinal, logical_line_raw, name_raw, parameters_raw, decoded_value, "
    "recognized_name, n_family, n_given, n_middle, n_prefix, n_suffix FROM card_properties WHERE card_ordinal = ?1 "
    "ORDER BY property_ordinal ASC;";
constexpr std::string_view kCardPhonesSql =
    "SELECT property_ordinal, source_order, raw_value, parameters_raw, state, reason, normalized_key FROM "
    "card_phone_entries WHERE card_ordinal = ?1 ORDER BY property_ordinal ASC;";
constexpr std::string_view kProspectiveContactSql =
    "SELECT contact_id FROM matching_prospective_contacts WHERE card_ordinal=?1;";
// The same rows for every card at once, in card order and within a card in
// the order of the per-card reads above; the card ordinal comes first.
constexpr std::string_view kAllCardPropertiesSql =
    "SELECT card_ordinal, property_id, property_ordinal, logical_line_raw, name_raw, parameters_raw, decoded_value, "
    "recognized_name, n_family, n_given, n_middle, n_prefix, n_suffix FROM card_properties "
    "ORDER BY card_ordinal ASC, property_ordinal ASC;";
constexpr std::string_view kAllCardPhonesSql =
    "SELECT card_ordinal, property_ordinal, source_order, raw_value, parameters_raw, state, reason, normalized_key "
    "FROM card_phone_entries ORDER BY card_ordinal ASC, property_ordinal ASC;";
constexpr std::string_view kAllProspectiveContactsSql =
    "SELECT card_ordinal, contact_id FROM matching_prospective_contacts ORDER BY card_ordinal ASC;";

// The property row under `rows`, its columns starting at `first`.
ContactResult<StagedCardProperty> property_row(const sqlite::Statement& rows, int first) {
  StagedCardProperty p;
  CONTACT_TRY(id, Sql::integer(rows, first + 0));
  CONTACT_TRY(ordinal, Sql::integer(rows, first + 1));
  CONTACT_TRY(line, Sql::text(rows, first + 2));
  CONTACT_TRY(name, Sql::text(rows, first + 3));
  CONTACT_TRY(parameters, Sql::text(rows, first + 4));
  CONTACT_TRY(decoded, Sql::optional_text(rows, first + 5));
  CONTACT_TRY(recognized, Sql::text(rows, first + 6));
  CONTACT_TRY(family, Sql::optional_text(rows, first + 7));
  CONTACT_TRY(given, Sql::optional_text(rows, first + 8));
  CONTACT_TRY(middle, Sql::optional_text(rows, first + 9));
  CONTACT_TRY(prefix, Sql::optional_text(rows, first + 10));
  CONTACT_TRY(suffix, Sql::optional_text(rows, first + 11));
  if (ordinal < 1) return fail(ContactFailure::Storage);
  p.property_id = id;
  p.property_ordinal = ordinal;
  p.logical_line_raw = std::move(line);
  p.name_raw = std::move(name);
  p.parameters_raw = std::move(parameters);
  p.decoded_value = std::move(decoded);
  p.recognized_name = std::move(recognized);
  p.n_family = std::move(family);
  p.n_given = std::move(given);
  p.n_middle = std::move(middle);
  p.n_prefix = std::move(prefix);
  p.n_suffix = std::move(suffix);
  return p;
}

// The phone row under `rows`, its columns starting at `first`.
ContactResult<StagedCardPhone> phone_row(const sqlite::Statement& rows, int first) {
  StagedCardPhone p;
  CONTACT_TRY(ordinal, Sql::integer(rows, first + 0));
  CONTACT_TRY(order, Sql::integer(rows, first + 1));
  CONTACT_TRY(raw, Sql::text(rows, first + 2));
  CONTACT_TRY(parameters, Sql::text(rows, first + 3));
  CONTACT_TRY(state, Sql::integer(rows, first + 4));
  CONTACT_TRY(reason, Sql::integer(rows, first + 5));
  CONTACT_TRY(key, Sql::optional_text(rows, first + 6));
  p.property_ordinal = ordinal;
  p.source_order = order;
  p.raw_value = std::move(raw);
  p.parameters_raw = std::move(parameters);
  p.state = state;
  p.reason = reason;
  p.normalized_key = std::move(key);
  return p;
}

using CardOrderedRows = analysis::CardOrderedRows<ContactFailure, ContactFailure::Storage>;

// The staged children of the cards, read once each in card order.
struct CardChildren {
  CardOrderedRows properties;
  CardOrderedRows phones;
  CardOrderedRows prospective;

  ContactResult<std::vector<StagedCardProperty>> properties_of(std::int64_t card) {
    std::vector<StagedCardProperty> out;
    for (;;) {
      CONTACT_TRY(here, properties.at(card));
      if (!here) return out;
      CONTACT_TRY(p, property_row(properties.row(), 1));
      properties.take();
      out.push_back(std::move(p));
    }
  }
  ContactResult<std::vector<StagedCardPhone>> phones_of(std::int64_t card) {
    std::vector<StagedCardPhone> out;
    for (;;) {
      CONTACT_TRY(here, phones.at(card));
      if (!here) return out;
      CONTACT_TRY(p, phone_row(phones.row(), 1));
      phones.take();
      out.push_back(std::move(p));
    }
  }
  // The contact identifier the analysis gave the card; a missing row fails.
  ContactResult<std::int64_t> prospective_of(std::int64_t card) {
    CONTACT_TRY(here, prospective.at(card));
    if (!here) return fail(ContactFailure::Storage);
    CONTACT_TRY(id, Sql::integer(prospective.row(), 1));
    prospective.take();
    return id;
  }
};


ContactResult<std::int64_t> take_id(IdCounter& counter) {
  auto id = counter.take();
  if (!id) return fail(ContactFailure::Inconsistent);
  return *id;
}

// Holds one row in `insert`; when it is full, every held row of the five is
// written first.
template <typename... Args>
ContactResult<> add_row(CardStatements& statements, BatchedInsert& insert, const Args&... args) {
  if (insert.full()) CONTACT_CHECK(statements.flush_all());
  return insert.add(args...);
}

// Copies a card's staged properties with consecutive identifiers from the
// property counter and answers (property ordinal, new id) in staged order.
// Inconsistent before anything of a property is held when the counter
// stands at the largest 64-bit value or its decoded value is NULL.
ContactResult<std::vector<std::pair<std::int64_t, std::int64_t>>> write_properties(CardWriteContext& context,
                                                                                    CardChildren& children,
                                                                                    std::int64_t card_ordinal,
                                                                                    std::int64_t card_id) {
  CONTACT_TRY(properties, children.properties_of(card_ordinal));
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  const std::int64_t first = context.properties.peek();
  for (std::size_t i = 0; i < properties.size(); ++i) {
    const StagedCardProperty& p = properties[i];
    // n + i without overflow: n + i reaching the largest value stops first.
    const std::int64_t offset = static_cast<std::int64_t>(i);
    if (first > std::numeric_limits<std::int64_t>::max() - offset) return fail(ContactFailure::Inconsistent);
    const std::int64_t id = first + offset;
    if (id == std::numeric_limits<std::int64_t>::max()) return fail(ContactFailure::Inconsistent);
    if (!p.decoded_value) return fail(ContactFailure::Inconsistent);
    context.properties = IdCounter(id + 1);
    CONTACT_CHECK(add_row(context.statements, context.statements.property, id, card_id, p.property_ordinal,
                          p.logical_line_raw, p.name_raw, p.parameters_raw, *p.decoded_value, p.recognized_name,
                          p.n_family, p.n_given, p.n_middle, p.n_prefix, p.n_suffix));
    out.emplace_back(p.property_ordinal, id);
  }
  return out;
}

ContactResult<> write_new_card(CardChildren& children, CardWriteContext& context, std::int64_t card_ordinal,
                               std::int64_t line_start, const std::string& display_name,
                               const std::string& search_name, const Sha256Digest& dup21) {
  CONTACT_TRY(contact_id, take_id(context.contacts));
  CONTACT_TRY(card_id, take_id(context.cards));
  CardStatements& s = context.statements;
  CONTACT_CHECK(add_row(s, s.contact, contact_id, context.import_id, card_id, display_name, search_name,
                        context.rule_version, dup21));
  CONTACT_CHECK(add_row(s, s.occurrence, card_id, context.import_id, card_ordinal, line_start, "New", contact_id));
  CONTACT_TRY(pairs, write_properties(context, children, card_ordinal, card_id));
  CONTACT_TRY(phones, children.phones_of(card_ordinal));
  for (const StagedCardPhone& phone : phones) {
    std::optional<std::int64_t> property_id;
    for (const auto& [ordinal, id] : pairs) {
      if (ordinal == phone.property_ordinal) {
        property_id = id;
        break;
      }
    }
    if (!property_id) return fail(ContactFailure::Inconsistent);
    CONTACT_TRY(phone_id, take_id(context.phones));
    CONTACT_CHECK(add_row(s, s.phone_entry, phone_id, context.import_id, contact_id, *property_id,
                          phone.property_ordinal, phone.raw_value, phone.parameters_raw));
    if (phone.state < 0 || phone.state > 3 || phone.reason < 0 || phone.reason > 12) {
      return fail(ContactFailure::Inconsistent);
    }
    const std::string_view state = domain::phone_state_name(static_cast<domain::PhoneState>(phone.state));
    const std::string_view reason = domain::phone_reason_name(static_cast<domain::PhoneReason>(phone.reason));
    CONTACT_CHECK(add_row(s, s.phone_evaluation, phone_id, state, reason, phone.normalized_key, context.rule_version,
                          context.fingerprint, context.committed_at));
  }
  auto prospective = children.prospective_of(card_ordinal);
  if (!prospective || *prospective != contact_id) return fail(ContactFailure::Inconsistent);
  return {};
}

}  // namespace

ContactResult<std::vector<StagedCardProperty>> read_card_properties(sqlite::Connection& scratch,
                                                                    std::int64_t card_ordinal) {
  CONTACT_TRY(rows, Sql::query(scratch, kCardPropertiesSql, card_ordinal));
  std::vector<StagedCardProperty> out;
  for (;;) {
    CONTACT_TRY(row, Sql::next(rows));
    if (!row) return out;
    CONTACT_TRY(p, property_row(rows, 0));
    out.push_back(std::move(p));
  }
}

ContactResult<std::int64_t> read_prospective_contact_id(sqlite::Connection& scratch, std::int64_t card_ordinal) {
  return contact_sql::single_integer(scratch, kProspectiveContactSql, card_ordinal);
}

ContactResult<std::vector<StagedCardPhone>> read_card_phone_entries(sqlite::Connection& scratch,
                                                                    std::int64_t card_ordinal) {
  CONTACT_TRY(rows, Sql::query(scratch, kCardPhonesSql, card_ordinal));
  std::vector<StagedCardPhone> out;
  for (;;) {
    CONTACT_TRY(row, Sql::next(rows));
    if (!row) return out;
    CONTACT_TRY(p, phone_row(rows, 0));
    out.push_back(std::move(p));
  }
}

ContactResult<> CardStatements::flush_all() {
  for (BatchedInsert* insert : {&contact, &occurrence, &property, &phone_entry, &phone_evaluation}) {
    CONTACT_CHECK(insert->flush());
  }
  return {};
}

ContactResult<CardStatements> prepare_card_statements(sqlite::Connection& workspace) {
  return CardStatements{BatchedInsert(workspace, kContactInsertHead, kContactInsertRow, 7),
                        BatchedInsert(workspace, kCardOccurrenceInsertHead, kCardOccurrenceInsertRow, 6),
                        BatchedInsert(workspace, kCardPropertyInsertHead, kCardPropertyInsertRow, 13),
                        BatchedInsert(workspace, kContactPhoneEntryInsertHead, kContactPhoneEntryInsertRow, 7),
                        BatchedInsert(workspace, kContactPhoneEvaluationInsertHead, kContactPhoneEvaluationInsertRow,
                                      7)};
}

ContactResult<> write_staged_cards(sqlite::Connection& scratch, CardWriteContext& context) {
  auto rows = scratch.prepare(kStagedCardsSql);
  if (!rows || rows->parameter_count() != 0) return fail(ContactFailure::Storage);
  CONTACT_TRY(properties, CardOrderedRows::open(scratch, kAllCardPropertiesSql));
  CONTACT_TRY(phones, CardOrderedRows::open(scratch, kAllCardPhonesSql));
  CONTACT_TRY(prospective, CardOrderedRows::open(scratch, kAllProspectiveContactsSql));
  CardChildren children{std::move(properties), std::move(phones), std::move(prospective)};
  for (;;) {
    CONTACT_TRY(row, Sql::next(*rows));
    if (!row) return context.statements.flush_all();
    CONTACT_TRY(ordinal, Sql::integer(*rows, 0));
    CONTACT_TRY(line_start, Sql::integer(*rows, 1));
    CONTACT_TRY(classification, Sql::integer(*rows, 2));
    CONTACT_TRY(linked, Sql::optional_integer(*rows, 3));
    CONTACT_TRY(display_name, Sql::text(*rows, 4));
    CONTACT_TRY(search_name, Sql::text(*rows, 5));
    CONTACT_TRY(dup21, contact_sql::digest_column(*rows, 6, ContactFailure::Inconsistent));
    context.progress.tick();
    switch (classification) {
      case 0:
        CONTACT_CHECK(write_new_card(children, context, ordinal, line_start, display_name, search_name, dup21));
        break;
      case 1:
      case 3: {
        const bool duplicate = classification == 1;
        if (duplicate && !linked) return fail(ContactFailure::Inconsistent);
        CONTACT_TRY(card_id, take_id(context.cards));
        CardStatements& s = context.statements;
        if (duplicate) {
          CONTACT_CHECK(
              add_row(s, s.occurrence, card_id, context.import_id, ordinal, line_start, "Duplicate", *linked));
        } else {
          CONTACT_CHECK(add_row(s, s.occurrence, card_id, context.import_id, ordinal, line_start, "Empty", nullptr));
        }
        CONTACT_CHECK(write_properties(context, children, ordinal, card_id));
        break;
      }
      default:
        return fail(ContactFailure::Inconsistent);
    }
  }
}

ContactResult<> copy_contact_findings(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                      sqlite::Statement& finding_insert, IdCounter& findings, std::int64_t import_id) {
  auto rows = scratch.prepare(
      "SELECT * FROM findings ORDER BY location_kind ASC, row ASC, ifnull(card_ordinal, 0) ASC, "
      "ifnull(property_ordinal, 0) ASC, ifnull(field_ordinal, 0) ASC, code ASC, (reason_code IS NOT NULL) ASC, "
      "reason_code ASC, (related_staged_row IS NOT NULL) ASC, related_staged_row ASC, "
      "(related_committed_transaction_id IS NOT NULL) ASC, related_committed_transaction_id ASC, "
      "(related_contact IS NOT NULL) ASC, related_contact ASC, (account IS NOT NULL) ASC, account ASC, severity ASC, "
      "item_count ASC, (expected_minor IS NOT NULL) ASC, expected_minor ASC, (actual_minor IS NOT NULL) ASC, "
      "actual_minor ASC, finding_id ASC;");
  if (!rows || rows->parameter_count() != 0) return fail(ContactFailure::Storage);
  for (;;) {
    CONTACT_TRY(row, Sql::next(*rows));
    if (!row) return {};
    CONTACT_TRY(code, Sql::text(*rows, 1));
    CONTACT_TRY(reason, Sql::optional_text(*rows, 2));
    CONTACT_TRY(severity, Sql::integer(*rows, 3));
    CONTACT_TRY(card_ordinal, Sql::optional_integer(*rows, 6));
    CONTACT_TRY(property_ordinal, Sql::optional_integer(*rows, 7));
    CONTACT_TRY(related_contact, Sql::optional_integer(*rows, 11));
    CONTACT_TRY(item_count, Sql::integer(*rows, 13));
    CONTACT_TRY(expected, Sql::optional_text(*rows, 14));
    CONTACT_TRY(actual, Sql::optional_text(*rows, 15));
    auto id = findings.take();
    if (!id) return fail(ContactFailure::Inconsistent);
    std::optional<std::int64_t> card_id;
    std::optional<std::int64_t> property_id;
    if (card_ordinal) {
      CONTACT_TRY(card, contact_sql::single_integer(
                            workspace, "SELECT card_id FROM card_occurrence WHERE import_id=?1 AND card_ordinal=?2;",
                            import_id, *card_ordinal));
      card_id = card;
      if (property_ordinal) {
        CONTACT_TRY(property,
                    contact_sql::single_integer(
                        workspace, "SELECT property_id FROM card_property WHERE card_id=?1 AND property_ordinal=?2;",
                        card, *property_ordinal));
        property_id = property;
      }
    }
    CONTACT_CHECK(contact_sql::rebind(finding_insert, *id, import_id, card_id, property_id, related_contact, code,
                                      reason, severity == 0 ? "Warning" : "Info", item_count, expected, actual));
    CONTACT_CHECK(contact_sql::run_write(workspace, finding_insert));
  }
}

}  // namespace tovren::import_commit
