// The contact detail, the contact overview and the contact properties page.
#include <algorithm>
#include <charconv>
#include <type_traits>

#include "base/decimal_text.h"
#include "infrastructure/committed/column_reads.h"
#include "infrastructure/committed/contact_state.h"
#include "infrastructure/committed/contact_views.h"
#include "infrastructure/committed/sql_params.h"
#include "infrastructure/committed/workspace_freshness.h"

namespace tovren::committed {
namespace {

// Each list is read with one row more than its cap, so that cut_to can tell a full list from a
// truncated one without a count query. With a cap of 3, four rows are requested; a fourth row
// proves that more exist and is then dropped.
constexpr std::int64_t kPhoneReadLimit = static_cast<std::int64_t>(kMaxDetailPhones) + 1;
constexpr std::int64_t kKeyReadLimit = static_cast<std::int64_t>(kMaxDetailSharedKeys) + 1;
constexpr std::int64_t kOccurrenceReadLimit = static_cast<std::int64_t>(kMaxDetailOccurrences) + 1;

// The batch must also name this contact as its result. A batch that produced another contact gives
// no row, which read_provenance answers with an error.
constexpr std::string_view kManualBatchSql =
    "SELECT occurred_at,source_transaction_id FROM contact_change_batch WHERE batch_id=?1 AND result_contact_id=?2";
// The join ties the transaction to a phone that this contact received from this very batch. A
// phone added from the same transaction by a later batch does not match.
constexpr std::string_view kSourceTransactionSql =
    "SELECT b.transaction_number,b.account_id,p.source_phone_id FROM business_transaction b JOIN contact_app_phone p "
    "ON p.source_transaction_id=b.transaction_id WHERE b.transaction_id=?1 AND p.contact_id=?2 AND "
    "p.introduced_batch_id=?3";
constexpr std::string_view kImportFileNameSql = "SELECT filename FROM committed_import WHERE import_id=?1";
// Entries with the same ordinal are ordered imported first, then by entry id, so the row limit
// cuts at a stable place: at ordinal 2 an imported entry 9 comes before an entry 4 of another
// kind. Column 7, the fingerprint of the evaluation, decides in read_detail_phones whether columns
// 2 to 4 are used.
constexpr std::string_view kDetailPhonesSql =
    "SELECT raw_value,parameters_raw,coalesce(state,'Unclassified'),coalesce(reason,''),normalized_key,entry_kind,"
    "entry_id,matching_fingerprint FROM contact_retained_phone WHERE contact_id=?1 ORDER BY ordinal,CASE entry_kind "
    "WHEN 'Imported' THEN 0 ELSE 2 END,entry_id LIMIT ?2";
// The holder count includes the contact itself, so a key is shared from two holders on. The LEFT
// JOIN keeps shared keys that have no resolution and gives them a NULL state.
constexpr std::string_view kDetailSharedKeysSql =
    "SELECT h.normalized_key,(SELECT count(*) FROM phone_key_holder x WHERE x.normalized_key=h.normalized_key),"
    "rc.state FROM phone_key_holder h LEFT JOIN resolution_current rc USING(normalized_key) WHERE h.contact_id=?1 AND "
    "(SELECT count(*) FROM phone_key_holder x WHERE x.normalized_key=h.normalized_key)>=2 ORDER BY h.normalized_key "
    "LIMIT ?2";
// The first seven columns must keep the order that read_card_occurrence expects. Column 7 adds the
// name stored in the contact table, which can differ from the effective name.
constexpr std::string_view kDetailOccurrencesSql =
    "SELECT co.card_id,co.import_id,i.filename,co.card_ordinal,co.classification,co.physical_line_start,(SELECT "
    "count(*) FROM card_property p WHERE p.card_id=co.card_id),c.display_name FROM card_occurrence co JOIN "
    "committed_import i USING(import_id) JOIN contact c USING(contact_id) WHERE co.contact_id=?1 ORDER BY "
    "co.import_id,co.card_ordinal LIMIT ?2";
constexpr std::string_view kCardPropertyCountSql = "SELECT count(*) FROM card_property WHERE card_id=?1";

// The inner join on the introducing import means that a contact without one gives no row, and
// read_contact_overview then answers NOT_FOUND.
constexpr std::string_view kOverviewHeaderSql =
    "SELECT c.display_name,c.introduced_import_id,i.filename,c.introducing_card_id FROM contact_effective_state c "
    "JOIN committed_import i ON i.import_id=c.introduced_import_id WHERE c.contact_id=?1";
// Unlike the detail's statement this one selects no fingerprint, so the overview hands out the
// stored evaluation without a test of its currency.
constexpr std::string_view kOverviewPhonesSql =
    "SELECT p.raw_value,p.parameters_raw,COALESCE(p.state,'Unclassified'),COALESCE(p.reason,''),p.normalized_key "
    "FROM contact_retained_phone p WHERE p.contact_id=?1 ORDER BY p.ordinal,CASE p.entry_kind WHEN 'Imported' THEN 0 "
    "ELSE 2 END,p.entry_id LIMIT ?2";
// Must deliver key, holder count and state in the same columns as kDetailSharedKeysSql, because
// read_shared_keys reads both statements.
constexpr std::string_view kOverviewSharedKeysSql =
    "SELECT k,n,state FROM (SELECT h.normalized_key AS k,(SELECT count(*) FROM phone_key_holder h2 WHERE "
    "h2.normalized_key=h.normalized_key) AS n,rc.state AS state FROM phone_key_holder h LEFT JOIN resolution_current "
    "rc ON rc.normalized_key=h.normalized_key WHERE h.contact_id=?1) WHERE n>=2 ORDER BY k LIMIT ?2";
constexpr std::string_view kOverviewOccurrencesSql =
    "SELECT co.card_id,co.import_id,i.filename,co.card_ordinal,co.classification,co.physical_line_start,(SELECT "
    "count(*) FROM card_property p WHERE p.card_id=co.card_id) FROM card_occurrence co JOIN committed_import i ON "
    "i.import_id=co.import_id WHERE co.contact_id=?1 ORDER BY co.import_id,co.card_ordinal LIMIT ?2";
constexpr std::string_view kContactNameSql = "SELECT display_name FROM contact WHERE contact_id=?1";
constexpr std::string_view kContactRemovedSql = "SELECT removed FROM contact_effective_state WHERE contact_id=?1";

constexpr std::string_view kIntroducingCardSql = "SELECT introducing_card_id FROM contact WHERE contact_id=?1";
// Lengths are taken of blobs, so they count bytes and not characters. If either the line or the
// value exceeds the byte limit ?2, both texts come back NULL: with a limit of 10, a line of 12
// bytes and a value of 5, neither is returned, but the lengths still are. The trailing space is
// needed because the page's window clause is appended directly.
constexpr std::string_view kPropertiesSql =
    "SELECT property_ordinal,name_raw,recognized_name,parameters_raw,length(CAST(logical_line_raw AS BLOB)),"
    "length(CAST(decoded_value AS BLOB)),CASE WHEN length(CAST(logical_line_raw AS BLOB))<=?2 AND "
    "length(CAST(decoded_value AS BLOB))<=?2 THEN decoded_value END,CASE WHEN length(CAST(logical_line_raw AS "
    "BLOB))<=?2 AND length(CAST(decoded_value AS BLOB))<=?2 THEN logical_line_raw END FROM card_property WHERE "
    "card_id=?1 ORDER BY property_ordinal ";

// Steps a bound statement to its one row; none without a row.
std::expected<bool, domain::ViewError> step_contact_row(sqlite::Statement& statement) {
  // There are three outcomes: an error for a failed step, false when the statement is done, true
  // when a row is ready. Callers test the error first and then the bool; what a missing row means
  // is up to them.
  auto step = statement.step();
  if (!step) return unavailable();
  return *step == sqlite::StepResult::Row;
}

// Runs a bound statement and hands each row to `read` (which answers false
// to fail the read), collecting at most `limit` rows.
template <typename Read>
std::expected<void, domain::ViewError> for_each_row(sqlite::Statement& statement, Read&& read) {
  // The loop sets no bound of its own; the LIMIT bound into the statement keeps the list short. An
  // error from `read` ends the walk at that row and is returned to the caller.
  while (true) {
    auto row = step_contact_row(statement);
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    if (auto taken = read(statement); !taken) return taken;
  }
}

// Cuts a list read with one row above its cap: true when the extra row came.
template <typename T>
bool cut_to(std::vector<T>& rows, std::size_t cap) {
  // Exactly `cap` rows count as complete. With a cap of 3, three rows stay and give false, while
  // four are cut to three and give true.
  if (rows.size() <= cap) return false;
  rows.resize(cap);
  return true;
}

// A stored text outside the three known states is treated like a missing resolution and does not
// fail the read.
std::string key_resolution_state(const std::optional<std::string>& stored) {
  if (stored && (*stored == "Active" || *stored == "NeedsReview" || *stored == "Revoked")) return *stored;
  return "NoResolution";
}

// Chooses the provenance by origin and demands the ids that belong to it. An unknown origin, or a
// known one whose ids are missing, reaches the last line and is unavailable, so a caller never
// receives a half-filled provenance.
std::expected<ContactProvenance, domain::ViewError> read_provenance(sqlite::Connection& connection,
                                                                    const ContactEffectiveState& state) {
  if (state.origin == "Manual" && state.creation_batch_id) {
    ManualProvenance manual;
    manual.creation_batch_id = *state.creation_batch_id;
    auto batch = prepare_bound(connection, kManualBatchSql, {*state.creation_batch_id, state.contact_id});
    if (!batch) return std::unexpected(batch.error());
    auto row = step_contact_row(*batch);
    if (!row) return std::unexpected(row.error());
    // The contact's state names this batch, so a missing row is an inconsistency in the data and
    // not a contact without provenance.
    if (!*row) return unavailable();
    std::optional<std::int64_t> source;
    detail::RowReader read(*batch);
    read.text(0, manual.created_at);
    read.optional_integer(1, source);
    if (read.failure()) return unavailable();
    // A manual contact need not come from a transaction. Without a source id the field stays
    // unset; with one, the transaction row must exist.
    if (source) {
      auto tx = prepare_bound(connection, kSourceTransactionSql, {*source, state.contact_id, *state.creation_batch_id});
      if (!tx) return std::unexpected(tx.error());
      auto found = step_contact_row(*tx);
      if (!found) return std::unexpected(found.error());
      if (!*found) return unavailable();
      SourceTransaction source_transaction;
      detail::RowReader tx_read(*tx);
      tx_read.text(0, source_transaction.transaction_number);
      tx_read.integer(1, source_transaction.account_id);
      tx_read.integer(2, source_transaction.source_phone_id);
      if (tx_read.failure()) return unavailable();
      manual.source_transaction = std::move(source_transaction);
    }
    return manual;
  }
  if (state.origin == "VcfImport" && state.introduced_import_id && state.introducing_card_id) {
    // The file name starts empty and is filled from the import row below; the two ids were tested
    // by the condition above.
    VcfImportProvenance imported{*state.introduced_import_id, {}, *state.introducing_card_id};
    auto file = prepare_bound(connection, kImportFileNameSql, {*state.introduced_import_id});
    if (!file) return std::unexpected(file.error());
    auto row = step_contact_row(*file);
    if (!row) return std::unexpected(row.error());
    if (!*row) return unavailable();
    detail::RowReader read(*file);
    read.text(0, imported.introducing_file_name);
    if (read.failure()) return unavailable();
    return imported;
  }
  return unavailable();
}

// A phone's evaluation is shown only if the matching state as a whole is current for the
// fingerprint and the row was evaluated under that same fingerprint. Otherwise the phone is still
// listed, but as unclassified. The result may hold one row above the cap, which the caller cuts.
std::expected<std::vector<RetainedPhone>, domain::ViewError> read_detail_phones(sqlite::Connection& connection,
                                                                               std::int64_t contact_id,
                                                                               const Sha256Digest& fingerprint) {
  // Read again for the removed flag. The caller has already found the contact, so even a missing
  // row counts as a failure here and not as NOT_FOUND.
  auto state = read_contact_effective_state(connection, contact_id);
  if (!state) return unavailable();
  auto evaluations_current = phone_matching_state_is_current(connection, fingerprint);
  if (!evaluations_current) return unavailable();
  auto statement = prepare_bound(connection, kDetailPhonesSql, {contact_id, kPhoneReadLimit});
  if (!statement) return std::unexpected(statement.error());
  std::vector<RetainedPhone> phones;
  auto walked = for_each_row(*statement, [&](const sqlite::Statement& row) -> std::expected<void, domain::ViewError> {
    RetainedPhone phone;
    bool current = false;
    // A NULL fingerprint means a phone that is not current, and so does a blob while the matching
    // state is stale. Any other column type is damaged data and fails the read, whether or not the
    // state is current.
    if (*evaluations_current && row.column_type(7) == sqlite::ColumnType::Blob) {
      const auto stored = row.column_blob(7);
      // The sizes are compared first because std::equal takes its length from the stored bytes
      // alone: a shorter blob would pass as a prefix, and a longer one would read past the end of
      // the fingerprint.
      current = stored.size() == fingerprint.size() && std::equal(stored.begin(), stored.end(), fingerprint.begin());
    } else if (row.column_type(7) != sqlite::ColumnType::Null && row.column_type(7) != sqlite::ColumnType::Blob) {
      return unavailable();
    }
    detail::RowReader read(row);
    read.text(0, phone.raw);
    read.text(1, phone.parameters);
    if (current) {
      read.text(2, phone.state);
      read.text(3, phone.reason);
      read.optional_text(4, phone.key);
    } else {
      // An outdated evaluation is replaced and not passed on: a row stored with some state, reason
      // and key under another fingerprint comes out as Unclassified in both texts and without a
      // key.
      phone.state = "Unclassified";
      phone.reason = "Unclassified";
    }
    std::string kind;
    std::int64_t entry_id = 0;
    read.text(5, kind);
    read.integer(6, entry_id);
    if (read.failure()) return unavailable();
    // Kind and id are parsed together, and a pair that gives no valid entry fails the whole list
    // instead of dropping the phone.
    auto entry = parse_phone_entry_kind(kind, entry_id);
    if (!entry) return unavailable();
    phone.entry = *entry;
    phone.current = current;
    // This follows the contact's removal alone; the phone's own state and currency play no part in
    // it.
    phone.effective = !state->removed;
    phones.push_back(std::move(phone));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return phones;
}

// Shared keys of the contact (key, holder count, resolution state) from a
// statement of those three columns.
std::expected<std::vector<SharedKeySummary>, domain::ViewError> read_shared_keys(sqlite::Connection& connection,
                                                                                std::string_view sql,
                                                                                std::int64_t contact_id) {
  // Any statement passed here must take the contact as ?1 and the row limit as ?2, and return key,
  // count and state in that order. The result may hold one row above the cap for cut_to.
  auto statement = prepare_bound(connection, sql, {contact_id, kKeyReadLimit});
  if (!statement) return std::unexpected(statement.error());
  std::vector<SharedKeySummary> keys;
  auto walked = for_each_row(*statement, [&](const sqlite::Statement& row) -> std::expected<void, domain::ViewError> {
    SharedKeySummary key;
    std::optional<std::string> state;
    detail::RowReader read(row);
    read.optional_text(2, state);
    read.text(0, key.key);
    read.integer(1, key.holder_count);
    if (read.failure() || key.holder_count < 0) return unavailable();
    key.state = key_resolution_state(state);
    keys.push_back(std::move(key));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return keys;
}

// The columns common to both card-occurrence statements: card id, import id,
// file name, ordinal, classification, physical line start, property count.
std::expected<OccurrenceRow, domain::ViewError> read_card_occurrence(const sqlite::Statement& row) {
  // Fills only what the card's row itself provides. The contact's id, both names and the removed
  // flag are left to the callers, which take them from different sources.
  OccurrenceRow occurrence;
  std::int64_t line = 0;
  std::int64_t properties = 0;
  detail::RowReader read(row);
  read.integer(0, occurrence.occurrence_id);
  read.integer(1, occurrence.import_id);
  read.text(2, occurrence.file_name);
  read.integer(3, occurrence.position);
  read.text(4, occurrence.classification);
  read.integer(5, line);
  read.integer(6, properties);
  if (read.failure() || properties < 0) return unavailable();
  occurrence.source_kind = "ContactsVcf";
  occurrence.physical_line_start = line;
  occurrence.property_count = properties;
  return occurrence;
}

// A card without properties counts 0 and is no error; an error here means that the query failed or
// gave a negative number.
std::expected<std::int64_t, domain::ViewError> card_property_count(sqlite::Connection& connection,
                                                                   std::int64_t card_id) {
  auto count = run_count_query(connection, kCardPropertyCountSql, {card_id});
  if (!count) return std::unexpected(count.error());
  if (*count < 0) return unavailable();
  return *count;
}

// One text or integer of a one-row statement for the contact.
template <typename T>
std::expected<T, domain::ViewError> read_contact_value(sqlite::Connection& connection, std::string_view sql,
                                                       std::int64_t contact_id) {
  // T selects the column read: std::string reads text, any other type an integer. A missing row is
  // unavailable and not NOT_FOUND, because the callers ask about a contact whose header they have
  // already read.
  auto statement = prepare_bound(connection, sql, {contact_id});
  if (!statement) return std::unexpected(statement.error());
  auto row = step_contact_row(*statement);
  if (!row) return std::unexpected(row.error());
  if (!*row) return unavailable();
  T value{};
  detail::RowReader read(*statement);
  if constexpr (std::is_same_v<T, std::string>) {
    read.text(0, value);
  } else {
    read.integer(0, value);
  }
  if (read.failure()) return unavailable();
  return value;
}

}  // namespace

// Settles that the contact exists before anything else, then fills the parts one after another
// from separate statements. The first failing part ends the read with its error, so no partly
// filled detail is returned.
std::expected<ContactDetail, domain::ViewError> read_contact_detail(sqlite::Connection& connection,
                                                                    std::int64_t contact_id,
                                                                    const Sha256Digest& fingerprint,
                                                                    bool matching_current,
                                                                    std::int64_t preview_revision) {
  auto state = read_contact_effective_state(connection, contact_id);
  if (!state) {
    // Only a missing row means that the contact does not exist; every other failure is reported as
    // unavailable, so that a database problem does not look like a deleted contact.
    if (state.error().kind == DatabaseFailureKind::NoRow) return fail_with("NOT_FOUND");
    return unavailable();
  }
  ContactDetail detail;
  detail.contact_id = contact_id;
  detail.display_name = state->display_name;
  detail.origin = state->origin;
  detail.removed = state->removed;
  detail.head_event_id = state->head_event_id;
  // The caller's flag describes the matching as a whole and also governs the shared keys below.
  // Each phone's own currency is worked out separately from the fingerprint in read_detail_phones.
  detail.phones_current = matching_current;
  detail.revision = integer_text(preview_revision);
  auto provenance = read_provenance(connection, *state);
  if (!provenance) return std::unexpected(provenance.error());
  detail.provenance = std::move(*provenance);

  auto phones = read_detail_phones(connection, contact_id, fingerprint);
  if (!phones) return std::unexpected(phones.error());
  detail.phones = std::move(*phones);
  detail.phones_truncated = cut_to(detail.phones, kMaxDetailPhones);

  // For a removed contact or stale matching the query is skipped, so an empty list here does not
  // prove that the contact shares no keys; the removed and phones_current fields tell these cases
  // apart.
  if (matching_current && !detail.removed) {
    auto keys = read_shared_keys(connection, kDetailSharedKeysSql, contact_id);
    if (!keys) return std::unexpected(keys.error());
    detail.shared_keys = std::move(*keys);
    detail.shared_keys_truncated = cut_to(detail.shared_keys, kMaxDetailSharedKeys);
  }

  auto cards = prepare_bound(connection, kDetailOccurrencesSql, {contact_id, kOccurrenceReadLimit});
  if (!cards) return std::unexpected(cards.error());
  auto walked = for_each_row(*cards, [&](const sqlite::Statement& row) -> std::expected<void, domain::ViewError> {
    auto occurrence = read_card_occurrence(row);
    if (!occurrence) return std::unexpected(occurrence.error());
    std::string stored_name;
    detail::RowReader read(row);
    read.text(7, stored_name);
    if (read.failure()) return unavailable();
    // The effective name and the removed flag come from the state read at the start, so all
    // occurrences agree with the detail's own header. The name stored in the contact table is kept
    // beside them.
    occurrence->effective_contact_name = detail.display_name;
    occurrence->contact_removed = detail.removed;
    occurrence->contact_id = contact_id;
    occurrence->contact_name = std::move(stored_name);
    detail.occurrences.push_back(std::move(*occurrence));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  detail.occurrences_truncated = cut_to(detail.occurrences, kMaxDetailOccurrences);

  // A contact without an introducing card has no properties to count, and the field keeps its
  // initial value.
  if (state->introducing_card_id) {
    auto count = card_property_count(connection, *state->introducing_card_id);
    if (!count) return std::unexpected(count.error());
    detail.property_count = *count;
  }
  return detail;
}

// Takes neither a fingerprint nor a currency flag: phones, states and shared keys are given as
// stored, even for a removed contact. The statements and the caps otherwise mirror the detail, so
// a change to the shared columns must be made in both.
std::expected<ContactOverview, domain::ViewError> read_contact_overview(sqlite::Connection& connection,
                                                                        std::int64_t contact_id,
                                                                        std::int64_t preview_revision) {
  ContactOverview overview;
  overview.contact_id = contact_id;
  auto header = prepare_bound(connection, kOverviewHeaderSql, {contact_id});
  if (!header) return std::unexpected(header.error());
  auto found = step_contact_row(*header);
  if (!found) return std::unexpected(found.error());
  // The header comes from the effective state joined with its import, so no row means either an
  // unknown contact or one that no import introduced.
  if (!*found) return fail_with("NOT_FOUND");
  {
    detail::RowReader read(*header);
    read.text(0, overview.display_name);
    read.integer(1, overview.introduced_import_id);
    read.text(2, overview.introducing_file_name);
    read.integer(3, overview.introducing_card_id);
    if (read.failure()) return unavailable();
  }

  auto phones = prepare_bound(connection, kOverviewPhonesSql, {contact_id, kPhoneReadLimit});
  if (!phones) return std::unexpected(phones.error());
  auto walked = for_each_row(*phones, [&](const sqlite::Statement& row) -> std::expected<void, domain::ViewError> {
    OverviewPhone phone;
    detail::RowReader read(row);
    read.text(0, phone.raw);
    read.text(1, phone.parameters);
    read.text(2, phone.state);
    read.text(3, phone.reason);
    read.optional_text(4, phone.key);
    if (read.failure()) return unavailable();
    overview.phones.push_back(std::move(phone));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  overview.phones_truncated = cut_to(overview.phones, kMaxDetailPhones);

  // Read without a condition, where the detail leaves the keys out for removed contacts and stale
  // matching.
  auto keys = read_shared_keys(connection, kOverviewSharedKeysSql, contact_id);
  if (!keys) return std::unexpected(keys.error());
  overview.shared_keys = std::move(*keys);
  overview.shared_keys_truncated = cut_to(overview.shared_keys, kMaxDetailSharedKeys);

  auto cards = prepare_bound(connection, kOverviewOccurrencesSql, {contact_id, kOccurrenceReadLimit});
  if (!cards) return std::unexpected(cards.error());
  walked = for_each_row(*cards, [&](const sqlite::Statement& row) -> std::expected<void, domain::ViewError> {
    auto occurrence = read_card_occurrence(row);
    if (!occurrence) return std::unexpected(occurrence.error());
    // The name and the removed flag are read by statements of their own while the card statement
    // stands on its row, so the walk is not disturbed. For a contact without occurrences neither
    // query runs.
    auto name = read_contact_value<std::string>(connection, kContactNameSql, contact_id);
    if (!name) return std::unexpected(name.error());
    auto removed = read_contact_value<std::int64_t>(connection, kContactRemovedSql, contact_id);
    if (!removed) return std::unexpected(removed.error());
    occurrence->effective_contact_name = overview.display_name;
    occurrence->contact_removed = *removed != 0;
    occurrence->contact_id = contact_id;
    occurrence->contact_name = std::move(*name);
    overview.occurrences.push_back(std::move(*occurrence));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  overview.occurrences_truncated = cut_to(overview.occurrences, kMaxDetailOccurrences);

  auto count = card_property_count(connection, overview.introducing_card_id);
  if (!count) return std::unexpected(count.error());
  overview.property_count = *count;
  overview.revision = integer_text(preview_revision);
  return overview;
}

// Finds the card that introduced the contact and returns one page of that card's properties.
// Properties of the contact's other cards are not part of the page.
std::expected<ContactPropertiesPage, domain::ViewError> read_contact_properties_page(
    sqlite::Connection& connection, std::int64_t contact_id, const domain::PageDefinition& page,
    std::int64_t preview_revision) {
  ContactPropertiesPage result;
  result.revision = preview_revision;
  auto contact = prepare_bound(connection, kIntroducingCardSql, {contact_id});
  if (!contact) return std::unexpected(contact.error());
  auto found = step_contact_row(*contact);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail_with("NOT_FOUND");
  std::optional<std::int64_t> card_id;
  detail::RowReader read_card(*contact);
  read_card.optional_integer(0, card_id);
  if (read_card.failure()) return unavailable();
  // A contact that no card introduced exists but has no properties, so the answer is an empty page
  // with the revision and not NOT_FOUND.
  if (!card_id) return result;

  // This counts all the card's properties regardless of the window, so the count can exceed the
  // number of rows returned.
  auto count = run_count_query(connection, kCardPropertyCountSql, {*card_id});
  if (!count) return std::unexpected(count.error());
  // The order matters: the card id must be ?1 and the byte limit ?2, as the statement uses them.
  // page_window works on the same list and therefore runs after these two are in place and before
  // the statement is bound.
  SqlParams params{*card_id, kMaxPropertyValueBytes};
  auto window = page_window(params, page);
  if (!window) return std::unexpected(window.error());
  auto statement = prepare_bound(connection, std::string(kPropertiesSql) + *window, params);
  if (!statement) return std::unexpected(statement.error());
  auto walked = for_each_row(*statement, [&](const sqlite::Statement& row) -> std::expected<void, domain::ViewError> {
    CardPropertyRow property;
    detail::RowReader read(row);
    read.optional_text(6, property.decoded_value);
    read.optional_text(7, property.logical_line_raw);
    read.integer(0, property.ordinal);
    read.text(1, property.name_raw);
    read.text(2, property.recognized_name);
    read.text(3, property.parameters_raw);
    read.integer(4, property.value_bytes);
    if (read.failure() || property.value_bytes < 0) return unavailable();
    // Omission is recognised by NULL and not by emptiness: a short line with an empty value keeps
    // both texts and is not omitted. The row stays in the page either way, with its name,
    // parameters and byte length.
    property.omitted = !property.decoded_value || !property.logical_line_raw;
    result.rows.push_back(std::move(property));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  if (*count < 0) return unavailable();
  result.count = *count;
  return result;
}

}  // namespace tovren::committed
