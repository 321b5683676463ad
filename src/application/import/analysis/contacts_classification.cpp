// The contact classification in its order: freshness, the index batch, the
// link to the earlier import, the card findings, the identical-content
// groups, the shared keys, the prospective contacts with the per-key
// evaluation, and NOTHING_NEW.
#include "application/import/analysis/contacts_classification.h"

#include <string_view>

#include "application/import/analysis/contact_content.h"
#include "application/import/analysis/contacts_sql.h"
#include "application/import/analysis/key_ordered_rows.h"
#include "application/import/analysis/prior_import_links.h"
#include "application/import/analysis/prospective_contacts.h"
#include "application/import/analysis/shared_keys.h"
#include "infrastructure/committed/workspace_freshness.h"

namespace tovren::analysis {
namespace {

using Sql = detail::SqlSteps<ContactsFailure, ContactsFailure::Storage>;

// All three statements go to one exec call. IF NOT EXISTS makes a repeat on the same scratch
// database harmless.
constexpr std::string_view kIndexBatchSql =
    "CREATE INDEX IF NOT EXISTS ix_contacts_key_ordinal ON card_phone_entries(normalized_key, card_ordinal); "
    "CREATE INDEX IF NOT EXISTS ix_contacts_name_hash_ordinal ON contact_cards(display_name, dup21_hash, "
    "card_ordinal); CREATE INDEX IF NOT EXISTS ix_contacts_class_ordinal ON contact_cards(classification, "
    "card_ordinal);";
// Read twice, once for the card findings and once for the final look for New cards. Both readers
// take columns by position (0 is the ordinal, 2 the classification), so a column added in front
// would shift them. The ascending order is also what lets the property and phone cursors advance
// alongside the cards.
constexpr std::string_view kCardsSql =
    "SELECT card_ordinal, physical_line_start, classification, linked_contact_id, display_name, search_name, "
    "dup21_hash FROM contact_cards ORDER BY card_ordinal ASC;";
// The six parameters are code, severity, location kind, card, property and item count, in the
// order insert_contact_finding passes them. The statement helper refuses a call whose argument
// count differs, so a new parameter here needs a new argument there.
constexpr std::string_view kInsertFindingSql =
    "INSERT INTO findings (code, reason_code, severity, location_kind, row, card_ordinal, property_ordinal, "
    "field_ordinal, related_staged_row, related_committed_transaction_id, related_contact, account, item_count, "
    "expected_minor, actual_minor) VALUES (?1, NULL, ?2, ?3, 0, ?4, ?5, NULL, NULL, NULL, NULL, NULL, ?6, NULL, "
    "NULL);";

// Class 1, Duplicate, has no constant; where it matters it appears as a plain case label.
constexpr std::int64_t kNew = 0;
constexpr std::int64_t kInvalid = 2;
constexpr std::int64_t kEmpty = 3;

// An empty function means never cancelled, and testing it first matters because calling an empty
// std::function throws.
bool is_cancelled(const std::function<bool()>& cancelled) { return cancelled && cancelled(); }

ContactsResult<void> check_cancel(const std::function<bool()>& cancelled) {
  if (is_cancelled(cancelled)) return std::unexpected(ContactsFailure::Cancelled);
  return {};
}

// The comparison is exact and case-sensitive: "TEL" is recognized, while "tel" would be recorded
// as unknown.
bool recognized_property(std::string_view name) {
  return name == "N" || name == "FN" || name == "TEL" || name == "ORG" || name == "VERSION";
}

ContactFinding at_property(domain::FindingCode code, domain::FindingSeverity severity, std::int64_t card,
                           std::int64_t property) {
  return ContactFinding{code, severity, kFindingAtProperty, card, property, 1};
}

// The properties' names and the phones' states of every card, each read once
// in card order beside the walk of the cards (the cards come in ascending
// ordinal; the rows of an ordinal no card asks for are passed over, as a
// read per card never sees them).
constexpr std::string_view kAllPropertyNamesSql =
    "SELECT card_ordinal, property_ordinal, recognized_name FROM card_properties ORDER BY card_ordinal ASC, "
    "property_ordinal ASC;";
constexpr std::string_view kAllPhoneStatesSql =
    "SELECT card_ordinal, property_ordinal, state FROM card_phone_entries ORDER BY card_ordinal ASC, "
    "property_ordinal ASC;";

using CardRows = CardOrderedRows<ContactsFailure, ContactsFailure::Storage>;

// Consumes the rows of one card from the shared cursor and leaves it at the first row of a later
// card. It therefore has to be called with ascending ordinals. A NULL name is a storage failure,
// not an unknown property.
ContactsResult<void> record_properties(sqlite::Connection& scratch, CardRows& properties, std::int64_t card) {
  while (true) {
    ANALYSIS_TRY(here, properties.at(card));
    if (!here) return {};
    ANALYSIS_TRY(ordinal, Sql::integer(properties.row(), 1));
    ANALYSIS_TRY(name, Sql::text(properties.row(), 2));
    // The ordinal and the name are owned copies by now, so they stay usable once the row is given
    // up. Without this call the loop would meet the same row again.
    properties.take();
    if (!recognized_property(name)) {
      ANALYSIS_CHECK(insert_contact_finding(scratch, at_property(domain::FindingCode::UnknownVcardProperty,
                                                                 domain::FindingSeverity::Info, card, ordinal)));
    }
  }
}

// Walks its cursor as record_properties does. State 0 yields nothing, and a state outside 0 to 3
// ends the step. For a card with state 0 at property 2 and state 3 at property 5, the one finding
// is PhoneAmbiguous at property 5.
ContactsResult<void> record_phones(sqlite::Connection& scratch, CardRows& phones, std::int64_t card) {
  while (true) {
    ANALYSIS_TRY(here, phones.at(card));
    if (!here) return {};
    ANALYSIS_TRY(ordinal, Sql::integer(phones.row(), 1));
    ANALYSIS_TRY(state, Sql::integer(phones.row(), 2));
    phones.take();
    std::optional<domain::FindingCode> code;
    switch (state) {
      case 0: break;
      case 1: code = domain::FindingCode::PhoneInvalid; break;
      case 2: code = domain::FindingCode::PhoneUnsupported; break;
      case 3: code = domain::FindingCode::PhoneAmbiguous; break;
      default: return Sql::storage();
    }
    if (code) {
      ANALYSIS_CHECK(
          insert_contact_finding(scratch, at_property(*code, domain::FindingSeverity::Warning, card, ordinal)));
    }
  }
}

// The link step has its own failure type, so its errors are translated by hand. Storage leaves the
// switch and shares the final return, which also catches a value outside the enumeration.
ContactsFailure from_link_failure(PriorImportLinkFailure failure) {
  switch (failure) {
    case PriorImportLinkFailure::Cancelled: return ContactsFailure::Cancelled;
    case PriorImportLinkFailure::SourceReplayMismatch: return ContactsFailure::SourceReplayMismatch;
    case PriorImportLinkFailure::Storage: break;
  }
  return ContactsFailure::Storage;
}

}  // namespace

ContactsResult<void> insert_contact_finding(sqlite::Connection& scratch, const ContactFinding& finding) {
  // The stored number is chosen case by case and does not follow the enumerator's own value:
  // Warning is written as 0 and Info as 1. Blocking severities return before any statement runs.
  std::int64_t severity = 0;
  switch (finding.severity) {
    case domain::FindingSeverity::Warning: severity = 0; break;
    case domain::FindingSeverity::Info: severity = 1; break;
    case domain::FindingSeverity::FileBlocking:
    case domain::FindingSeverity::RecordBlocking: return Sql::storage();
  }
  // Ordinals that are not set are bound as NULL, which is how a finding on the whole file carries
  // neither card nor property.
  return Sql::execute(scratch, kInsertFindingSql, domain::finding_code_name(finding.code), severity,
                      finding.location_kind, finding.card_ordinal, finding.property_ordinal, finding.item_count);
}

// Three cursors advance together, so each table is read once instead of once per card. Findings
// are inserted card by card: the empty-card one first, then properties, then phones.
ContactsResult<bool> record_card_findings(sqlite::Connection& scratch, const std::function<bool()>& cancelled) {
  bool invalid_met = false;
  ANALYSIS_TRY(cards, Sql::query(scratch, kCardsSql));
  ANALYSIS_TRY(properties, CardRows::open(scratch, kAllPropertyNamesSql));
  ANALYSIS_TRY(phones, CardRows::open(scratch, kAllPhoneStatesSql));
  while (true) {
    ANALYSIS_TRY(row, Sql::next(cards));
    if (!row) return invalid_met;
    ANALYSIS_CHECK(check_cancel(cancelled));
    ANALYSIS_TRY(card, Sql::integer(cards, 0));
    ANALYSIS_TRY(classification, Sql::integer(cards, 2));
    switch (classification) {
      case 0:
      case 1: break;
      // An Invalid card is only remembered here; its properties and phones are still examined
      // below. Cards classed 0, 2 and 3 give a true answer and one EmptyCardSkipped finding.
      case kInvalid: invalid_met = true; break;
      case kEmpty:
        ANALYSIS_CHECK(insert_contact_finding(scratch, ContactFinding{domain::FindingCode::EmptyCardSkipped,
                                                                      domain::FindingSeverity::Info, kFindingAtCard,
                                                                      card, std::nullopt, 1}));
        break;
      default: return Sql::storage();
    }
    ANALYSIS_CHECK(record_properties(scratch, properties, card));
    ANALYSIS_CHECK(record_phones(scratch, phones, card));
  }
}

ContactsResult<void> run_contacts_classify(sqlite::Connection& scratch, database::ReadSnapshot& snapshot,
                                           const ContactsContext& context) {
  sqlite::Connection& workspace = snapshot.connection();
  const std::function<bool()>& cancelled = context.cancelled;
  // 1.
  if (!snapshot.rule_set()) return Sql::storage();
  auto fresh = committed::check_matching_freshness(workspace, context.current_fingerprint, *snapshot.rule_set());
  // Two different outcomes: a check that could not run is a storage failure, while a check that
  // ran and answered false means the matching state is out of date.
  if (!fresh) return Sql::storage();
  if (!*fresh) return std::unexpected(ContactsFailure::MatchStateNotCurrent);
  // 2, 3.
  ANALYSIS_CHECK(check_cancel(cancelled));
  if (!scratch.exec(kIndexBatchSql)) return Sql::storage();
  // 4.
  auto identity = committed::source_identity_lookup(workspace, context.source_sha256, context.source_byte_size);
  if (!identity) return Sql::storage();
  // The outer result tells whether the lookup worked, the inner optional whether this digest and
  // size were imported before. Linking comes before the later steps because it can turn cards into
  // Duplicates, which changes what they read as the classification.
  if (*identity) {
    if (auto linked = link_cards_to_prior_import(scratch, snapshot, (*identity)->first_import_id, cancelled);
        !linked) {
      return std::unexpected(from_link_failure(linked.error()));
    }
  }
  // 5, 6, 7.
  ANALYSIS_CHECK(check_cancel(cancelled));
  // The answer is kept until the last step, where an Invalid card suppresses NothingNew.
  ANALYSIS_TRY(invalid_met, record_card_findings(scratch, cancelled));
  ANALYSIS_CHECK(check_cancel(cancelled));
  // 8, 9.
  ANALYSIS_CHECK(group_identical_content(scratch, workspace, cancelled, !*identity));
  ANALYSIS_CHECK(check_cancel(cancelled));
  // 10, 11.
  ANALYSIS_CHECK(record_shared_keys(scratch, workspace, cancelled));
  ANALYSIS_CHECK(check_cancel(cancelled));
  // 12, 13.
  ANALYSIS_CHECK(
      assign_prospective_contacts(scratch, workspace, context.rule_set_name, context.current_fingerprint, cancelled));
  ANALYSIS_CHECK(check_cancel(cancelled));
  // 14.
  bool any_new = false;
  {
    // The cards are read afresh so that the links made above count. The enclosing block ends the
    // statement's lifetime before the finding is inserted.
    ANALYSIS_TRY(cards, Sql::query(scratch, kCardsSql));
    while (true) {
      ANALYSIS_TRY(row, Sql::next(cards));
      if (!row) break;
      ANALYSIS_CHECK(check_cancel(cancelled));
      ANALYSIS_TRY(classification, Sql::integer(cards, 2));
      if (classification < 0 || classification > 3) return Sql::storage();
      // The loop does not stop at the first New card, so the range check above still covers the
      // remaining rows.
      if (classification == kNew) any_new = true;
    }
  }
  // Classes 1, 1 and 3 produce the finding; 1 and 2 do not, because of the Invalid card. A file
  // without cards produces it too, since both flags are still false.
  if (!any_new && !invalid_met) {
    ANALYSIS_CHECK(insert_contact_finding(scratch, ContactFinding{domain::FindingCode::NothingNew,
                                                                  domain::FindingSeverity::Warning, kFindingAtFile,
                                                                  std::nullopt, std::nullopt, 1}));
  }
  // 15.
  return {};
}

}  // namespace tovren::analysis
