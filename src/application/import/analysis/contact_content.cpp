// The dup21 content of staged cards and committed contacts, the walk over
// the identical-content groups and the workspace totals.
#include "application/import/analysis/contact_content.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "application/import/analysis/contacts_classification.h"
#include "application/import/analysis/contacts_sql.h"
#include "base/sha256.h"
#include "domain/staging/dup21_content.h"

namespace tovren::analysis {
namespace {

using Sql = detail::SqlSteps<ContactsFailure, ContactsFailure::Storage>;
using Bytes = std::vector<std::uint8_t>;

// Finds staged cards with identical content and records, per phone key, which cards and committed
// contacts share it. group_identical_content reads the cards in hash order, collects the run of
// one hash and splits it into entries by full content. evaluate_identical_content_group adds the
// committed contacts to the counts, and evaluate_entry writes the findings and key rows. Staged
// and committed content pass through the same encoder, which is what makes their bytes comparable.
// GroupWalk carries both connections and the first entry failure through the walk; rows are
// inserted through the scratch connection, while the workspace is only queried.
constexpr std::string_view kCardPropertiesSql =
    "SELECT property_ordinal, logical_line_raw, name_raw, parameters_raw, decoded_value, recognized_name, n_family, "
    "n_given, n_middle, n_prefix, n_suffix FROM card_properties WHERE card_ordinal = ?1 ORDER BY property_ordinal "
    "ASC;";
constexpr std::string_view kIntroducingCardSql = "SELECT introducing_card_id FROM contact WHERE contact_id = ?1;";
constexpr std::string_view kCommittedPropertiesSql =
    "SELECT recognized_name, decoded_value, parameters_raw FROM card_property WHERE card_id = ?1 ORDER BY "
    "property_ordinal ASC;";
constexpr std::string_view kCardValidKeysSql =
    "SELECT normalized_key FROM card_phone_entries WHERE card_ordinal = ?1 AND state = 0 AND normalized_key IS NOT "
    "NULL ORDER BY property_ordinal ASC;";
// Equal hashes must be adjacent, because the walk closes a group as soon as the hash changes.
constexpr std::string_view kCardsInDup21OrderSql =
    "SELECT dup21_hash, card_ordinal FROM contact_cards ORDER BY dup21_hash ASC, card_ordinal ASC;";
constexpr std::string_view kContactsOfHashSql =
    "SELECT contact_id FROM contact WHERE content_warning_hash = ?1 ORDER BY contact_id ASC;";
// Ascending order matters: the search for the lowest card holding a key stops at the first one it
// meets.
constexpr std::string_view kCardsOfHashSql =
    "SELECT card_ordinal FROM contact_cards WHERE dup21_hash = ?1 ORDER BY card_ordinal ASC;";
constexpr std::string_view kCardClassificationSql = "SELECT classification FROM contact_cards WHERE card_ordinal = ?1;";
// OR IGNORE skips a row that hits a uniqueness conflict instead of failing the walk.
constexpr std::string_view kInsertKeySql =
    "INSERT OR IGNORE INTO matching_shared_identical_content_keys (key, group_content_hash, lowest_card_ordinal) "
    "VALUES (?1, ?2, ?3);";
constexpr std::string_view kInsertCardSql =
    "INSERT OR IGNORE INTO matching_shared_ic_cards (key, group_content_hash, lowest_card_ordinal, card_ordinal) "
    "VALUES (?1, ?2, ?3, ?4);";
constexpr std::string_view kKeyHoldersSql =
    "SELECT contact_id FROM phone_key_holder WHERE normalized_key = ?1 ORDER BY contact_id ASC;";
constexpr std::string_view kInsertContactSql =
    "INSERT OR IGNORE INTO matching_shared_ic_contacts (key, group_content_hash, lowest_card_ordinal, contact_id) "
    "VALUES (?1, ?2, ?3, ?4);";
// The phone total adds two sources, the effective phones of contacts and the phone entries that
// belong to a transaction. The column order is matched by position in count_workspace_totals.
constexpr std::string_view kWorkspaceTotalsSql =
    "SELECT (SELECT count(*) FROM contact_effective),(SELECT count(*) FROM contact_effective_phone)+(SELECT "
    "count(*) FROM phone_entry WHERE transaction_id IS NOT NULL),(SELECT count(*) FROM business_transaction)";

// Compares before adding, so the sum itself never wraps: the maximum plus 1 stays the maximum.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Caps an unsigned count at the largest signed value, so a huge count cannot turn negative in a
// finding.
std::int64_t as_item_count(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(value);
}

// One distinct content of a dup21 group.
struct ContentEntry {
  Bytes content;
  std::uint64_t staged = 0;
  std::uint64_t committed = 0;
  std::int64_t lowest_card = 0;
};

// What the groups of one walk share.
struct GroupWalk {
  sqlite::Connection& scratch;
  sqlite::Connection& workspace;
  bool first_import = false;
  std::optional<ContactsFailure> failure;  // the first failure of an entry's work
};

// Calls `visit` with every card of `hash` whose content is `content`, in
// ascending card order; a failure of the visitor ends the walk.
ContactsResult<void> for_each_card_with_content(sqlite::Connection& scratch, const Sha256Digest& hash,
                                                const Bytes& content,
                                                const std::function<ContactsResult<bool>(std::int64_t)>& visit) {
  // The hash only narrows the candidates. Each call encodes the content of every candidate again,
  // so the walk keeps no contents in memory but repeats these reads for each pass over an entry.
  ANALYSIS_TRY(cards, Sql::query(scratch, kCardsOfHashSql, hash));
  while (true) {
    ANALYSIS_TRY(row, Sql::next(cards));
    if (!row) return {};
    ANALYSIS_TRY(card, Sql::integer(cards, 0));
    ANALYSIS_TRY(card_content, staged_card_content(scratch, card));
    if (card_content != content) continue;
    ANALYSIS_TRY(go_on, visit(card));  // false: the visitor has what it wanted
    if (!go_on) return {};
  }
}

ContactsResult<bool> card_holds_key(sqlite::Connection& scratch, std::int64_t card, const std::string& key) {
  ANALYSIS_TRY(keys, read_card_valid_keys(scratch, card));
  for (const std::string& k : keys) {
    if (k == key) return true;
  }
  return false;
}

// The work of one identical-content entry (staged + committed >= 2).
ContactsResult<void> evaluate_entry(GroupWalk& walk, const Sha256Digest& hash, const ContentEntry& entry) {
  // Two staged cards and one committed contact give 3, and each finding of the entry carries that
  // same number.
  const std::uint64_t occurrences = saturating_sum(entry.staged, entry.committed);
  // 1. The findings, on a first import only.
  if (walk.first_import) {
    ANALYSIS_CHECK(for_each_card_with_content(walk.scratch, hash, entry.content, [&](std::int64_t card)
                                                                                   -> ContactsResult<bool> {
      ANALYSIS_TRY(classification, Sql::single_integer(walk.scratch, kCardClassificationSql, card));
      // A value outside 0 to 3 is treated as broken storage. Of the accepted values only 0 gets a
      // finding; the others pass silently.
      if (classification < 0 || classification > 3) return Sql::storage();
      if (classification == 0) {
        ANALYSIS_CHECK(insert_contact_finding(
            walk.scratch, ContactFinding{domain::FindingCode::IdenticalContactContent,
                                         domain::FindingSeverity::Warning, kFindingAtCard, card, std::nullopt,
                                         as_item_count(occurrences)}));
      }
      return true;
    }));
  }
  // 2. The valid keys of the entry's cards, once each, ascending.
  std::set<std::string> keys;
  ANALYSIS_CHECK(
      for_each_card_with_content(walk.scratch, hash, entry.content, [&](std::int64_t card) -> ContactsResult<bool> {
        ANALYSIS_TRY(card_keys, read_card_valid_keys(walk.scratch, card));
        keys.insert(card_keys.begin(), card_keys.end());
        return true;
      }));
  // 3. Per key: the lowest card that holds it, the cards and the committed
  // contacts of the same content that hold it.
  for (const std::string& key : keys) {
    std::optional<std::int64_t> lowest;
    ANALYSIS_CHECK(
        for_each_card_with_content(walk.scratch, hash, entry.content, [&](std::int64_t card) -> ContactsResult<bool> {
          ANALYSIS_TRY(holds, card_holds_key(walk.scratch, card, key));
          // Cards arrive in ascending order, so the first holder is the lowest, and returning
          // false ends the search there.
          if (holds) lowest = card;
          return !holds;
        }));
    // Guards the dereferences below in case no card of the entry holds the key on this second
    // read.
    if (!lowest) continue;
    // Key, hash and lowest card together identify the group in all three tables. If cards 4 and 9
    // share content and both hold key K, the key row is (K, hash, 4), and the card rows for 4 and
    // 9 both carry 4 as the lowest card. Two contents under one hash stay apart, because a card
    // belongs to only one of them.
    ANALYSIS_CHECK(Sql::execute(walk.scratch, kInsertKeySql, key, hash, *lowest));
    ANALYSIS_CHECK(
        for_each_card_with_content(walk.scratch, hash, entry.content, [&](std::int64_t card) -> ContactsResult<bool> {
          ANALYSIS_TRY(holds, card_holds_key(walk.scratch, card, key));
          if (holds) ANALYSIS_CHECK(Sql::execute(walk.scratch, kInsertCardSql, key, hash, *lowest, card));
          return true;
        }));
    // Looks up holders by key alone, so contacts with other content turn up as well; the
    // comparison below keeps only those whose content equals the entry's.
    ANALYSIS_TRY(holders, Sql::query(walk.workspace, kKeyHoldersSql, key));
    while (true) {
      ANALYSIS_TRY(row, Sql::next(holders));
      if (!row) break;
      ANALYSIS_TRY(contact, Sql::integer(holders, 0));
      ANALYSIS_TRY(content, committed_contact_content(walk.workspace, contact));
      if (content && *content == entry.content) {
        ANALYSIS_CHECK(Sql::execute(walk.scratch, kInsertContactSql, key, hash, *lowest, contact));
      }
    }
  }
  return {};
}

// One dup21 group: the committed contacts of the hash are counted into the
// entries (a failure here ends the walk), then every identical-content entry
// does its work (a failure there goes into the walk's failure slot, after
// which no entry writes anything).
ContactsResult<void> evaluate_identical_content_group(GroupWalk& walk, const Sha256Digest& hash,
                                                      std::vector<ContentEntry>& entries) {
  {
    ANALYSIS_TRY(contacts, Sql::query(walk.workspace, kContactsOfHashSql, hash));
    while (true) {
      ANALYSIS_TRY(row, Sql::next(contacts));
      if (!row) break;
      ANALYSIS_TRY(contact, Sql::integer(contacts, 0));
      ANALYSIS_TRY(content, committed_contact_content(walk.workspace, contact));
      // A contact without an introducing card has no content to compare and raises no count.
      if (!content) continue;
      for (ContentEntry& entry : entries) {
        // Entries have distinct contents, so at most one can match. A contact matching none is
        // ignored and never opens an entry of its own.
        if (entry.content == *content) {
          entry.committed = saturating_sum(entry.committed, 1);
          break;
        }
      }
    }
  }
  for (const ContentEntry& entry : entries) {
    if (walk.failure) break;
    // One staged card with one committed twin reaches 2 and is worked on; one staged card alone
    // does not.
    if (entry.staged < 1 || saturating_sum(entry.staged, entry.committed) < 2) continue;
    // The failure is stored, not returned, so the outer walk goes on reading. A cancellation or
    // read failure met later is therefore returned ahead of this one, which surfaces only once the
    // walk has reached its end.
    if (auto done = evaluate_entry(walk, hash, entry); !done) walk.failure = done.error();
  }
  return {};
}

}  // namespace

// Encodes the card's properties in ordinal order. Columns are read by position, 5 for the name, 4
// for the value and 3 for the parameters, so a change to the select list must be carried over
// here. A NULL value is passed on as absent, not as empty text.
ContactsResult<std::vector<std::uint8_t>> staged_card_content(sqlite::Connection& scratch, std::int64_t card_ordinal) {
  ANALYSIS_TRY(properties, Sql::query(scratch, kCardPropertiesSql, card_ordinal));
  domain::staging::Dup21Content content;
  while (true) {
    ANALYSIS_TRY(row, Sql::next(properties));
    if (!row) break;
    ANALYSIS_TRY(name, Sql::text(properties, 5));
    ANALYSIS_TRY(value, Sql::optional_text(properties, 4));
    ANALYSIS_TRY(parameters, Sql::text(properties, 3));
    content.add_property(name, value ? std::optional<std::string_view>(*value) : std::nullopt, parameters);
  }
  return content.encode();
}

// Gives three answers: a storage failure when the contact has no row, an empty optional when it
// has no introducing card, else the encoded content of that card.
ContactsResult<std::optional<std::vector<std::uint8_t>>> committed_contact_content(sqlite::Connection& workspace,
                                                                                    std::int64_t contact_id) {
  std::optional<std::int64_t> card;
  {
    ANALYSIS_TRY(contact, Sql::query(workspace, kIntroducingCardSql, contact_id));
    ANALYSIS_TRY(row, Sql::next(contact));
    if (!row) return Sql::storage();
    ANALYSIS_TRY(introducing, Sql::optional_integer(contact, 0));
    card = introducing;
  }
  if (!card) return std::optional<Bytes>();  // created by hand: no content
  ANALYSIS_TRY(properties, Sql::query(workspace, kCommittedPropertiesSql, *card));
  domain::staging::Dup21Content content;
  while (true) {
    ANALYSIS_TRY(row, Sql::next(properties));
    if (!row) break;
    ANALYSIS_TRY(name, Sql::text(properties, 0));
    ANALYSIS_TRY(value, Sql::text(properties, 1));
    ANALYSIS_TRY(parameters, Sql::text(properties, 2));
    content.add_property(name, std::string_view(value), parameters);
  }
  return std::optional<Bytes>(content.encode());
}

// Returns keys in property order and may repeat one that the card holds in several entries;
// evaluate_entry removes repeats with its set.
ContactsResult<std::vector<std::string>> read_card_valid_keys(sqlite::Connection& scratch, std::int64_t card_ordinal) {
  ANALYSIS_TRY(rows, Sql::query(scratch, kCardValidKeysSql, card_ordinal));
  std::vector<std::string> keys;
  while (true) {
    ANALYSIS_TRY(row, Sql::next(rows));
    if (!row) return keys;
    ANALYSIS_TRY(key, Sql::text(rows, 0));
    keys.push_back(std::move(key));
  }
}

// Holds only the card numbers of the current group and the contents needed to tell its entries
// apart, so memory follows the largest group, not the number of cards.
ContactsResult<void> group_identical_content(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                             const std::function<bool()>& cancelled, bool first_import) {
  GroupWalk walk{scratch, workspace, first_import, std::nullopt};
  std::optional<Sha256Digest> group;
  std::vector<std::int64_t> cards_of_group;
  // One group's entries, from the contents of its cards. A card alone in its
  // group has an entry of one staged card, which has work only when a
  // committed contact shares its hash: without one its content, which only
  // tells entries apart, is not read.
  const auto finish_group = [&]() -> ContactsResult<void> {
    if (!group) return {};
    if (cards_of_group.size() == 1) {
      ANALYSIS_TRY(contacts, Sql::query(workspace, kContactsOfHashSql, *group));
      ANALYSIS_TRY(any, Sql::next(contacts));
      if (!any) return {};
    }
    std::vector<ContentEntry> entries;
    // Cards 2, 5 and 8 with contents X, Y and X become two entries: X with two staged cards and Y
    // with one.
    for (const std::int64_t card : cards_of_group) {
      ANALYSIS_TRY(content, staged_card_content(scratch, card));
      bool counted = false;
      for (ContentEntry& entry : entries) {
        if (entry.content == content) {
          entry.staged = saturating_sum(entry.staged, 1);
          counted = true;
          break;
        }
      }
      if (!counted) entries.push_back(ContentEntry{std::move(content), 1, 0, card});
    }
    return evaluate_identical_content_group(walk, *group, entries);
  };
  {
    ANALYSIS_TRY(cards, Sql::query(scratch, kCardsInDup21OrderSql));
    while (true) {
      ANALYSIS_TRY(row, Sql::next(cards));
      if (!row) break;
      // Asked once per card row, before the row is used; the work on a group that has already
      // begun runs through without asking. An empty function means never cancelled.
      if (cancelled && cancelled()) return std::unexpected(ContactsFailure::Cancelled);
      ANALYSIS_TRY(hash_bytes, Sql::blob(cards, 0));
      // The digest has a fixed size, so the length must be checked before the copy, which would
      // otherwise run past its end or leave part of it zero.
      if (hash_bytes.size() != 32) return Sql::storage();
      ANALYSIS_TRY(card, Sql::integer(cards, 1));
      Sha256Digest hash{};
      std::copy(hash_bytes.begin(), hash_bytes.end(), hash.begin());
      // finish_group works on the stored hash and card list, so it has to run before either is
      // replaced by the new group's.
      if (group && *group != hash) {
        ANALYSIS_CHECK(finish_group());
        cards_of_group.clear();
      }
      group = hash;
      cards_of_group.push_back(card);
    }
  }
  // No later hash closes the last group, so it is finished here; with no cards at all this does
  // nothing.
  ANALYSIS_CHECK(finish_group());
  if (walk.failure) return std::unexpected(*walk.failure);
  return {};
}

// Reads all three totals with one statement and reports a database failure of its own kind, not a
// ContactsFailure. No partial totals are returned: the first column of the wrong type ends the
// call, and the failure carries that column's index.
std::expected<WorkspaceTotals, committed::DatabaseFailure> count_workspace_totals(sqlite::Connection& workspace) {
  using committed::DatabaseFailure;
  using committed::DatabaseFailureKind;
  auto s = workspace.prepare_cached(kWorkspaceTotalsSql);
  if (!s) return std::unexpected(DatabaseFailure::sqlite(s.error()));
  auto step = s->step();
  if (!step) return std::unexpected(DatabaseFailure::sqlite(step.error()));
  if (*step != sqlite::StepResult::Row) return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::NoRow));
  WorkspaceTotals totals;
  // Position ties each field to its column: 0 contacts, 1 phones, 2 transactions. Reordering
  // either side alone would swap totals without an error, since all three are integers.
  std::int64_t* fields[] = {&totals.contacts, &totals.phones, &totals.transactions};
  for (int column = 0; column < 3; ++column) {
    if (s->column_type(column) != sqlite::ColumnType::Integer) {
      return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::UnexpectedType, column));
    }
    *fields[column] = s->column_int64(column);
  }
  return totals;
}

}  // namespace tovren::analysis
