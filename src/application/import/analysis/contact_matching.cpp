// The per-key contact matching evaluation, its MAT-20 row digests and the
// small parsers and classifiers it uses.
#include "application/import/analysis/contact_matching.h"

#include <limits>
#include <set>
#include <string>
#include <utility>

#include "application/import/analysis/contacts_classification.h"
#include "application/import/analysis/contacts_sql.h"
#include "application/import/analysis/key_ordered_rows.h"
#include "application/import/analysis/workspace_key_presence.h"
#include "domain/match_outcome.h"
#include "domain/match_row_digest.h"
#include "domain/phone_key.h"
#include "domain/phone_rules.h"
#include "infrastructure/committed/key_matching_state.h"

namespace tovren::analysis {
namespace {

using Sql = detail::SqlSteps<ContactsFailure, ContactsFailure::Storage>;
using domain::ConflictState;
using domain::MatchStatus;

// Counts distinct cards, so a card that holds the key in two properties counts once. It has to
// select the same cards as kNewCardsOfKeySql, because the count feeds the outcome while the list
// feeds the holder rows and the digests.
constexpr std::string_view kNewCardCountSql =
    "SELECT count(*) FROM (SELECT DISTINCT c.card_ordinal FROM card_phone_entries c INNER JOIN contact_cards cc ON "
    "cc.card_ordinal = c.card_ordinal WHERE c.normalized_key = ?1 AND c.state = 0 AND cc.classification = ?2);";
// The same filter as the count, but giving the card ordinals in ascending order, for the
// additional holders of step 11 and for the prospective contacts in the digests.
constexpr std::string_view kNewCardsOfKeySql =
    "SELECT DISTINCT c.card_ordinal FROM card_phone_entries c INNER JOIN contact_cards cc ON cc.card_ordinal = "
    "c.card_ordinal WHERE c.normalized_key = ?1 AND c.state = 0 AND cc.classification = ?2 ORDER BY c.card_ordinal "
    "ASC;";
// A contact with two valid restoration phones of the key is one holder, hence DISTINCT; the
// evaluation adds the size of this list to the arriving holders.
constexpr std::string_view kRestorationHoldersSql =
    "SELECT DISTINCT contact_id FROM restoration_phones WHERE state='Valid' AND normalized_key=?1 ORDER BY "
    "contact_id";
// The order matters. Without DISTINCT an id may repeat, and the evaluation drops repeats by
// comparing neighbours; step 11 also merges this list with the decision's holders, which works
// only if both ascend.
constexpr std::string_view kMatchKeyHoldersSql =
    "SELECT contact_id FROM phone_key_holder WHERE normalized_key = ?1 ORDER BY contact_id ASC;";
// The last six columns describe the decision and are bound to null when the key has none.
constexpr std::string_view kInsertPerKeySql =
    "INSERT OR IGNORE INTO matching_per_key (key, rule_version, matching_fingerprint, key_generation_id, "
    "decision_id, event_id, state, selected_contact_ref_kind, selected_contact_id, activated_at) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10);";
constexpr std::string_view kContactNameSql =
    "SELECT display_name, content_warning_hash FROM contact_effective WHERE contact_id = ?1;";
constexpr std::string_view kInsertCommittedHolderSql =
    "INSERT OR IGNORE INTO matching_per_key_holders (key, holder_kind, holder_id, display_name) VALUES (?1, 0, ?2, "
    "?3);";
// The query returns the contact's phones of every key and state. The evaluation filters them
// itself, so that it can check the entry kind of each row first.
constexpr std::string_view kContactPhonesSql =
    "SELECT entry_id,raw_value,entry_kind,normalized_key,state FROM contact_effective_phone WHERE contact_id=?1;";
// The entry kind is ?6 although it stands fourth in the column list. Arguments are bound by
// number: key, contact, entry id, raw value, key, kind.
constexpr std::string_view kInsertCommittedEntrySql =
    "INSERT OR IGNORE INTO matching_per_key_entries (key, holder_kind, holder_id, entry_kind, entry_id, "
    "property_ordinal, state, reason, raw_value, normalized_key) VALUES (?1, 0, ?2, ?6, ?3, 0, 0, 0, ?4, ?5);";
constexpr std::string_view kRestorationNameSql = "SELECT display_name FROM contact_effective_state WHERE contact_id=?1";
// A plain INSERT, unlike the one for committed holders: a clash with a uniqueness constraint is an
// error here and is not passed over.
constexpr std::string_view kInsertRestorationHolderSql =
    "INSERT INTO matching_per_key_holders(key,holder_kind,holder_id,display_name) VALUES (?1,0,?2,?3)";
// The CASE puts imported entries before the others, with the same numbers 0 and 2 that
// kEntryImported and kEntryApp store.
constexpr std::string_view kRestorationEntriesSql =
    "SELECT entry_kind,entry_id,raw_value FROM restoration_phones WHERE contact_id=?1 AND state='Valid' AND "
    "normalized_key=?2 ORDER BY CASE entry_kind WHEN 'Imported' THEN 0 ELSE 2 END,entry_id";
// The key is bound once and used twice, as the row's key and as its normalized key; the query
// feeding it selects only phones with that key.
constexpr std::string_view kInsertRestorationEntrySql =
    "INSERT INTO matching_per_key_entries(key,holder_kind,holder_id,entry_kind,entry_id,property_ordinal,state,"
    "reason,raw_value,normalized_key) VALUES (?1,0,?2,?3,?4,0,0,0,?5,?1)";
// The LEFT JOIN keeps an entry whose card row is missing, with a null second column. Step 10 looks
// for that null and fails; an inner join would drop the entry without a trace.
constexpr std::string_view kKeyCardEntriesSql =
    "SELECT c.card_ordinal, cc.card_ordinal, cc.display_name, c.property_ordinal, c.raw_value FROM "
    "card_phone_entries c LEFT JOIN contact_cards cc ON cc.card_ordinal = c.card_ordinal WHERE c.normalized_key = ?1 "
    "AND c.state = 0 ORDER BY c.card_ordinal ASC, c.property_ordinal ASC;";
constexpr std::string_view kInsertCardHolderSql =
    "INSERT OR IGNORE INTO matching_per_key_holders (key, holder_kind, holder_id, display_name) VALUES (?1, 1, ?2, "
    "?3);";
// A card entry has no id of its own, so ?2 serves as both holder id and entry id, and the property
// ordinal tells the entries of one card apart. Its entry kind is the literal 1.
constexpr std::string_view kInsertCardEntrySql =
    "INSERT OR IGNORE INTO matching_per_key_entries (key, holder_kind, holder_id, entry_kind, entry_id, "
    "property_ordinal, state, reason, raw_value, normalized_key) VALUES (?1, 1, ?2, 1, ?2, ?3, 0, 0, ?4, ?5);";
// Ascending like kMatchKeyHoldersSql, because the two are merged in step 11.
constexpr std::string_view kDecisionHoldersSql =
    "SELECT contact_id FROM resolution_holder WHERE decision_id = ?1 ORDER BY contact_id ASC;";
constexpr std::string_view kInsertAdditionalCommittedSql =
    "INSERT OR IGNORE INTO matching_per_key_additional_holders (key, holder_kind, holder_id) VALUES (?1, 0, ?2);";
constexpr std::string_view kDecisionHasHolderSql =
    "SELECT EXISTS(SELECT 1 FROM resolution_holder WHERE decision_id=?1 AND contact_id=?2)";
constexpr std::string_view kInsertAdditionalRestorationSql =
    "INSERT INTO matching_per_key_additional_holders(key,holder_kind,holder_id) VALUES (?1,0,?2)";
constexpr std::string_view kInsertAdditionalCardSql =
    "INSERT OR IGNORE INTO matching_per_key_additional_holders (key, holder_kind, holder_id) VALUES (?1, 1, ?2);";
// The phone evaluation is joined with LEFT JOIN, so a transaction without one still appears, with
// its last three columns null. The digests refuse such a row, but a row that needs no digests is
// still classified. read_mat20_row reads the columns by position, so the select list and that
// function change together.
constexpr std::string_view kMat20Sql =
    "SELECT m.transaction_id, m.status, m.conflict_state, m.matching_field, b.account_id, o.raw_c, o.raw_o, "
    "e.state, e.reason, e.normalized_key FROM active_match_result m JOIN active_business_transaction b ON "
    "b.transaction_id = m.transaction_id JOIN transaction_occurrence o ON o.occurrence_id = "
    "b.introducing_occurrence_id LEFT JOIN phone_evaluation e ON e.phone_id = m.phone_id WHERE m.normalized_key = "
    "?1 ORDER BY m.transaction_id ASC;";
// The two digest columns are null for a transaction recorded only because of its transition, with
// no arriving holder.
constexpr std::string_view kInsertMat20Sql =
    "INSERT OR IGNORE INTO matching_mat20_transactions (account_id, committed_transaction_id, before_status, "
    "before_conflict, after_status, after_conflict, key, before_rowgen_hash, after_rowgen_hash) VALUES (?1, ?2, ?3, "
    "?4, ?5, ?6, ?7, ?8, ?9);";
constexpr std::string_view kProspectiveSql = "SELECT contact_id FROM matching_prospective_contacts WHERE card_ordinal = ?1;";

// The classification value of a New card. kNewCardsByKeySql has it as the literal 0, so both must
// change together, or the evaluation with streams and the one without would count different cards.
constexpr std::int64_t kNewCard = 0;
// The entry kinds stored for contacts. The value 1 between them is taken by card entries, written
// as a literal in kInsertCardEntrySql.
constexpr std::int64_t kEntryImported = 0;
constexpr std::int64_t kEntryApp = 2;

// The test runs before the addition, so nothing wraps. With b = 3 the limit is max - 3, and a =
// max - 1 exceeds it: the result is max, where a plain sum would wrap round to 1.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Findings store signed counts. A plain cast would turn 2^63 into a negative number; here it
// becomes 2^63 - 1.
std::int64_t clamp_to_i64(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(value);
}

// The next id of a one-integer-column stream: none at the end.
ContactsResult<std::optional<std::int64_t>> next_contact_id(sqlite::Statement& rows) {
  ANALYSIS_TRY(row, Sql::next(rows));
  // The end of the rows is a success holding an empty optional, which keeps it apart from a failed
  // read.
  if (!row) return std::optional<std::int64_t>();
  ANALYSIS_TRY(id, Sql::integer(rows, 0));
  return std::optional<std::int64_t>(id);
}

// The ids of a one-integer-column query, in its order.
template <typename... Args>
ContactsResult<std::vector<std::int64_t>> read_ids(sqlite::Connection& c, std::string_view sql, const Args&... args) {
  ANALYSIS_TRY(rows, Sql::query(c, sql, args...));
  std::vector<std::int64_t> ids;
  // The loop ends at the first empty id. A failed step leaves through ANALYSIS_TRY, so a partly
  // read list is never returned as a result.
  while (true) {
    ANALYSIS_TRY(id, next_contact_id(rows));
    if (!id) return ids;
    ids.push_back(*id);
  }
}

// Reads the first column of the first row. The row is required: a missing id is a storage failure
// and does not yield an empty name.
ContactsResult<std::string> read_one_text(sqlite::Connection& c, std::string_view sql, std::int64_t id) {
  ANALYSIS_TRY(rows, Sql::query(c, sql, id));
  ANALYSIS_TRY(row, Sql::next(rows));
  if (!row) return Sql::storage();
  return Sql::text(rows, 0);
}

ContactsResult<std::string> read_contact_display_name(sqlite::Connection& workspace, std::int64_t contact_id) {
  return read_one_text(workspace, kContactNameSql, contact_id);
}
// Restoration candidates take their name from contact_effective_state, whereas committed holders
// take theirs from contact_effective.
ContactsResult<std::string> read_restoration_display_name(sqlite::Connection& workspace, std::int64_t contact_id) {
  return read_one_text(workspace, kRestorationNameSql, contact_id);
}

// Used for the restoration holders, which are looked up one at a time and are not part of the
// sorted merge of step 11.
ContactsResult<bool> decision_has_holder(sqlite::Connection& workspace, std::int64_t decision_id,
                                         std::int64_t contact_id) {
  ANALYSIS_TRY(exists, Sql::single_integer(workspace, kDecisionHasHolderSql, decision_id, contact_id));
  return exists != 0;
}

// The key's current resolution as the evaluation uses it.
struct KeyDecision {
  committed::KeyResolution resolution;
  // The parsed form of the resolution's state text. A KeyDecision is built only after the text has
  // parsed, so later steps need not check it again.
  domain::ResolutionState state = domain::ResolutionState::Active;
};

// One committed transaction of the key, as the MAT-20 query gives it.
struct Mat20Row {
  std::int64_t transaction_id = 0;
  std::string status;
  std::optional<std::string> conflict_state;
  std::optional<std::string> matching_field;
  std::int64_t account_id = 0;
  std::string raw_c;
  std::string raw_o;
  // The three phone columns are null together when the transaction has no phone evaluation, which
  // is why they are optional.
  std::optional<std::string> phone_state;
  std::optional<std::string> phone_reason;
  std::optional<std::string> phone_key;
};

// Every column is read into a local first, and the row is filled only after all of them succeeded.
// The column numbers follow the select list of kMat20Sql.
ContactsResult<Mat20Row> read_mat20_row(const sqlite::Statement& s) {
  Mat20Row row;
  ANALYSIS_TRY(id, Sql::integer(s, 0));
  ANALYSIS_TRY(status, Sql::text(s, 1));
  ANALYSIS_TRY(conflict, Sql::optional_text(s, 2));
  ANALYSIS_TRY(field, Sql::optional_text(s, 3));
  ANALYSIS_TRY(account, Sql::integer(s, 4));
  ANALYSIS_TRY(raw_c, Sql::text(s, 5));
  ANALYSIS_TRY(raw_o, Sql::text(s, 6));
  ANALYSIS_TRY(state, Sql::optional_text(s, 7));
  ANALYSIS_TRY(reason, Sql::optional_text(s, 8));
  ANALYSIS_TRY(key, Sql::optional_text(s, 9));
  row.transaction_id = id;
  row.status = std::move(status);
  row.conflict_state = std::move(conflict);
  row.matching_field = std::move(field);
  row.account_id = account;
  row.raw_c = std::move(raw_c);
  row.raw_o = std::move(raw_o);
  row.phone_state = std::move(state);
  row.phone_reason = std::move(reason);
  row.phone_key = std::move(key);
  return row;
}

// What one key's evaluation has found so far, for the digests.
struct KeyFacts {
  // A view, like the pointer to the restoration holders below: the facts own neither, and both
  // must outlive every digest computed from them.
  std::string_view key;
  std::uint64_t committed_holders = 0;  // Cw
  // The committed holders plus the arriving ones. With 1 committed holder, 2 New cards and 1
  // restoration holder it is 4.
  std::uint64_t holders_after = 0;      // Ca
  // Must be set before any digest is asked for, since read_key_holders dereferences it without a
  // test.
  const std::vector<std::int64_t>* restoration_holders = nullptr;  // R
  std::optional<domain::MatchRowResolution> resolution;
  Sha256Digest fingerprint{};  // F
};

// The key's holders as every transaction's digests use them: the same for
// each transaction of the key, so read at the first one that needs them.
struct KeyHolders {
  std::vector<std::int64_t> committed;  // phone_key_holder of the key, in its order
  // A set, because the ids come from three sources and the digest needs each contact once, in
  // ascending order.
  std::set<std::int64_t> after;         // committed, prospective and restoration holders
};

// Collects contact ids from both databases: the committed holders from the workspace, the New
// cards from scratch, and the restoration holders already read by the evaluation.
ContactsResult<KeyHolders> read_key_holders(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                            const KeyFacts& facts) {
  KeyHolders holders;
  ANALYSIS_TRY(committed_ids, read_ids(workspace, kMatchKeyHoldersSql, facts.key));
  holders.committed = std::move(committed_ids);
  holders.after.insert(holders.committed.begin(), holders.committed.end());
  ANALYSIS_TRY(new_cards, read_ids(scratch, kNewCardsOfKeySql, facts.key, kNewCard));
  // A card ordinal is not a contact id. Each New card is replaced by the contact id set aside for
  // it in matching_prospective_contacts, so those rows have to be written before a key is
  // evaluated.
  for (const std::int64_t card : new_cards) {
    ANALYSIS_TRY(prospective, Sql::single_integer(scratch, kProspectiveSql, card));
    holders.after.insert(prospective);
  }
  holders.after.insert(facts.restoration_holders->begin(), facts.restoration_holders->end());
  return holders;
}

// The before and after match row digests of one transaction of the key.
ContactsResult<std::pair<Sha256Digest, Sha256Digest>> mat20_row_digests(sqlite::Connection& scratch,
                                                                         sqlite::Connection& workspace,
                                                                         const KeyFacts& facts,
                                                                         std::optional<KeyHolders>& holders,
                                                                         const Mat20Row& txn) {
  // 1.
  if (!txn.matching_field || *txn.matching_field != "O") return Sql::storage();
  // Null here means that the LEFT JOIN found no phone evaluation. A digest cannot describe such a
  // transaction, so the key fails as a storage error.
  if (!txn.phone_state || !txn.phone_reason || !txn.phone_key) return Sql::storage();
  const auto state = domain::parse_phone_state(*txn.phone_state);
  const auto reason = domain::parse_phone_reason(*txn.phone_reason);
  // State and reason are stored separately, so they are checked against each other: the state that
  // the reason implies must be the stored one.
  if (!state || !reason || domain::phone_reason_state(*reason) != *state) return Sql::storage();
  // The match result was selected by the key; the phone evaluation it points to must carry the
  // same key, or the digest would mix two keys.
  if (*txn.phone_key != facts.key) return Sql::storage();
  // 2.
  domain::MatchRow row;
  // One row serves both digests. Its type text, matching field, phone, resolution and fingerprint
  // are the same before and after; only the holder count and the holder ids differ.
  row.type_text = txn.raw_c;
  row.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, txn.raw_o};
  row.phone = domain::MatchRowPhone{static_cast<std::uint8_t>(*state), static_cast<std::uint8_t>(*reason),
                                    std::string(facts.key)};
  row.resolution = facts.resolution;
  row.matching_fingerprint = facts.fingerprint;
  // Read at the first transaction that gets this far and kept in the caller's optional, so a key
  // with 500 transactions reads its holders once.
  if (!holders) {
    ANALYSIS_TRY(read, read_key_holders(scratch, workspace, facts));
    holders = std::move(read);
  }
  // 3.
  domain::MatchRowDigest committed_digest(row, facts.committed_holders);
  // The digest was opened with the committed count and now receives the ids one by one, in the
  // ascending order of the query.
  for (const std::int64_t id : holders->committed) committed_digest.add_holder(id);
  auto before = committed_digest.finish();
  if (!before) return Sql::storage();
  // 4, 5.
  auto after = domain::match_set_row_digest(row, facts.holders_after, holders->after);
  // A refused digest, before or after, fails the whole key; no row is written with only one of the
  // two.
  if (!after) return Sql::storage();
  return std::pair<Sha256Digest, Sha256Digest>(*before, *after);
}

// The statements of KeyWalkReads: the rows of kNewCardCountSql (New cards),
// kRestorationHoldersSql and kKeyCardEntriesSql for every key, the key first.
constexpr std::string_view kNewCardsByKeySql =
    "SELECT c.normalized_key, c.card_ordinal FROM card_phone_entries c INNER JOIN contact_cards cc ON "
    "cc.card_ordinal = c.card_ordinal WHERE c.normalized_key IS NOT NULL AND c.state = 0 AND cc.classification = 0 "
    "ORDER BY c.normalized_key ASC, c.card_ordinal ASC;";
// Neither this statement nor the one for New cards uses DISTINCT. A holder with the key in two
// entries gives two rows, which distinct_ids_of reduces to one.
constexpr std::string_view kRestorationHoldersByKeySql =
    "SELECT normalized_key, contact_id FROM restoration_phones WHERE state='Valid' AND normalized_key IS NOT NULL "
    "ORDER BY normalized_key ASC, contact_id ASC;";
// The key comes first, so every other column sits one place further right than in
// kKeyCardEntriesSql. Step 10 makes up for that with its column offset.
constexpr std::string_view kCardEntriesByKeySql =
    "SELECT c.normalized_key, c.card_ordinal, cc.card_ordinal, cc.display_name, c.property_ordinal, c.raw_value FROM "
    "card_phone_entries c LEFT JOIN contact_cards cc ON cc.card_ordinal = c.card_ordinal WHERE c.normalized_key IS "
    "NOT NULL AND c.state = 0 ORDER BY c.normalized_key ASC, c.card_ordinal ASC, c.property_ordinal ASC;";

using KeyRows = KeyOrderedRows<ContactsFailure, ContactsFailure::Storage>;

// The distinct ids of the second column of the rows of `key`.
ContactsResult<std::vector<std::int64_t>> distinct_ids_of(KeyRows& rows, std::string_view key) {
  std::vector<std::int64_t> ids;
  // The last argument asks for distinct ids. The size of the result is used as a holder count, so
  // a repeated id would inflate it.
  ANALYSIS_CHECK(rows.ids_of(key, ids, true));
  return ids;
}

}  // namespace

// State shared by the evaluations of successive keys. Three statements over scratch deliver rows
// sorted by key, and four presence checks tell whether a workspace table has rows of a key at all,
// which spares a query for each table that has none.
struct KeyWalkReads::Streams {
  KeyRows new_cards;
  KeyRows restoration_holders;
  KeyRows card_entries;
  WorkspaceKeyPresence holders{kNextHolderKeySql};
  WorkspaceKeyPresence resolutions{kNextResolutionKeySql};
  WorkspaceKeyPresence generations{kNextGenerationKeySql};
  WorkspaceKeyPresence match_results{kNextMatchKeySql};
};

// The constructor, the moves and the destructor are defined in this file because Streams is
// complete only here, and a unique_ptr needs the complete type to destroy it.
KeyWalkReads::KeyWalkReads(std::unique_ptr<Streams> streams) : streams_(std::move(streams)) {}
KeyWalkReads::KeyWalkReads(KeyWalkReads&&) noexcept = default;
KeyWalkReads& KeyWalkReads::operator=(KeyWalkReads&&) noexcept = default;
KeyWalkReads::~KeyWalkReads() = default;

// Opens the three scratch statements before building the object, so a failure leaves no half-open
// reader. The presence checks take no connection here; they receive the workspace with each
// question.
ContactsResult<KeyWalkReads> KeyWalkReads::open(sqlite::Connection& scratch) {
  ANALYSIS_TRY(new_cards, KeyRows::open(scratch, kNewCardsByKeySql));
  ANALYSIS_TRY(restoration_holders, KeyRows::open(scratch, kRestorationHoldersByKeySql));
  ANALYSIS_TRY(card_entries, KeyRows::open(scratch, kCardEntriesByKeySql));
  // Only the three row streams are given; the four presence members keep their default
  // initializers, each with its own statement text.
  return KeyWalkReads(std::make_unique<Streams>(
      Streams{std::move(new_cards), std::move(restoration_holders), std::move(card_entries)}));
}

std::optional<MatchStatus> match_status_from_text(std::string_view text) {
  return domain::match_status_from_name(text);
}

// An absent text and the text None mean the same. Other texts go through the domain names, and the
// evaluation skips a row for which no state comes back.
std::optional<ConflictState> conflict_state_from_text(std::optional<std::string_view> text) {
  if (!text || *text == "None") return ConflictState::None;
  return domain::conflict_state_from_name(*text);
}

// Status and conflict state are tested as pairs, so an inconsistent pair such as Matched with
// Unresolved belongs to no class. Matched to Matched gives none either, nor does a conflict that
// was already unresolved before.
std::optional<TransitionClass> classify_transition(MatchStatus before_status, ConflictState before_conflict,
                                                   MatchStatus after_status, ConflictState after_conflict,
                                                   bool extra_holders) {
  const bool before_unmatched = before_status == MatchStatus::Unmatched && before_conflict == ConflictState::None;
  const bool before_matched = before_status == MatchStatus::Matched && before_conflict == ConflictState::None;
  const bool before_resolved = before_status == MatchStatus::Conflict && before_conflict == ConflictState::Resolved;
  const bool after_matched = after_status == MatchStatus::Matched && after_conflict == ConflictState::None;
  const bool after_unresolved = after_status == MatchStatus::Conflict && after_conflict == ConflictState::Unresolved;
  const bool after_resolved = after_status == MatchStatus::Conflict && after_conflict == ConflictState::Resolved;
  if (before_unmatched && after_matched) return TransitionClass::UnmatchedToMatched;
  if (before_unmatched && after_unresolved) return TransitionClass::UnmatchedToConflict;
  if (before_matched && after_unresolved) return TransitionClass::MatchedToConflict;
  if (before_matched && after_resolved) return TransitionClass::MatchedToResolved;
  // Nothing visible changes between resolved and resolved, so this class also needs holders beyond
  // the decision; without them the transaction has no transition.
  if (before_resolved && after_resolved && extra_holders) return TransitionClass::ResolvedAdditional;
  return std::nullopt;
}

void count_transition(TransitionCounters& counters, TransitionClass transition) {
  // The enum value is the index, so the counters need one slot for each TransitionClass value.
  std::uint64_t& counter = counters[static_cast<std::size_t>(transition)];
  counter = saturating_add(counter, 1);
}

ContactsResult<std::vector<std::int64_t>> read_restoration_key_holders(sqlite::Connection& scratch,
                                                                       std::string_view key) {
  return read_ids(scratch, kRestorationHoldersSql, key);
}

// Evaluates one key and writes its rows and findings into scratch; the workspace is only read.
// With reads the data comes from the shared streams and absent tables are skipped; with a null
// pointer every query is run for this key alone. Rows already inserted are not removed here when a
// later step fails or is cancelled.
ContactsResult<void> evaluate_contact_key(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                          std::string_view key, std::string_view rule_version,
                                          const Sha256Digest& fingerprint, const std::function<bool()>& cancelled,
                                          AccountTransitions& transitions, KeyWalkReads* reads) {
  // 1.
  if (!domain::parse_phone_key(key)) return Sql::storage();
  // 2, 3.
  std::int64_t new_count = 0;
  std::vector<std::int64_t> restoration_holders;
  // Both branches must give the same two results, the number of New cards and the distinct
  // restoration holders, since everything below uses them without knowing the source.
  if (reads) {
    ANALYSIS_TRY(cards, distinct_ids_of(reads->streams().new_cards, key));
    new_count = static_cast<std::int64_t>(cards.size());
    ANALYSIS_TRY(holders, distinct_ids_of(reads->streams().restoration_holders, key));
    restoration_holders = std::move(holders);
  } else {
    ANALYSIS_TRY(count, Sql::single_integer(scratch, kNewCardCountSql, key, kNewCard));
    new_count = count;
    ANALYSIS_TRY(holders, read_restoration_key_holders(scratch, key));
    restoration_holders = std::move(holders);
  }
  // The holders that the import would add to the key. A negative count is taken as zero before the
  // cast, which would otherwise make it huge.
  const std::uint64_t arriving =
      saturating_add(new_count > 0 ? static_cast<std::uint64_t>(new_count) : 0, restoration_holders.size());
  // Whether each workspace table has rows of the key: a table without any
  // is not read for it.
  const auto holds = [&](WorkspaceKeyPresence KeyWalkReads::Streams::* table) -> ContactsResult<bool> {
    // Without streams nothing is known in advance, so the answer is yes and the table is queried.
    if (!reads) return true;
    // The pointer to member selects which of the four presence checks to ask. An empty answer is a
    // failed read, which is not the same as a table without the key.
    const std::optional<bool> has = ((reads->streams()).*table).has(workspace, key);
    if (!has) return Sql::storage();
    return *has;
  };
  // 4. The committed holders, read once for the count and for step 8.
  std::uint64_t committed_count = 0;
  std::vector<std::int64_t> committed_holders;
  ANALYSIS_TRY(any_holder, holds(&KeyWalkReads::Streams::holders));
  // When the table has no row of the key, the list stays empty and the count stays zero, just as
  // an empty query would leave them.
  if (any_holder) {
    ANALYSIS_TRY(ids, read_ids(workspace, kMatchKeyHoldersSql, key));
    committed_holders = std::move(ids);
  }
  {
    // Counts distinct ids by comparing neighbours, which the ascending order allows: 4, 4, 9 gives
    // 2.
    std::optional<std::int64_t> previous;
    for (const std::int64_t id : committed_holders) {
      if (!previous || id != *previous) committed_count = saturating_add(committed_count, 1);
      previous = id;
    }
  }
  // 5.
  ANALYSIS_TRY(any_resolution, holds(&KeyWalkReads::Streams::resolutions));
  // The default-constructed result is a success holding an empty optional, so a skipped read looks
  // like a key without a resolution and passes the failure check below.
  auto current = any_resolution ? committed::read_key_resolution(workspace, key)
                                : committed::DatabaseResult<std::optional<committed::KeyResolution>>();
  if (!current) return Sql::storage();
  std::optional<KeyDecision> decision;
  if (*current) {
    const auto state = domain::parse_resolution_state((*current)->state);
    // A resolution whose state text is unknown fails the key. Treating it as absent would change
    // the outcome.
    if (!state) return Sql::storage();
    // The resolution is moved out of the result here, so current must not be read after this line.
    decision = KeyDecision{std::move(**current), *state};
  }
  ANALYSIS_TRY(any_generation, holds(&KeyWalkReads::Streams::generations));
  auto generation = any_generation ? committed::read_key_generation(workspace, key)
                                   : committed::DatabaseResult<std::optional<committed::KeyGeneration>>();
  if (!generation) return Sql::storage();
  // 6.
  const std::uint64_t after_count = saturating_add(committed_count, arriving);
  std::optional<domain::ResolutionSummary> summary;
  if (decision) summary = domain::ResolutionSummary{decision->resolution.selected_contact_id, decision->state};
  // The outcome depends on the key, the count and the decision, not on a transaction. It is
  // computed once and serves as the after side of every transaction of the key.
  const domain::MatchOutcome after = domain::decide_match_outcome(
      static_cast<std::uint8_t>(domain::MatchInputVariant::Key), 0, after_count, std::nullopt, summary);
  // Only the status is compared, so a resolved conflict counts as one too.
  const bool is_conflict = after.status == MatchStatus::Conflict;
  // 7.
  const std::string generation_rule_version =
      *generation ? (*generation)->rule_version : std::string(rule_version);
  // A key with a generation keeps that generation's rule version and fingerprint; the caller's
  // values apply only to a key without one. The digests of step 12 use the same choice.
  const Sha256Digest key_fingerprint = *generation ? (*generation)->matching_fingerprint : fingerprint;
  const std::optional<std::int64_t> generation_id =
      *generation ? std::optional<std::int64_t>((*generation)->generation_id) : std::nullopt;
  if (decision) {
    const committed::KeyResolution& r = decision->resolution;
    ANALYSIS_CHECK(Sql::execute(scratch, kInsertPerKeySql, key, generation_rule_version, key_fingerprint,
                                generation_id, r.decision_id, r.event_id, static_cast<std::int64_t>(decision->state),
                                std::int64_t{0}, r.selected_contact_id, r.activated_at));
  } else {
    ANALYSIS_CHECK(Sql::execute(scratch, kInsertPerKeySql, key, generation_rule_version, key_fingerprint,
                                generation_id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  }
  // 8. The committed holders with their entries of the key.
  {
    std::optional<std::int64_t> previous;
    for (const std::int64_t contact : committed_holders) {
      // Skips repeats as the count above does, so the number of holders written agrees with
      // committed_count.
      if (previous && contact == *previous) continue;
      previous = contact;
      ANALYSIS_TRY(name, read_contact_display_name(workspace, contact));
      ANALYSIS_CHECK(Sql::execute(scratch, kInsertCommittedHolderSql, key, contact, name));
      ANALYSIS_TRY(phones, Sql::query(workspace, kContactPhonesSql, contact));
      while (true) {
        ANALYSIS_TRY(row, Sql::next(phones));
        if (!row) break;
        ANALYSIS_TRY(entry_id, Sql::integer(phones, 0));
        ANALYSIS_TRY(raw_value, Sql::text(phones, 1));
        ANALYSIS_TRY(entry_kind, Sql::text(phones, 2));
        ANALYSIS_TRY(phone_key, Sql::optional_text(phones, 3));
        ANALYSIS_TRY(state, Sql::optional_text(phones, 4));
        // The kind is parsed before the filter, so an unreadable kind fails the key even on an
        // entry of another key.
        auto ref = committed::parse_phone_entry_kind(entry_kind, entry_id);
        if (!ref) return Sql::storage();
        // The contact's other phones are left out: only an entry that is valid and has exactly
        // this key is evidence for it.
        if (!state || *state != "Valid" || !phone_key || *phone_key != key) continue;
        const std::int64_t kind = ref->kind == committed::PhoneRef::Kind::Imported ? kEntryImported : kEntryApp;
        ANALYSIS_CHECK(
            Sql::execute(scratch, kInsertCommittedEntrySql, key, contact, entry_id, raw_value, key, kind));
      }
    }
  }
  // 9. The restoration candidates holding the key.
  for (const std::int64_t contact : restoration_holders) {
    // Polled before each restoration holder, ahead of its reads and inserts. The callback may be
    // empty, which means that the work cannot be cancelled.
    if (cancelled && cancelled()) return std::unexpected(ContactsFailure::Cancelled);
    ANALYSIS_TRY(name, read_restoration_display_name(workspace, contact));
    ANALYSIS_CHECK(Sql::execute(scratch, kInsertRestorationHolderSql, key, contact, name));
    ANALYSIS_TRY(entries, Sql::query(scratch, kRestorationEntriesSql, contact, key));
    while (true) {
      ANALYSIS_TRY(row, Sql::next(entries));
      if (!row) break;
      ANALYSIS_TRY(entry_kind, Sql::text(entries, 0));
      ANALYSIS_TRY(entry_id, Sql::integer(entries, 1));
      ANALYSIS_TRY(raw_value, Sql::text(entries, 2));
      // Any kind other than Imported is stored as the second contact kind, in line with the ELSE
      // branch of the query's ordering.
      const std::int64_t kind = entry_kind == "Imported" ? kEntryImported : kEntryApp;
      ANALYSIS_CHECK(Sql::execute(scratch, kInsertRestorationEntrySql, key, contact, kind, entry_id, raw_value));
    }
  }
  // 10. The staged cards of every classification holding the key, each with
  // its name and then its entries of the key, read in one pass.
  {
    // The rows come from the key's own statement or from the stream of every
    // key, whose columns start with the key.
    std::optional<sqlite::Statement> own;
    // A null stream means that the key's own statement supplies the rows; the rest of the step
    // tests this pointer to tell the two apart.
    KeyRows* stream = reads ? &reads->streams().card_entries : nullptr;
    if (!stream) {
      ANALYSIS_TRY(entries, Sql::query(scratch, kKeyCardEntriesSql, key));
      own.emplace(std::move(entries));
    }
    // Column offset: the card ordinal is column 0 of the key's own statement but column 1 of the
    // stream, where the key comes first.
    const int first = stream ? 1 : 0;
    // The two sources advance differently. The own statement steps on each call, while the stream
    // only tells whether its current row belongs to the key and moves on with take below.
    const auto next_entry = [&]() -> ContactsResult<bool> {
      if (stream) {
        ANALYSIS_TRY(here, stream->at(key));
        return here;
      }
      return Sql::next(*own);
    };
    std::optional<std::int64_t> card;
    while (true) {
      ANALYSIS_TRY(row, next_entry());
      if (!row) break;
      const sqlite::Statement& entries = stream ? stream->row() : *own;
      ANALYSIS_TRY(ordinal, Sql::integer(entries, first + 0));
      // The rows are sorted by card, so a changed ordinal starts a new card. The optional is empty
      // at first and equals no ordinal, so the first row always writes its holder. A card with
      // three entries gets one holder row and three entry rows.
      if (ordinal != card) {
        // A card without its row has no name: a failed read.
        if (entries.column_type(first + 1) == sqlite::ColumnType::Null) return Sql::storage();
        ANALYSIS_TRY(name, Sql::text(entries, first + 2));
        ANALYSIS_CHECK(Sql::execute(scratch, kInsertCardHolderSql, key, ordinal, name));
        card = ordinal;
      }
      ANALYSIS_TRY(property, Sql::integer(entries, first + 3));
      ANALYSIS_TRY(raw_value, Sql::text(entries, first + 4));
      // Must follow the last column read, because entries refers to the stream's current row.
      // Without it the next pass would meet the same row again.
      if (stream) stream->take();
      ANALYSIS_CHECK(Sql::execute(scratch, kInsertCardEntrySql, key, ordinal, property, raw_value, key));
    }
  }
  // 11. The holders beyond an active decision.
  std::uint64_t additional = 0;
  // A decision in any other state does not count here: additional then stays zero and no
  // additional holder is written.
  const bool active = decision && decision->state == domain::ResolutionState::Active;
  if (active) {
    const std::int64_t decision_id = decision->resolution.decision_id;
    {
      ANALYSIS_TRY(committed_rows, Sql::query(workspace, kMatchKeyHoldersSql, key));
      ANALYSIS_TRY(decision_rows, Sql::query(workspace, kDecisionHoldersSql, decision_id));
      ANALYSIS_TRY(c, next_contact_id(committed_rows));
      ANALYSIS_TRY(d, next_contact_id(decision_rows));
      // Merges the two ascending lists to find committed holders that the decision does not know.
      // With committed 3, 5, 5, 8 and decision 3, 4, 8: 3 matches, 4 is passed over, 5 is written
      // once, 8 matches, and additional ends at 1.
      while (c) {
        if (d && *d == *c) {
          ANALYSIS_TRY(c_next, next_contact_id(committed_rows));
          ANALYSIS_TRY(d_next, next_contact_id(decision_rows));
          c = c_next;
          d = d_next;
        } else if (d && *d < *c) {
          ANALYSIS_TRY(d_next, next_contact_id(decision_rows));
          d = d_next;
        } else {
          // Copied before the stream advances, because the loop below replaces c while it skips
          // further rows of the same contact.
          const std::int64_t holder = *c;
          ANALYSIS_CHECK(Sql::execute(scratch, kInsertAdditionalCommittedSql, key, holder));
          additional = saturating_add(additional, 1);
          while (c && *c == holder) {
            ANALYSIS_TRY(c_next, next_contact_id(committed_rows));
            c = c_next;
          }
        }
      }
    }
    for (const std::int64_t contact : restoration_holders) {
      ANALYSIS_TRY(known, decision_has_holder(workspace, decision_id, contact));
      // A restoration candidate already named by the decision is not additional to it.
      if (known) continue;
      ANALYSIS_CHECK(Sql::execute(scratch, kInsertAdditionalRestorationSql, key, contact));
      additional = saturating_add(additional, 1);
    }
    // New cards are not looked up in the decision, which lists contact ids while these rows hold
    // card ordinals.
    if (arriving > 0) {
      ANALYSIS_TRY(new_cards, Sql::query(scratch, kNewCardsOfKeySql, key, kNewCard));
      while (true) {
        ANALYSIS_TRY(card, next_contact_id(new_cards));
        if (!card) break;
        ANALYSIS_CHECK(Sql::execute(scratch, kInsertAdditionalCardSql, key, *card));
      }
    }
  }
  // Any arriving holder is enough, even when the merge found none. This is what lets a resolved
  // transaction be classified as ResolvedAdditional.
  const bool extra_holders = additional > 0 || arriving > 0;
  // 12. The MAT-20 evidence of the committed transactions of the key.
  KeyFacts facts;
  facts.key = key;
  facts.committed_holders = committed_count;
  facts.holders_after = after_count;
  // Points to the local list, which stays unchanged and alive for the rest of the function.
  facts.restoration_holders = &restoration_holders;
  // The digests get the resolution in whatever state it has, not only an active one.
  if (decision) {
    facts.resolution = domain::MatchRowResolution{static_cast<std::uint64_t>(decision->resolution.decision_id),
                                                  static_cast<std::uint8_t>(decision->state)};
  }
  facts.fingerprint = key_fingerprint;
  ANALYSIS_TRY(any_match, holds(&KeyWalkReads::Streams::match_results));
  if (any_match) {
    // Lives outside the loop so that the transactions share one read. It stays empty if no
    // transaction needs a digest.
    std::optional<KeyHolders> holders;
    ANALYSIS_TRY(txns, Sql::query(workspace, kMat20Sql, key));
    while (true) {
      ANALYSIS_TRY(row, Sql::next(txns));
      if (!row) break;
      ANALYSIS_TRY(txn, read_mat20_row(txns));
      const auto before_status = match_status_from_text(txn.status);
      const auto before_conflict = conflict_state_from_text(
          txn.conflict_state ? std::optional<std::string_view>(*txn.conflict_state) : std::nullopt);
      // A stored status or conflict state that is not recognised leaves the transaction out: no
      // row is written and nothing is counted.
      if (!before_status || !before_conflict) continue;
      const auto transition =
          classify_transition(*before_status, *before_conflict, after.status, after.conflict, extra_holders);
      // With nothing arriving, a transaction is recorded only for a transition. With an arriving
      // holder each one is recorded, because its holder set changes even if the status does not.
      if (arriving == 0 && !transition) continue;
      std::optional<Sha256Digest> before_digest;
      std::optional<Sha256Digest> after_digest;
      // The digests compare the holder sets before and after, so they are computed only when the
      // import adds a holder; otherwise both stay null.
      if (arriving > 0) {
        ANALYSIS_TRY(digests, mat20_row_digests(scratch, workspace, facts, holders, txn));
        before_digest = digests.first;
        after_digest = digests.second;
      }
      ANALYSIS_CHECK(Sql::execute(scratch, kInsertMat20Sql, txn.account_id, txn.transaction_id,
                                  static_cast<std::int64_t>(*before_status),
                                  static_cast<std::int64_t>(*before_conflict), static_cast<std::int64_t>(after.status),
                                  static_cast<std::int64_t>(after.conflict), key, before_digest, after_digest));
      // The first transition of an account creates its zeroed counters; later ones find the
      // existing entry. The map belongs to the caller, so the counts add up over the keys
      // evaluated with it.
      if (transition) {
        auto [entry, inserted] = transitions.try_emplace(txn.account_id, TransitionCounters{});
        count_transition(entry->second, *transition);
      }
    }
  }
  // 13.
  if (is_conflict) {
    // One finding for the key, however many transactions it has. Its count is that of the holders
    // after the import, clamped because the field is signed.
    ANALYSIS_CHECK(insert_contact_finding(scratch, ContactFinding{domain::FindingCode::MatchingConflict,
                                                                  domain::FindingSeverity::Info, kFindingAtFile,
                                                                  std::nullopt, std::nullopt,
                                                                  clamp_to_i64(after_count)}));
  }
  // Both conditions are needed: without an active decision there is nothing for a holder to be
  // additional to.
  if (active && extra_holders) {
    ANALYSIS_CHECK(insert_contact_finding(scratch, ContactFinding{domain::FindingCode::AdditionalKeyHolders,
                                                                  domain::FindingSeverity::Info, kFindingAtFile,
                                                                  std::nullopt, std::nullopt,
                                                                  clamp_to_i64(saturating_add(additional, arriving))}));
  }
  // 14.
  return {};
}

}  // namespace tovren::analysis
