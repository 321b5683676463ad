// The merge of the staged and the committed key streams.
#include "application/import/analysis/shared_keys.h"

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "application/import/analysis/contacts_classification.h"
#include "application/import/analysis/contacts_sql.h"
#include "application/import/analysis/ordered_key_reader.h"

namespace tovren::analysis {
namespace {

using Sql = detail::SqlSteps<ContactsFailure, ContactsFailure::Storage>;

// Finds phone keys with more than one holder by walking two sorted streams side by side and taking
// the smaller of their head keys in each round. Both runs of that key are counted first; the
// counts then decide the case, and the holders are queried again by key because the runs keep no
// ids. The merge relies on both statements sorting keys in the order in which std::string compares
// them, byte by byte. If one side sorted differently, a shared key could be met in two separate
// rounds and be missed.
constexpr std::string_view kStagedKeysSql =
    "SELECT DISTINCT normalized_key, card_ordinal FROM card_phone_entries WHERE state = 0 AND normalized_key IS NOT "
    "NULL ORDER BY normalized_key ASC, card_ordinal ASC;";
constexpr std::string_view kCommittedKeysSql =
    "SELECT normalized_key, contact_id FROM phone_key_holder ORDER BY normalized_key ASC, contact_id ASC;";
constexpr std::string_view kKeyCardsSql =
    "SELECT DISTINCT normalized_key, card_ordinal FROM card_phone_entries WHERE normalized_key = ?1 AND state = 0 "
    "ORDER BY card_ordinal ASC;";
constexpr std::string_view kSharedKeyHoldersSql =
    "SELECT contact_id FROM phone_key_holder WHERE normalized_key = ?1 ORDER BY contact_id ASC;";
constexpr std::string_view kInsertInFileSql =
    "INSERT OR IGNORE INTO matching_shared_in_file_keys (key, card_ordinal) VALUES (?1, ?2);";
constexpr std::string_view kInsertSvcKeySql =
    "INSERT OR IGNORE INTO matching_shared_staged_vs_committed_keys (key) VALUES (?1);";
constexpr std::string_view kInsertSvcCardSql =
    "INSERT OR IGNORE INTO matching_shared_svc_cards (key, card_ordinal) VALUES (?1, ?2);";
constexpr std::string_view kInsertSvcContactSql =
    "INSERT OR IGNORE INTO matching_shared_svc_contacts (key, contact_id) VALUES (?1, ?2);";

// The key of a reader's next row: none at the end, Storage for a failure.
template <typename Id>
ContactsResult<std::optional<std::string>> next_key(OrderedKeyReader<Id>& reader) {
  const auto& slot = reader.peek();
  switch (slot.state) {
    case KeyReaderSlot<Id>::State::Row: return std::optional<std::string>(slot.row.key);
    case KeyReaderSlot<Id>::State::End: return std::optional<std::string>();
    // A slot that is still NotRead after the peek counts as a failure, so it cannot pass for the
    // end of the stream and cut the merge short.
    case KeyReaderSlot<Id>::State::NotRead:
    case KeyReaderSlot<Id>::State::Failure: break;
  }
  return Sql::storage();
}

// Consumes the run of rows with `key`; answers its length.
template <typename Id>
ContactsResult<std::uint64_t> consume_run(OrderedKeyReader<Id>& reader, const std::string& key) {
  std::uint64_t run = 0;
  while (true) {
    ANALYSIS_TRY(next, next_key(reader));
    // The first row of another key stays unconsumed for a later round. A run of 0 is a normal
    // answer: this stream does not hold the key.
    if (!next || *next != key) return run;
    ++run;
    reader.consume();
  }
}

// Every card that holds the key through a Valid entry, to `insert_sql`.
ContactsResult<void> record_cards(sqlite::Connection& scratch, const std::string& key, std::string_view insert_sql) {
  ANALYSIS_TRY(cards, Sql::query(scratch, kKeyCardsSql, key));
  while (true) {
    ANALYSIS_TRY(row, Sql::next(cards));
    if (!row) return {};
    // Column 1, because the statement selects the key ahead of the ordinal.
    ANALYSIS_TRY(card, Sql::integer(cards, 1));
    ANALYSIS_CHECK(Sql::execute(scratch, insert_sql, key, card));
  }
}

std::int64_t item_count_of(std::uint64_t holders) {
  // Clamps instead of converting blindly: 9223372036854775808 holders become 9223372036854775807,
  // not a negative count.
  return holders > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(holders);
}

ContactsResult<void> conflict_finding(sqlite::Connection& scratch, std::uint64_t holders) {
  return insert_contact_finding(scratch, ContactFinding{domain::FindingCode::MatchingConflict,
                                                        domain::FindingSeverity::Info, kFindingAtFile, std::nullopt,
                                                        std::nullopt, item_count_of(holders)});
}

}  // namespace

ContactsResult<void> record_shared_keys(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                        const std::function<bool()>& cancelled) {
  ANALYSIS_TRY(staged_rows, Sql::query(scratch, kStagedKeysSql));
  ANALYSIS_TRY(committed_rows, Sql::query(workspace, kCommittedKeysSql));
  StagedKeyReader staged(std::move(staged_rows));
  CommittedKeyReader committed(std::move(committed_rows));
  while (true) {
    // Looking at the heads consumes nothing, so the stream with the larger key keeps its row until
    // that key's turn.
    ANALYSIS_TRY(staged_key, next_key(staged));
    ANALYSIS_TRY(committed_key, next_key(committed));
    if (!staged_key && !committed_key) break;
    // 1.
    if (cancelled && cancelled()) return std::unexpected(ContactsFailure::Cancelled);
    // 2, 3.
    const std::string key = !staged_key                                          ? *committed_key
                            : !committed_key || *staged_key <= *committed_key ? *staged_key
                                                                                 : *committed_key;
    // With heads A (staged) and B (committed) the key is A, and the committed run is 0. At least
    // one run is 1 or more, so every round moves forward. DISTINCT in the staged statement makes a
    // card that lists the key twice count once.
    ANALYSIS_TRY(cards, consume_run(staged, key));
    ANALYSIS_TRY(holders, consume_run(committed, key));
    // 4.
    if (cards >= 2 && holders == 0) {
      // Cards 3 and 7 with no contact give counts 2 and 0: two card rows and one finding with item
      // count 2. Counts of 1 and 0, or 0 and 2, match neither case and record nothing.
      ANALYSIS_CHECK(record_cards(scratch, key, kInsertInFileSql));
      ANALYSIS_CHECK(conflict_finding(scratch, cards));
    }
    // 5.
    if (cards >= 1 && holders >= 1) {
      // One card and two contacts give one key row, one card row, two contact rows and one finding
      // with item count 3. This case needs a holder and the one above needs none, so a key never
      // gets both findings.
      ANALYSIS_CHECK(Sql::execute(scratch, kInsertSvcKeySql, key));
      ANALYSIS_CHECK(record_cards(scratch, key, kInsertSvcCardSql));
      ANALYSIS_TRY(contacts, Sql::query(workspace, kSharedKeyHoldersSql, key));
      while (true) {
        ANALYSIS_TRY(row, Sql::next(contacts));
        if (!row) break;
        ANALYSIS_TRY(contact, Sql::integer(contacts, 0));
        ANALYSIS_CHECK(Sql::execute(scratch, kInsertSvcContactSql, key, contact));
      }
      ANALYSIS_CHECK(conflict_finding(scratch, cards + holders));
    }
  }
  staged.release();
  committed.release();
  return {};
}

}  // namespace tovren::analysis
