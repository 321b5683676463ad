// Key generations, holders and the re-evaluation of a contact import.
#include "application/import/commit/contact_key_changes.h"

#include <algorithm>
#include <limits>

#include "application/import/analysis/contact_matching.h"
#include "application/import/analysis/workspace_key_presence.h"
#include "application/import/commit/contact_batch_insert.h"
#include "application/import/commit/contact_cards.h"
#include "domain/committed_vocabulary.h"
#include "domain/holder_set_fingerprint.h"
#include "domain/match_outcome.h"
#include "domain/match_row_digest.h"
#include "domain/phone_key.h"
#include "domain/phone_rules.h"
#include "infrastructure/committed/holder_set_digest.h"
#include "infrastructure/committed/key_matching_state.h"
#include "infrastructure/committed/match_key_row_digest.h"

namespace tovren::import_commit {
namespace {

using contact_sql::fail;
using contact_sql::Sql;

// The ascending key order is load-bearing: write_key_generations walks this read side by side with
// three other scratch reads that are sorted by the same key. Columns are read by position, 0 to 9,
// so a change to the list has to be matched in step 2 there.
constexpr std::string_view kKeyChangePerKeySql =
    "SELECT key, rule_version, matching_fingerprint, key_generation_id, decision_id, event_id, state, "
    "selected_contact_ref_kind, selected_contact_id, activated_at FROM matching_per_key ORDER BY key ASC;";
// Serves the count for a single key. DISTINCT makes a card with two entries for the key come out
// once, and the classification filter keeps the cards that become new contacts.
constexpr std::string_view kNewCardHoldersSql =
    "SELECT DISTINCT c.card_ordinal FROM card_phone_entries c INNER JOIN contact_cards cc ON "
    "cc.card_ordinal=c.card_ordinal WHERE c.normalized_key=?1 AND c.state=0 AND cc.classification=0 ORDER BY "
    "c.card_ordinal ASC;";
constexpr std::string_view kCommittedHoldersSql =
    "SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id";
// Stepped by the row digest itself instead of being collected first; the ascending contact order
// is part of what it is fed.
constexpr std::string_view kHolderRowsSql =
    "SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id;";
// Unlike kNewCardHoldersSql this has no classification filter: whichever card was given a
// prospective contact counts. It feeds the holder set of the fingerprint, not the holder count.
constexpr std::string_view kNewContactHoldersSql =
    "SELECT DISTINCT p.contact_id FROM matching_prospective_contacts p JOIN card_phone_entries e USING(card_ordinal) "
    "WHERE e.state=0 AND e.normalized_key=?1 ORDER BY p.contact_id";
constexpr std::string_view kHolderRefsSql = committed::kValidHolderRefsSql;
constexpr std::string_view kCurrentGenerationSql =
    "SELECT generation_id FROM phone_key_current WHERE normalized_key=?1;";
// Matching on the key as well as the id means that a pointer to another key's generation finds no
// row, which write_key_generations answers with Storage.
constexpr std::string_view kHolderCountSql =
    "SELECT holder_count, resolution_event_id FROM phone_key_generation WHERE generation_id=?1 AND normalized_key=?2;";
constexpr std::string_view kResolutionEventSql =
    "SELECT resolution_event_id FROM phone_key_generation WHERE generation_id=?1 AND normalized_key=?2;";
constexpr std::string_view kHolderInsertHead = "INSERT INTO phone_key_holder (normalized_key, contact_id) VALUES ";
constexpr std::string_view kCurrentInsertHead = "INSERT INTO phone_key_current (normalized_key, generation_id) VALUES ";
constexpr std::string_view kPairRow = "(?, ?)";
constexpr std::string_view kKeyChangeInsertHead =
    "INSERT INTO reevaluation_key_change (reevaluation_id, normalized_key, from_generation_id, to_generation_id) "
    "VALUES ";
constexpr std::string_view kKeyChangeRow = "(?, ?, ?, ?)";
constexpr std::string_view kCurrentUpdateSql =
    "UPDATE phone_key_current SET generation_id=?1 WHERE normalized_key=?2;";
constexpr std::string_view kReevaluationCountInsertSql =
    "INSERT INTO reevaluation_count (reevaluation_id, account_id, side, status, conflict_state, record_count) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6);";
// The account order lets record_contact_import_reevaluation total one account at a time and write
// its counts when the account changes; unsorted rows would write counts for the same account more
// than once. The digests are columns 7 and 8, after the key in column 6.
constexpr std::string_view kKeyChangeMat20Sql =
    "SELECT account_id, committed_transaction_id, before_status, before_conflict, after_status, after_conflict, key, "
    "before_rowgen_hash, after_rowgen_hash FROM matching_mat20_transactions ORDER BY account_id ASC, "
    "committed_transaction_id ASC;";

// The generation insert, with the holder-set encoding as a literal (a first
// generation has no resolution event).
constexpr std::string_view kGenerationInsertHead =
    "INSERT INTO phone_key_generation (generation_id, normalized_key, matching_fingerprint, holder_set_fingerprint, "
    "holder_count, resolution_event_id, rule_version, created_at, holder_encoding) VALUES ";
// Eight placeholders for the eight bound values, plus the label as a ninth, literal value. The 8
// handed to BatchedInsert in write_key_generations has to follow the number of placeholders here.
std::string generation_row() { return "(?, ?, ?, ?, ?, ?, ?, ?, '" + std::string(domain::kHolderSetLabel) + "')"; }

// The rows of the generation writer, held and written many to a statement.
// A holder needs its key's current pointer (checked at once), so the
// generations, the pointers and the holders are flushed in this order.
struct GenerationInserts {
  BatchedInsert generation;
  BatchedInsert current;
  BatchedInsert holder;

  ContactResult<> flush_all() {
    CONTACT_CHECK(generation.flush());
    CONTACT_CHECK(current.flush());
    return holder.flush();
  }
  // `insert` is one of the three members. When it is full all three are flushed, not just that
  // one: a full holder batch written alone could reach the table before the pointers its keys
  // need, which are still held in `current`.
  template <typename... Args>
  ContactResult<> add(BatchedInsert& insert, const Args&... args) {
    if (insert.full()) CONTACT_CHECK(flush_all());
    return insert.add(args...);
  }
};

// Compares against max - b instead of adding first, so the test itself cannot wrap: with a at the
// maximum and b = 1, a > max - 1 holds and the maximum is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
// `b` must not be negative, since max - b would then overflow. The callers pass a clamped holder
// count or 1.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

// Returns the first column of the rows in the statement's order, duplicates included, so ordering
// and uniqueness are up to `sql`. No rows gives an empty list, not a failure.
ContactResult<std::vector<std::int64_t>> read_ids(sqlite::Connection& c, std::string_view sql, std::string_view key) {
  CONTACT_TRY(rows, Sql::query(c, sql, key));
  std::vector<std::int64_t> ids;
  for (;;) {
    CONTACT_TRY(row, Sql::next(rows));
    if (!row) return ids;
    CONTACT_TRY(id, Sql::integer(rows, 0));
    ids.push_back(id);
  }
}

// Whatever made the read fail is reported as Storage. This is the read for one key;
// write_key_generations takes the same holders from its staged read.
ContactResult<std::vector<std::int64_t>> restoration_holders(sqlite::Connection& scratch, std::string_view key) {
  auto holders = analysis::read_restoration_key_holders(scratch, key);
  if (!holders) return fail(ContactFailure::Storage);
  return std::move(*holders);
}

// The staged reads of the generation writer, each stepped once through in
// key order beside the sealed evidence (the per-key reads would run three
// statements for every key of the file): the New cards holding a key through
// a Valid entry with the contact the analysis gave each card, the
// restoration candidates holding it, and the prospective contacts of every
// card with a Valid entry for it (the holders the fingerprint counts).
constexpr std::string_view kNewCardHoldersByKeySql =
    "SELECT c.normalized_key, c.card_ordinal, p.contact_id FROM card_phone_entries c INNER JOIN contact_cards cc ON "
    "cc.card_ordinal=c.card_ordinal LEFT JOIN matching_prospective_contacts p ON p.card_ordinal=c.card_ordinal WHERE "
    "c.normalized_key IS NOT NULL AND c.state=0 AND cc.classification=0 ORDER BY c.normalized_key ASC, "
    "c.card_ordinal ASC;";
// Restoration phones hold their state as text, while the card entries in the reads around it hold
// a number, hence 'Valid' here and 0 there.
constexpr std::string_view kRestorationHoldersByKeySql =
    "SELECT normalized_key, contact_id FROM restoration_phones WHERE normalized_key IS NOT NULL AND state='Valid' "
    "ORDER BY normalized_key ASC, contact_id ASC;";
constexpr std::string_view kNewContactHoldersByKeySql =
    "SELECT e.normalized_key, p.contact_id FROM matching_prospective_contacts p JOIN card_phone_entries e "
    "USING(card_ordinal) WHERE e.normalized_key IS NOT NULL AND e.state=0 ORDER BY e.normalized_key ASC, "
    "p.contact_id ASC;";

using contact_sql::distinct_ids_of;
using contact_sql::KeyRows;

// A New card holding a key, with the contact the analysis gave it (none
// when the analysis gave it none, which fails the holder's insert).
struct ArrivingCard {
  std::int64_t card = 0;
  // Comes from the LEFT JOIN in kNewCardHoldersByKeySql. An inner join would silently drop a card
  // without a contact, and insert_holders could no longer refuse it.
  std::optional<std::int64_t> contact;
};

// What the staged file brings to a key: the New cards holding it, in card
// order, the restoration candidates holding it, in contact order, and the
// prospective contacts holding it, in contact order.
struct ArrivingHolders {
  std::vector<ArrivingCard> cards;
  std::vector<std::int64_t> restored;
  std::vector<std::int64_t> created;

  // The number of holders the New cards and the restored contacts make.
  std::uint64_t count() const {
    // `created` is left out on purpose, because a New card's contact is also in that list and
    // would count twice. With card 4 given contact 12 and contact 7 restored, `cards` has one
    // entry, `restored` is {7} and `created` is {12}: the count is 2, and the fingerprint's
    // holders are {7, 12}.
    return saturating_add(static_cast<std::uint64_t>(cards.size()), static_cast<std::uint64_t>(restored.size()));
  }
};

// The three staged reads of the generation writer, walked in key order.
struct ArrivingReads {
  // The three reads move forward together, so of() has to be called with keys in ascending order,
  // and once per key, as the loop of write_key_generations does.
  KeyRows cards;
  KeyRows restored;
  KeyRows created;

  // The rows of `key` of each read, into `out` (its vectors reused).
  ContactResult<> of(std::string_view key, ArrivingHolders& out) {
    // `out` still holds the rows of the key before; clearing keeps the capacity, so a long run of
    // keys does not allocate for each of them.
    out.cards.clear();
    for (;;) {
      CONTACT_TRY(here, cards.at(key));
      if (!here) break;
      CONTACT_TRY(card, Sql::integer(cards.row(), 1));
      CONTACT_TRY(contact, Sql::optional_integer(cards.row(), 2));
      cards.take();
      // A card with two Valid entries for the key holds it once.
      if (out.cards.empty() || out.cards.back().card != card) out.cards.push_back(ArrivingCard{card, contact});
    }
    CONTACT_CHECK(distinct_ids_of(restored, key, out.restored));
    return distinct_ids_of(created, key, out.created);
  }
};

ContactResult<ArrivingReads> arriving_reads(sqlite::Connection& scratch) {
  CONTACT_TRY(cards, KeyRows::open(scratch, kNewCardHoldersByKeySql));
  CONTACT_TRY(restored, KeyRows::open(scratch, kRestorationHoldersByKeySql));
  CONTACT_TRY(created, KeyRows::open(scratch, kNewContactHoldersByKeySql));
  return ArrivingReads{std::move(cards), std::move(restored), std::move(created)};
}

// Step 7 of the generation writer: the key's new holders.
ContactResult<> insert_holders(GenerationInserts& inserts, std::string_view key, const ArrivingHolders& arriving) {
  // Only New cards and restored contacts become holder rows, the same two groups that
  // ArrivingHolders::count adds up, so the rows written for a key agree with the holder count
  // stored in its generation. A card without a contact fails the whole write instead of being
  // skipped.
  for (const ArrivingCard& card : arriving.cards) {
    if (!card.contact) return fail(ContactFailure::Storage);
    CONTACT_CHECK(inserts.add(inserts.holder, key, *card.contact));
  }
  for (const std::int64_t contact : arriving.restored) CONTACT_CHECK(inserts.add(inserts.holder, key, contact));
  return {};
}

// A counter that has no further id to give ends the commit as Inconsistent.
ContactResult<std::int64_t> take_generation(IdCounter& generations) {
  auto id = generations.take();
  if (!id) return fail(ContactFailure::Inconsistent);
  return *id;
}

// A storage failure for everything but the constraint of a write.
template <typename T>
ContactResult<T> as_storage(ContactResult<T> result) {
  // Success and Storage pass through; Inconsistent, Integrity and Stale all turn into Storage. A
  // malformed key, for example, is Inconsistent from prospective_holder_set_fingerprint but
  // arrives as Storage when the same check fails inside write_key_generations, which wraps the
  // call.
  if (!result && result.error() != ContactFailure::Storage) return fail(ContactFailure::Storage);
  return result;
}

// The resolution state kind of a live resolution (0 Active, 1 NeedsReview,
// 3 Revoked); none for any other text.
std::optional<domain::ResolutionState> accepted_state(std::string_view text) {
  // An unknown text and Superseded both give none. The caller has to tell that apart from a key
  // without any resolution: reevaluate_transaction calls this only when a resolution was read, and
  // treats none as an Integrity failure.
  const auto state = domain::parse_resolution_state(text);
  if (!state || *state == domain::ResolutionState::Superseded) return std::nullopt;
  return state;
}

bool well_formed_key(std::string_view key) { return domain::parse_phone_key(key).has_value(); }

// The texts of a (status, conflict) code pair; none for codes out of range.
struct PairTexts {
  std::string_view status;
  std::optional<std::string_view> conflict;
};
std::optional<PairTexts> pair_texts(std::int64_t status, std::int64_t conflict) {
  // The range test has to come before the casts, so that the name functions see only values in
  // range. It checks the two codes separately, not whether they go together; match_count_slot
  // decides that.
  if (status < 0 || status > 4 || conflict < 0 || conflict > 3) return std::nullopt;
  PairTexts out;
  out.status = domain::match_status_name(static_cast<domain::MatchStatus>(status));
  // Code 0 leaves the conflict empty instead of naming it, which is the form match_count_slot
  // expects for a status without a conflict.
  if (conflict != 0) out.conflict = domain::conflict_state_name(static_cast<domain::ConflictState>(conflict));
  return out;
}

// One transaction of a changed key (B, steps 2 to 10).
ContactResult<> reevaluate_transaction(const KeyGenerationChange& change, std::int64_t transaction_id,
                                       sqlite::Connection& workspace, sqlite::Connection& scratch,
                                       std::string_view rule_version, std::string_view committed_at,
                                       const Sha256Digest& fingerprint) {
  // The live result is worked out again from the workspace and held against the sealed one twice,
  // first by state and then by digest; the row is updated only when both agree. The failure kinds
  // are kept apart: Stale for a difference from the preview, Integrity for unreadable sealed data
  // or an unacceptable resolution state, Storage for workspace reads and writes, and Inconsistent
  // for values that do not fit together.
  const std::string& key = change.normalized_key;
  // 2.
  CONTACT_TRY(txn, Sql::query(workspace,
                              "SELECT b.account_id, o.raw_c, o.raw_o FROM business_transaction b JOIN "
                              "transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id WHERE "
                              "b.transaction_id=?1;",
                              transaction_id));
  CONTACT_TRY(has_txn, Sql::next(txn));
  // The inner join also gives no row when the transaction exists but its introducing occurrence
  // does not.
  if (!has_txn) return fail(ContactFailure::Storage);
  CONTACT_TRY(account_id, Sql::integer(txn, 0));
  CONTACT_TRY(raw_c, Sql::text(txn, 1));
  CONTACT_TRY(raw_o, Sql::text(txn, 2));
  // 3: the sealed after state. A transaction the evidence has no row (or no
  // after digest) for is one the preview did not see changing: stale. A
  // scratch read that fails, or a value of the wrong type or length, is a
  // fault of the sealed store, never a stale preview.
  std::int64_t sealed_status = 0;
  std::int64_t sealed_conflict = 0;
  Sha256Digest sealed_after{};
  {
    // The results are checked by hand here instead of with CONTACT_TRY, because that would pass on
    // the failure kind of the helper and not Integrity.
    auto sealed = Sql::query(scratch,
                             "SELECT after_status, after_conflict, after_rowgen_hash FROM matching_mat20_transactions "
                             "WHERE account_id=?1 AND committed_transaction_id=?2;",
                             account_id, transaction_id);
    if (!sealed) return fail(ContactFailure::Integrity);
    auto row = Sql::next(*sealed);
    if (!row) return fail(ContactFailure::Integrity);
    // The row has to be known to exist before its column type is asked for; both cases count as a
    // transaction the preview did not see changing.
    if (!*row || sealed->column_type(2) == sqlite::ColumnType::Null) return fail(ContactFailure::Stale);
    auto status = Sql::integer(*sealed, 0);
    auto conflict = Sql::integer(*sealed, 1);
    if (!status || !conflict) return fail(ContactFailure::Integrity);
    auto hash = contact_sql::digest_column(*sealed, 2, ContactFailure::Integrity);
    if (!hash) return fail(ContactFailure::Integrity);
    sealed_status = *status;
    sealed_conflict = *conflict;
    sealed_after = *hash;
  }
  // 4.
  CONTACT_TRY(holders, read_key_holders(workspace, key));
  auto resolution = committed::read_key_resolution(workspace, key);
  if (!resolution) return fail(ContactFailure::Storage);
  std::optional<domain::ResolutionState> state;
  if (*resolution) {
    state = accepted_state((*resolution)->state);
    if (!state) return fail(ContactFailure::Integrity);
  }
  // 5.
  if (!well_formed_key(key)) return fail(ContactFailure::Inconsistent);
  // 6.
  std::optional<domain::ResolutionSummary> summary;
  // A key without a resolution leaves the summary empty. With one, `state` is set, since an
  // unacceptable state text has already returned above.
  if (*resolution) summary = domain::ResolutionSummary{(*resolution)->selected_contact_id, state};
  const domain::MatchOutcome outcome = domain::decide_match_outcome(
      static_cast<std::uint8_t>(domain::MatchInputVariant::Key), 0, static_cast<std::uint64_t>(holders.count),
      holders.sole, summary);
  // The sealed store keeps both states as numeric codes, so the enums are compared as numbers.
  // This catches a changed outcome before the phone and digest reads are made.
  if (sealed_status != static_cast<std::int64_t>(outcome.status) ||
      sealed_conflict != static_cast<std::int64_t>(outcome.conflict)) {
    return fail(ContactFailure::Stale);
  }
  // 7.
  CONTACT_TRY(result, Sql::query(workspace, "SELECT phone_id FROM match_result WHERE transaction_id=?1;",
                                 transaction_id));
  CONTACT_TRY(has_result, Sql::next(result));
  if (!has_result) return fail(ContactFailure::Storage);
  // The transaction was selected by a normalized key, so a match result without a phone
  // contradicts that selection; hence Inconsistent and not Storage.
  if (result.column_type(0) == sqlite::ColumnType::Null) return fail(ContactFailure::Inconsistent);
  CONTACT_TRY(phone_id, Sql::integer(result, 0));
  // 8.
  CONTACT_TRY(evaluation, Sql::query(workspace,
                                     "SELECT state, reason, normalized_key, revision FROM phone_evaluation WHERE "
                                     "phone_id=?1;",
                                     phone_id));
  CONTACT_TRY(has_evaluation, Sql::next(evaluation));
  if (!has_evaluation) return fail(ContactFailure::Storage);
  CONTACT_TRY(state_text, Sql::text(evaluation, 0));
  CONTACT_TRY(reason_text, Sql::text(evaluation, 1));
  const auto phone_state = domain::parse_phone_state(state_text);
  const auto phone_reason = domain::parse_phone_reason(reason_text);
  if (!phone_state || !phone_reason) return fail(ContactFailure::Inconsistent);
  // 9.
  domain::MatchRow row;
  // The digest covers the inputs of the match: the two raw texts, the phone's state and reason
  // with its key, the resolution, the running fingerprint and the holders. A field filled
  // differently from the way the sealed digest was made would turn every changed transaction
  // stale.
  row.type_text = raw_c;
  row.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, raw_o};
  row.phone = domain::MatchRowPhone{static_cast<std::uint8_t>(*phone_state), static_cast<std::uint8_t>(*phone_reason),
                                    key};
  // Only the decision and its state enter the row, and only for a key that has a resolution;
  // otherwise the field is left as MatchRow makes it.
  if (*resolution) {
    row.resolution = domain::MatchRowResolution{static_cast<std::uint64_t>((*resolution)->decision_id),
                                                static_cast<std::uint8_t>(*state)};
  }
  row.matching_fingerprint = fingerprint;
  Sha256Digest digest{};
  {
    CONTACT_TRY(holder_rows, Sql::query(workspace, kHolderRowsSql, key));
    // Tells a holder read that broke off from a digest that could not be formed. It has to be
    // tested before `computed`, or a storage fault would be reported as Inconsistent.
    bool failed = false;
    auto computed =
        committed::match_key_row_digest(row, static_cast<std::uint64_t>(holders.count), holder_rows, failed);
    if (failed) return fail(ContactFailure::Storage);
    if (!computed) return fail(ContactFailure::Inconsistent);
    digest = *computed;
  }
  // Finds changes that the state comparison above cannot. A key that had two holders at preview
  // time and now has two different ones may give the same status and conflict, but the holder ids
  // fed to the digest differ.
  if (digest != sealed_after) return fail(ContactFailure::Stale);
  // 10.
  std::optional<std::string> conflict_text;
  // No conflict is stored as NULL in match_result, while the count rows of
  // insert_reevaluation_counts spell it as the text "None".
  if (outcome.conflict != domain::ConflictState::None) {
    conflict_text = std::string(domain::conflict_state_name(outcome.conflict));
  }
  // The digest just confirmed becomes the row's input fingerprint, and the row is tied to the
  // key's new generation. Clearing explicitly_stale in the same statement marks the result as
  // evaluated again.
  auto updated = contact_sql::write(
      workspace,
      "UPDATE match_result SET key_generation_id=?1, matching_fingerprint=?2, input_fingerprint=?3, rule_version=?4, "
      "status=?5, conflict_state=?6, reason=?7, attributed_contact_id=?8, holder_count=?9, explicitly_stale=0, "
      "evaluated_at=?10 WHERE transaction_id=?11;",
      change.new_generation, fingerprint, digest, rule_version, domain::match_status_name(outcome.status),
      conflict_text, outcome.reason, outcome.attributed_contact, holders.count, committed_at, transaction_id);
  if (!updated) return fail(ContactFailure::Storage);
  return {};
}

// The holder-set fingerprint of `key` over `holders` (ascending, distinct)
// with their Valid references to the key on the workspace.
template <typename Holders>
ContactResult<Sha256Digest> holder_set_fingerprint_of(sqlite::Connection& workspace, std::string_view key,
                                                      std::uint64_t expected_holders, const Holders& holders) {
  // The number of holders is given to the digest before the first one is added. It comes from the
  // caller's own count and not from the size of `holders`.
  domain::HolderSetDigest digest(key, expected_holders);
  for (const std::int64_t holder : holders) {
    // References are read from the workspace, so a prospective contact contributes its phone
    // entries only if its own rows are already written there. A holder without any is still added,
    // with zero entries.
    CONTACT_TRY(rows, Sql::query(workspace, kHolderRefsSql, holder, key));
    // Collected before anything is added, because begin_holder takes the number of entries ahead
    // of the entries themselves.
    std::vector<committed::PhoneRef> refs;
    for (;;) {
      CONTACT_TRY(row, Sql::next(rows));
      if (!row) break;
      CONTACT_TRY(kind, Sql::text(rows, 0));
      CONTACT_TRY(id, Sql::integer(rows, 1));
      auto ref = committed::parse_phone_entry_kind(kind, id);
      if (!ref) return fail(ContactFailure::Storage);
      refs.push_back(*ref);
    }
    digest.begin_holder(holder, refs.size());
    for (const committed::PhoneRef& ref : refs) digest.add_entry(static_cast<std::uint8_t>(ref.kind), ref.id);
    // Checked after every holder, so a refused entry ends the work before the next holder's
    // statement is run.
    if (!digest.intact()) return fail(ContactFailure::Inconsistent);
  }
  auto finished = digest.finish();
  if (!finished) return fail(ContactFailure::Inconsistent);
  return *finished;
}

// The fingerprint of the holders a key has once the import is written (its
// committed holders, read here unless the caller knows the key has none,
// with the restored and the prospective contacts of `arriving`), as
// prospective_holder_set_fingerprint computes it; `holders` is the caller's
// scratch space.
ContactResult<Sha256Digest> arriving_holder_set_fingerprint(sqlite::Connection& workspace, std::string_view key,
                                                            std::uint64_t expected_holders,
                                                            const ArrivingHolders& arriving, bool any_committed,
                                                            std::vector<std::int64_t>& holders) {
  if (!well_formed_key(key)) return fail(ContactFailure::Inconsistent);
  holders.clear();
  // Pass false only when the workspace has no holder row for the key; committed holders would
  // otherwise be missing from the fingerprint without any failure here.
  if (any_committed) {
    CONTACT_TRY(committed, read_ids(workspace, kCommittedHoldersSql, key));
    holders = std::move(committed);
  }
  holders.insert(holders.end(), arriving.restored.begin(), arriving.restored.end());
  holders.insert(holders.end(), arriving.created.begin(), arriving.created.end());
  // The three lists are each ascending but their concatenation is not, and unique drops only
  // neighbours, so the sort has to come first. Committed {3, 9}, restored {7} and created {12} are
  // joined as 3, 9, 7, 12 and leave as 3, 7, 9, 12.
  std::sort(holders.begin(), holders.end());
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  return holder_set_fingerprint_of(workspace, key, expected_holders, holders);
}

}  // namespace

// The count that ArrivingHolders::count gives inside the writer, for one key and with reads of its
// own. Cards {2, 5} and restored contact {8} make 3. Holders already committed are not part of it.
ContactResult<std::uint64_t> count_prospective_key_holders(sqlite::Connection& scratch, std::string_view key) {
  CONTACT_TRY(cards, read_ids(scratch, kNewCardHoldersSql, key));
  CONTACT_TRY(restored, restoration_holders(scratch, key));
  std::uint64_t n = 0;
  std::optional<std::int64_t> previous;
  for (const std::int64_t card : cards) {
    // Comparing neighbours works because the cards arrive in ascending order.
    if (previous && *previous == card) continue;
    previous = card;
    n = saturating_add(n, std::uint64_t{1});
  }
  return saturating_add(n, static_cast<std::uint64_t>(restored.size()));
}

// The union of the key's committed holders, restored contacts and prospective contacts. The set
// keeps it ascending and free of duplicates, which is the form holder_set_fingerprint_of requires;
// a contact found in two sources appears once.
ContactResult<std::set<std::int64_t>> read_prospective_key_holders(sqlite::Connection& scratch,
                                                                   sqlite::Connection& workspace,
                                                                   std::string_view key) {
  std::set<std::int64_t> holders;
  {
    auto rows = Sql::query(workspace, kCommittedHoldersSql, key);
    if (!rows || rows->parameter_count() != 1) return fail(ContactFailure::Storage);
    std::vector<std::int64_t> ids;
    for (;;) {
      CONTACT_TRY(row, Sql::next(*rows));
      if (!row) break;
      CONTACT_TRY(id, Sql::integer(*rows, 0));
      ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    holders.insert(ids.begin(), ids.end());
  }
  CONTACT_TRY(restored, restoration_holders(scratch, key));
  holders.insert(restored.begin(), restored.end());
  CONTACT_TRY(created, read_ids(scratch, kNewContactHoldersSql, key));
  holders.insert(created.begin(), created.end());
  return holders;
}

// The counterpart of arriving_holder_set_fingerprint for a single key. Both build the same holder
// set and share holder_set_fingerprint_of, so a change to who counts as a holder has to be made in
// both, or the same key would get two different fingerprints.
ContactResult<Sha256Digest> prospective_holder_set_fingerprint(sqlite::Connection& workspace,
                                                               sqlite::Connection& scratch, std::string_view key,
                                                               std::uint64_t expected_holders) {
  if (!well_formed_key(key)) return fail(ContactFailure::Inconsistent);
  CONTACT_TRY(holders, read_prospective_key_holders(scratch, workspace, key));
  return holder_set_fingerprint_of(workspace, key, expected_holders, holders);
}

ContactResult<KeyHolderCount> read_key_holders(sqlite::Connection& workspace, std::string_view key) {
  CONTACT_TRY(rows, Sql::query(workspace,
                               "SELECT count(*), min(contact_id) FROM phone_key_holder WHERE normalized_key=?1;", key));
  CONTACT_TRY(row, Sql::next(rows));
  // An aggregate without GROUP BY gives a row even when nothing matches, so a key without holders
  // is count 0 with a NULL minimum, and a missing row is a real failure.
  if (!row) return fail(ContactFailure::Storage);
  KeyHolderCount out;
  CONTACT_TRY(count, Sql::integer(rows, 0));
  CONTACT_TRY(first, Sql::optional_integer(rows, 1));
  out.count = count;
  // The minimum identifies the holder only when it is the only one: holders {5} give count 1 and
  // sole 5, while {5, 8} give count 2 and no sole, although the minimum is still 5.
  if (count == 1) out.sole = first;
  return out;
}

// Gives every sealed key that gains a holder a new generation, and returns those keys in ascending
// order with their old and new generation. For each key, everything is read before its own rows
// are written. The holders are complete in the workspace only once this has returned successfully,
// because the last rows wait in the batches until then.
ContactResult<std::vector<KeyGenerationChange>> write_key_generations(sqlite::Connection& workspace,
                                                                      sqlite::Connection& scratch,
                                                                      std::string_view rule_version,
                                                                      std::string_view committed_at,
                                                                      const Sha256Digest& fingerprint,
                                                                      IdCounter& generations) {
  std::vector<KeyGenerationChange> changes;
  // 1.
  auto rows = scratch.prepare(kKeyChangePerKeySql);
  if (!rows || rows->parameter_count() != 0) return fail(ContactFailure::Storage);
  // The rows of one key are read and written only under that key, so the
  // writes of the keys before it, still held, change nothing it reads.
  GenerationInserts inserts{BatchedInsert(workspace, kGenerationInsertHead, generation_row(), 8),
                            BatchedInsert(workspace, kCurrentInsertHead, kPairRow, 2),
                            BatchedInsert(workspace, kHolderInsertHead, kPairRow, 2)};
  // Opened once for the whole run, not per key.
  CONTACT_TRY(reads, arriving_reads(scratch));
  ArrivingHolders arriving;
  std::vector<std::int64_t> holders;
  // A key the workspace has no pointer or holder of is not read for them.
  analysis::WorkspaceKeyPresence current_keys(analysis::kNextGenerationKeySql);
  analysis::WorkspaceKeyPresence holder_keys(analysis::kNextHolderKeySql);
  // An empty answer from has() means the lookup itself failed; it must not be taken for "absent",
  // which would lead to a first generation for a key that already has one.
  const auto present = [&](analysis::WorkspaceKeyPresence& table, std::string_view key) -> ContactResult<bool> {
    const std::optional<bool> has = table.has(workspace, key);
    if (!has) return fail(ContactFailure::Storage);
    return *has;
  };
  for (;;) {
    CONTACT_TRY(row, Sql::next(*rows));
    if (!row) {
      // Writes what the batches still hold. Without it the last rows would be lost, and
      // reevaluate_key_matches, which counts holders on the workspace, would work from incomplete
      // sets.
      CONTACT_CHECK(inserts.flush_all());
      return changes;
    }
    // 2: all ten columns with their types; only the key decides.
    CONTACT_TRY(key, Sql::text(*rows, 0));
    CONTACT_CHECK(Sql::text(*rows, 1));
    CONTACT_CHECK(contact_sql::digest_column(*rows, 2, ContactFailure::Inconsistent));
    // The values are thrown away; the calls are there for their type checks. As this comes before
    // step 3, a malformed sealed row fails the commit even when its key gains no holder.
    for (int column = 3; column <= 8; ++column) CONTACT_CHECK(Sql::optional_integer(*rows, column));
    CONTACT_CHECK(Sql::optional_text(*rows, 9));
    // 3.
    CONTACT_CHECK(as_storage(reads.of(key, arriving)));
    const std::uint64_t gained = arriving.count();
    // A key that gains nothing keeps its generation and does not appear in the returned changes,
    // so reevaluate_key_matches does not visit its transactions.
    if (gained == 0) continue;
    // 4.
    CONTACT_TRY(any_current, present(current_keys, key));
    std::optional<std::int64_t> current;
    if (any_current) {
      CONTACT_TRY(read, contact_sql::optional_row_integer(workspace, kCurrentGenerationSql, key));
      current = read;
    }
    // Asked before the two cases part, since both hand it to the fingerprint.
    CONTACT_TRY(any_holder, present(holder_keys, key));
    if (!current) {
      // 5: a key seen for the first time.
      CONTACT_TRY(generation, take_generation(generations));
      // With no generation before it, the expected holder count is just what the import brings.
      CONTACT_TRY(holder_set, as_storage(arriving_holder_set_fingerprint(workspace, key, gained, arriving, any_holder,
                                                                         holders)));
      // The gained count is unsigned and the bound value signed, so it is capped at the signed
      // maximum before the cast. The nullptr is the missing resolution event of a first
      // generation.
      CONTACT_CHECK(inserts.add(inserts.generation, generation, key, fingerprint, holder_set,
                                static_cast<std::int64_t>(
                                    std::min<std::uint64_t>(gained, std::numeric_limits<std::int64_t>::max())),
                                nullptr, rule_version, committed_at));
      CONTACT_CHECK(inserts.add(inserts.current, key, generation));
      CONTACT_CHECK(insert_holders(inserts, key, arriving));
      // The empty previous generation is what makes reevaluate_key_matches pass over this key.
      changes.push_back(KeyGenerationChange{key, std::nullopt, generation});
      continue;
    }
    // 6: a key with a current generation G.
    const std::int64_t previous = *current;
    CONTACT_TRY(counts, Sql::query(workspace, kHolderCountSql, previous, key));
    CONTACT_TRY(has_count, Sql::next(counts));
    if (!has_count) return fail(ContactFailure::Storage);
    CONTACT_TRY(previous_count, Sql::integer(counts, 0));
    CONTACT_TRY(event_rows, Sql::query(workspace, kResolutionEventSql, previous, key));
    CONTACT_TRY(has_event, Sql::next(event_rows));
    if (!has_event) return fail(ContactFailure::Storage);
    // Handed on unchanged to the new generation below, so a decision made on the key stays
    // attached to it when holders are added. NULL is allowed and means there was none.
    CONTACT_TRY(event, Sql::optional_integer(event_rows, 0));
    CONTACT_TRY(committed_holders, read_key_holders(workspace, key));
    // The count stored in the generation has to equal the holder rows in the table before anything
    // is added. This is why the holders are counted ahead of insert_holders: a flush in there
    // could already put this key's new rows in the table and make the two differ.
    if (committed_holders.count != previous_count) return fail(ContactFailure::Inconsistent);
    const std::int64_t gained_signed = static_cast<std::int64_t>(
        std::min<std::uint64_t>(gained, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    // Two committed holders and one arriving give 3, which serves both as the expected count of
    // the fingerprint and as the stored count of the new generation.
    const std::int64_t holder_count = saturating_add(previous_count, gained_signed);
    CONTACT_TRY(holder_set,
                as_storage(arriving_holder_set_fingerprint(workspace, key, static_cast<std::uint64_t>(holder_count),
                                                           arriving, any_holder, holders)));
    // These rows can be queued before the new generation exists, because a holder row names only
    // the key, and the key already has its pointer.
    CONTACT_CHECK(insert_holders(inserts, key, arriving));
    CONTACT_TRY(generation, take_generation(generations));
    CONTACT_CHECK(inserts.add(inserts.generation, generation, key, fingerprint, holder_set, holder_count, event,
                              rule_version, committed_at));
    // An existing pointer is moved by an update of its own; only keys seen for the first time go
    // through the batched pointer insert.
    CONTACT_CHECK(contact_sql::write(workspace, kCurrentUpdateSql, generation, key));
    changes.push_back(KeyGenerationChange{key, previous, generation});
  }
}

// The returned index is a position in CountSlots and has to agree with the order of kSlots in
// insert_reevaluation_counts: "Conflict" with "Resolved" gives 2 + 1 = 3, and kSlots[3] is that
// pair. Pairs that do not belong together, such as "Matched" with a conflict state or "Conflict"
// without one, give none.
std::optional<std::size_t> match_count_slot(std::string_view status, std::optional<std::string_view> conflict_state) {
  if (conflict_state) {
    if (status != "Conflict") return std::nullopt;
    if (*conflict_state == "Unresolved") return 2;
    if (*conflict_state == "Resolved") return 3;
    if (*conflict_state == "NeedsReview") return 4;
    return std::nullopt;
  }
  if (status == "Matched") return 0;
  if (status == "Unmatched") return 1;
  if (status == "NotMatchable") return 5;
  if (status == "NotApplicable") return 6;
  return std::nullopt;
}

ContactResult<> insert_reevaluation_counts(std::int64_t reevaluation_id, std::int64_t account_id,
                                           const CountSlots& before, const CountSlots& after,
                                           sqlite::Connection& workspace) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSlots = {{
      {"Matched", "None"},
      {"Unmatched", "None"},
      {"Conflict", "Unresolved"},
      {"Conflict", "Resolved"},
      {"Conflict", "NeedsReview"},
      {"NotMatchable", "None"},
      {"NotApplicable", "None"},
  }};
  // Slots with a count of zero are written too, so an account always gets 14 rows: seven pairs,
  // each with a Before and an After side.
  for (std::size_t slot = 0; slot < kSlots.size(); ++slot) {
    const auto& [status, conflict] = kSlots[slot];
    CONTACT_CHECK(contact_sql::write(workspace, kReevaluationCountInsertSql, reevaluation_id, account_id, "Before",
                                     status, conflict, before[slot]));
    CONTACT_CHECK(contact_sql::write(workspace, kReevaluationCountInsertSql, reevaluation_id, account_id, "After",
                                     status, conflict, after[slot]));
  }
  return {};
}

ContactResult<> reevaluate_key_matches(const std::vector<KeyGenerationChange>& changes, sqlite::Connection& workspace,
                                       sqlite::Connection& scratch, std::string_view rule_version,
                                       std::string_view committed_at, const Sha256Digest& fingerprint) {
  for (const KeyGenerationChange& change : changes) {
    // A key without an earlier generation is passed over; only keys whose generation was replaced
    // have their matches evaluated again.
    if (!change.previous_generation) continue;
    // The ids are collected in full before the first update, so no read over the match results is
    // open while reevaluate_transaction changes them.
    CONTACT_TRY(transactions,
                read_ids(workspace,
                         "SELECT transaction_id FROM active_match_result WHERE normalized_key=?1 ORDER BY "
                         "transaction_id ASC;",
                         change.normalized_key));
    for (const std::int64_t transaction_id : transactions) {
      CONTACT_CHECK(
          reevaluate_transaction(change, transaction_id, workspace, scratch, rule_version, committed_at, fingerprint));
    }
  }
  return {};
}

// Walks the sealed transitions and writes a change row for each, then the counts of each account,
// the changed keys and finally the reevaluation itself, whose transaction total is known only
// after the walk. It belongs after reevaluate_key_matches, since it reads match results that have
// to be in their final state.
ContactResult<> record_contact_import_reevaluation(const std::vector<KeyGenerationChange>& changes,
                                                   const KeyChangeContext& context) {
  sqlite::Connection& workspace = context.workspace;
  // 1.
  auto change_insert = workspace.prepare(
      "INSERT INTO reevaluation_transaction_change (reevaluation_id, transaction_id, from_input_fingerprint, "
      "to_input_fingerprint, from_phone_revision, to_phone_revision) VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
  // Prepared once and bound anew for every transition in the loop.
  if (!change_insert) return fail(ContactFailure::Storage);
  // 2.
  auto rows = context.scratch.prepare(kKeyChangeMat20Sql);
  if (!rows || rows->parameter_count() != 0) return fail(ContactFailure::Inconsistent);
  // 3.
  CountSlots before{};
  CountSlots after{};
  // Empty until the first row, which keeps the change of account below from writing counts before
  // there are any.
  std::optional<std::int64_t> account;
  std::int64_t transactions = 0;
  // Gives every failed read of the sealed rows the kind Inconsistent, whatever the helper
  // reported, and moves the value out on success.
  const auto inconsistent = [](auto&& result) -> ContactResult<std::remove_cvref_t<decltype(*result)>> {
    if (!result) return fail(ContactFailure::Inconsistent);
    return std::move(*result);
  };
  for (;;) {
    auto step = Sql::next(*rows);
    if (!step) return fail(ContactFailure::Inconsistent);
    if (!*step) break;
    CONTACT_TRY(account_id, inconsistent(Sql::integer(*rows, 0)));
    CONTACT_TRY(transaction_id, inconsistent(Sql::integer(*rows, 1)));
    CONTACT_TRY(before_status, inconsistent(Sql::integer(*rows, 2)));
    CONTACT_TRY(before_conflict, inconsistent(Sql::integer(*rows, 3)));
    CONTACT_TRY(after_status, inconsistent(Sql::integer(*rows, 4)));
    CONTACT_TRY(after_conflict, inconsistent(Sql::integer(*rows, 5)));
    CONTACT_TRY(before_hash,
                inconsistent(contact_sql::optional_digest_column(*rows, 7, ContactFailure::Inconsistent)));
    CONTACT_TRY(sealed_after,
                inconsistent(contact_sql::optional_digest_column(*rows, 8, ContactFailure::Inconsistent)));
    // A transition without row digests is one whose key gains no holder (a
    // resolved conflict with holders beyond its decision): its inputs do not
    // change, so its change row records the match result's own input
    // fingerprint on both sides. One digest without the other is malformed.
    if (before_hash.has_value() != sealed_after.has_value()) return fail(ContactFailure::Inconsistent);
    // Rows for accounts 1, 1, 2 write the counts of account 1 when the third row is read, and
    // those of account 2 after the loop. The counters then start again from zero, or the first
    // account's totals would run into the second's.
    if (account && *account != account_id) {
      CONTACT_CHECK(as_storage(insert_reevaluation_counts(context.reevaluation_id, *account, before, after,
                                                          workspace)));
      before = CountSlots{};
      after = CountSlots{};
    }
    account = account_id;
    const auto before_texts = pair_texts(before_status, before_conflict);
    const auto after_texts = pair_texts(after_status, after_conflict);
    if (!before_texts || !after_texts) return fail(ContactFailure::Inconsistent);
    // A pair without a slot is left out of the counts, but its transaction is still included in
    // the total and gets its change row.
    if (const auto slot = match_count_slot(before_texts->status, before_texts->conflict)) {
      before[*slot] = saturating_add(before[*slot], std::int64_t{1});
    }
    if (const auto slot = match_count_slot(after_texts->status, after_texts->conflict)) {
      after[*slot] = saturating_add(after[*slot], std::int64_t{1});
    }
    // Runs across all accounts and is not reset with the counters, as it ends up in the single
    // reevaluation row.
    transactions = saturating_add(transactions, std::int64_t{1});
    CONTACT_TRY(result, Sql::query(workspace,
                                   "SELECT phone_id, input_fingerprint FROM match_result WHERE transaction_id=?1;",
                                   transaction_id));
    CONTACT_TRY(has_result, Sql::next(result));
    if (!has_result) return fail(ContactFailure::Storage);
    CONTACT_TRY(phone_id, Sql::optional_integer(result, 0));
    Sha256Digest after_hash{};
    if (sealed_after) {
      after_hash = *sealed_after;
    } else {
      // The fingerprint read here was not touched by this import: reevaluate_transaction answers
      // Stale for a transaction without an after digest, so none of those it updated can reach
      // this branch.
      CONTACT_TRY(unchanged, contact_sql::digest_column(result, 1, ContactFailure::Storage));
      before_hash = unchanged;
      after_hash = unchanged;
    }
    // Stays NULL for a result without a phone. The same value is bound as the revision before and
    // after, because nothing here evaluates a phone again.
    std::optional<std::int64_t> revision;
    if (phone_id) {
      CONTACT_TRY(read, contact_sql::single_integer(workspace, "SELECT revision FROM phone_evaluation WHERE phone_id=?1;",
                                                    *phone_id));
      revision = read;
    }
    CONTACT_CHECK(as_storage(contact_sql::rebind(*change_insert, context.reevaluation_id, transaction_id, before_hash,
                                                 after_hash, revision, revision)));
    CONTACT_CHECK(as_storage(contact_sql::run_write(workspace, *change_insert)));
  }
  // 4.
  if (account) {
    CONTACT_CHECK(as_storage(insert_reevaluation_counts(context.reevaluation_id, *account, before, after, workspace)));
  }
  // 5.
  std::vector<KeyGenerationChange> sorted = changes;
  std::stable_sort(sorted.begin(), sorted.end(), [](const KeyGenerationChange& a, const KeyGenerationChange& b) {
    return a.normalized_key < b.normalized_key;
  });
  {
    // Many rows to a statement, in the sorted order.
    BatchedInsert key_changes(workspace, kKeyChangeInsertHead, kKeyChangeRow, 4);
    for (const KeyGenerationChange& change : sorted) {
      // Room is made before a row is added, so up to one full batch is still held when the loop
      // ends; the flush after it writes that. The list may also be empty here, when the import is
      // recorded without any key change.
      if (key_changes.full()) CONTACT_CHECK(as_storage(key_changes.flush()));
      CONTACT_CHECK(as_storage(key_changes.add(context.reevaluation_id, change.normalized_key,
                                               change.previous_generation, change.new_generation)));
    }
    CONTACT_CHECK(as_storage(key_changes.flush()));
  }
  // 7.
  const StagedHeader& header = context.header;
  // Rule version, fingerprint and time are each bound once and used for both their columns, as an
  // import changes none of them between start and end. Only the preview revision moves: sealed
  // revision 12 is recorded as from 12 to 13. The ten zeros are the phone counters, since no phone
  // is evaluated here.
  CONTACT_CHECK(as_storage(contact_sql::write(
      workspace,
      "INSERT INTO reevaluation (reevaluation_id, trigger_kind, trigger_import_id, trigger_resolution_event_id, "
      "from_rule_version, to_rule_version, from_matching_fingerprint, to_matching_fingerprint, started_at, "
      "finished_at, from_preview_revision, to_preview_revision, transactions_evaluated, phones_evaluated, "
      "phones_valid_before, phones_invalid_before, phones_unsupported_before, phones_ambiguous_before, "
      "phones_unclassified_before, phones_valid_after, phones_invalid_after, phones_unsupported_after, "
      "phones_ambiguous_after) VALUES (?1, 'ContactImport', ?2, NULL, ?3, ?3, ?4, ?4, ?5, ?5, ?6, ?7, ?8, ?9, ?10, "
      "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18);",
      context.reevaluation_id, context.import_id, header.running_rule_version, context.fingerprint,
      context.committed_at, header.sealed_revision, saturating_add(header.sealed_revision, std::int64_t{1}),
      transactions, std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, std::int64_t{0},
      std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, std::int64_t{0})));
  return {};
}

// The three steps depend on their order: the evaluation needs the new generations and holders in
// the workspace, and the record needs the updated match results. A failure in any of them is
// returned at once with earlier writes still made, so undoing them is left to the caller's
// transaction.
ContactResult<std::vector<KeyGenerationChange>> commit_contact_key_changes(KeyChangeContext& context) {
  // 1.
  CONTACT_TRY(changes, write_key_generations(context.workspace, context.scratch, context.header.running_rule_version,
                                             context.committed_at, context.fingerprint, context.generations));
  // 2.
  CONTACT_CHECK(reevaluate_key_matches(changes, context.workspace, context.scratch,
                                       context.header.running_rule_version, context.committed_at,
                                       context.fingerprint));
  // 3.
  if (changes.empty()) {
    auto policy = read_restoration_policy(context.scratch);
    if (!policy) return fail(ContactFailure::Inconsistent);
    if (*policy != 1) return changes;
  }
  // 4.
  CONTACT_CHECK(record_contact_import_reevaluation(changes, context));
  return changes;
}

}  // namespace tovren::import_commit
