// The self-check's readers and its last check on small in-memory databases:
// key holders counted by distinct contact, a resolution state outside the
// three known ones, an absent matching field against a missing match row,
// a row digest of the wrong length, and the foreign-key check after the
// import's own row.
#include <gtest/gtest.h>

#include "application/import/commit/self_check.h"
#include "application/import/commit/self_check_readers.h"

namespace tovren::import_commit::self_check {
namespace {

// Opens a private database for one test: two ":memory:" connections share nothing, so no test sees
// another's rows. A schema that fails to run is reported with its text, but the test goes on,
// because EXPECT does not return.
sqlite::Connection memory(std::string_view schema) {
  auto connection = sqlite::Connection::open(":memory:").value();
  EXPECT_TRUE(connection.exec(schema).has_value()) << schema;
  return connection;
}

TEST(SelfCheckReaders, KeyHoldersAreCountedByDistinctContact) {
  auto w = memory(
      "CREATE TABLE phone_key_holder (normalized_key TEXT, contact_id INTEGER);"
      "INSERT INTO phone_key_holder VALUES ('0511111111',4),('0522222222',4),('0522222222',4),"
      "('0533333333',2),('0533333333',5);");
  struct Case {
    const char* key;
    std::uint64_t count;
    std::optional<std::int64_t> unique;
  };
  // Contact 4 holds 0522222222 in two rows and still counts once, so it stays the unique holder.
  // No holder and two holders both leave unique_holder empty; only holder_count (0 or 2) tells
  // them apart.
  for (const Case& c : {Case{"0500000000", 0, std::nullopt}, Case{"0511111111", 1, 4}, Case{"0522222222", 1, 4},
                        Case{"0533333333", 2, std::nullopt}}) {
    SCOPED_TRACE(c.key);
    const auto holders = read_key_holders(w, c.key).value();
    EXPECT_EQ(holders.holder_count, c.count);
    EXPECT_EQ(holders.unique_holder, c.unique);
  }
}

TEST(SelfCheckReaders, AResolutionStateOutsideTheKnownOnesIsABadStoredValue) {
  auto w = memory(
      "CREATE TABLE resolution_current (normalized_key TEXT, decision_id INTEGER, event_id INTEGER, state TEXT);"
      "CREATE TABLE resolution_decision (decision_id INTEGER, selected_contact_id INTEGER);"
      "INSERT INTO resolution_decision VALUES (1,7),(2,8);"
      "INSERT INTO resolution_current VALUES ('0511111111',1,3,'NeedsReview'),('0522222222',2,4,'Superseded');");
  // A key without a resolution is a successful read of nothing, not an error. The error is kept
  // for a row that exists but holds a state the reader does not know, as 'Superseded' below.
  EXPECT_FALSE(read_current_resolution(w, "0500000000").value().has_value());
  const auto found = read_current_resolution(w, "0511111111").value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->state, kResolutionNeedsReview);
  EXPECT_EQ(found->selected_contact_id, 7);
  EXPECT_EQ(read_current_resolution(w, "0522222222").error(), kBad);
}

TEST(SelfCheckReaders, AMissingMatchRowIsAQueryFailureAndANullFieldIsAbsent) {
  auto w = memory("CREATE TABLE match_result (transaction_id INTEGER, matching_field TEXT);"
                  "INSERT INTO match_result VALUES (1, NULL);");
  // The outer result tells whether the row could be read, the inner optional whether its field is
  // set. Transaction 1 has a row with NULL, so the value is empty; transaction 2 has no row at
  // all, which must not pass for an absent field.
  EXPECT_EQ(read_match_field(w, 1).value(), std::nullopt);
  EXPECT_EQ(read_match_field(w, 2).error(), kQuery);
}

TEST(SelfCheckReaders, ARowDigestOfTheWrongLengthEndsTheWalkEvenOnARowNobodyCompares) {
  // Builds the staged table with its 37 raw columns, a to ak, defaulting to empty text, so the
  // INSERT below names only the columns that matter here.
  std::string columns = "source_row INTEGER";
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r",
                           "s", "t", "u", "v", "w", "x", "y", "z", "aa", "ab", "ac", "ad", "ae", "af", "ag", "ah",
                           "ai", "aj", "ak"}) {
    columns += std::string(", raw_") + name + " TEXT DEFAULT ''";
  }
  columns +=
      ", outcome INTEGER, related_committed_transaction_id INTEGER, first_staged_row INTEGER, interpreted_timestamp "
      "TEXT, txn_type INTEGER, direction INTEGER, amount_minor TEXT, total_minor TEXT, balance_before_minor TEXT, "
      "balance_after_minor TEXT, commission_j_minor TEXT, commission_k_minor TEXT, commission_l_minor TEXT, "
      "commission_m_minor TEXT, fee_minor TEXT, dup15_raw_hash BLOB, dup15_value_hash BLOB, match_status INTEGER, "
      "match_conflict_state INTEGER, match_reason TEXT, match_attributed_contact INTEGER, match_holder_count "
      "INTEGER, match_key TEXT, rowgen_hash BLOB";
  // Row 3 leaves its row digest NULL, which is allowed and read as absent. Row 4 carries 31 bytes
  // instead of 32 and has outcome 5, an empty row, so the length has to be checked while reading
  // and not where digests are compared.
  auto s = memory("CREATE TABLE transactions (" + columns + ");" +
                  "INSERT INTO transactions (source_row, outcome, dup15_raw_hash, dup15_value_hash, rowgen_hash) "
                  "VALUES (3, 0, zeroblob(32), zeroblob(32), NULL), (4, 5, zeroblob(32), zeroblob(32), "
                  "zeroblob(31));");
  StagedTransactions rows(s);
  auto first = rows.next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_FALSE((*first)->rowgen_hash.has_value());
  EXPECT_EQ(rows.next().error(), kBad);
}

TEST(SelfCheckForeignKeys, AnyViolationAfterTheImportRowIsADifference) {
  // Enforcement is switched off so that the orphan child inserted later is accepted; with it on,
  // that INSERT would fail and the check would have nothing to find. Child 1 points to parent 1
  // and passes, child 2 points to no parent.
  auto w = memory("PRAGMA foreign_keys=OFF; CREATE TABLE parent (id INTEGER PRIMARY KEY); CREATE TABLE child (parent_id INTEGER REFERENCES "
                  "parent(id)); INSERT INTO parent VALUES (1); INSERT INTO child VALUES (1);");
  EXPECT_EQ(check_foreign_keys(w), kSelfCheckPassed);
  ASSERT_TRUE(w.exec("INSERT INTO child VALUES (2);").has_value());
  EXPECT_EQ(check_foreign_keys(w), kSelfCheckForeignKeys);
}

}  // namespace
}  // namespace tovren::import_commit::self_check
