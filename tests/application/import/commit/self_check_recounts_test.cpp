// The self-check's one-pass recounts on a small in-memory workspace: every
// figure counts exactly the rows its count statement would count (the
// import's occurrences only, each once, a transaction twice when two
// occurrences name it, a NULL conflict state as "None", sums of any length,
// an occurrence naming no transaction row, an empty row with a transaction),
// and the phone entries are counted by evaluation for each kind of owner.
#include <gtest/gtest.h>

#include <string>

#include "application/import/commit/self_check_recounts.h"
#include "domain/rule_set.h"

namespace tovren::import_commit::self_check {
namespace {

constexpr std::string_view kSchema =
    "CREATE TABLE transaction_occurrence (occurrence_id INTEGER PRIMARY KEY, import_id INTEGER, source_record "
    "INTEGER, transaction_id INTEGER, classification TEXT, UNIQUE(import_id, source_record));"
    "CREATE TABLE business_transaction (transaction_id INTEGER PRIMARY KEY, account_id INTEGER, introduced_import_id "
    "INTEGER, transaction_type TEXT, direction TEXT, amount_minor TEXT, total_minor TEXT, fee_minor TEXT, "
    "interpreted_at TEXT);"
    "CREATE TABLE match_result (transaction_id INTEGER PRIMARY KEY, status TEXT, conflict_state TEXT);"
    "CREATE TABLE phone_entry (phone_id INTEGER PRIMARY KEY, transaction_id INTEGER, contact_id INTEGER);"
    "CREATE TABLE phone_evaluation (phone_id INTEGER PRIMARY KEY, state TEXT, reason TEXT);"
    "CREATE TABLE card_occurrence (card_id INTEGER PRIMARY KEY, import_id INTEGER, contact_id INTEGER);";

// Import 7: transaction 1 twice (New and in-file duplicate), a New row with
// a 21-digit amount and a fee, a duplicate of an earlier import's
// transaction on account 2 under a resolved conflict, two empty rows (one
// with a transaction), a New row naming no transaction row, one without a
// transaction, one whose transaction has no match result, and one whose
// amount is no minor-unit text; import 8 is someone else's.
constexpr std::string_view kRows =
    "INSERT INTO business_transaction VALUES"
    " (1, 1, 7, 'Pay to merchant', 'دائن', '150', '200', NULL, '2024-03-05 09:07'),"
    " (2, 1, 7, 'Pay to merchant', 'دائن', '999999999999999999999', NULL, '-5', '2024-03-01 10:00'),"
    " (3, 2, 6, 'Administration', 'مدين', '7', NULL, NULL, '2024-02-01 00:00'),"
    " (4, 1, 7, 'Pay to merchant', 'دائن', '1', NULL, NULL, '2024-02-01 00:00'),"
    " (5, 1, 7, 'Pay to merchant', 'دائن', '1', NULL, NULL, '2024-02-01 00:00'),"
    " (6, 3, 7, 'Pay to merchant', 'دائن', '1x', NULL, NULL, '2024-02-01 00:00'),"
    " (9, 1, 8, 'Pay to merchant', 'دائن', '5', NULL, NULL, '2024-02-01 00:00');"
    "INSERT INTO match_result VALUES (1, 'Matched', NULL), (2, 'Matched', NULL), (3, 'Conflict', 'Resolved'),"
    " (4, 'Unmatched', NULL), (6, 'Unmatched', NULL), (9, 'Matched', NULL);"
    "INSERT INTO transaction_occurrence VALUES (1, 7, 3, 1, 'New'), (2, 7, 4, 2, 'New'), (3, 7, 5, 3, 'Duplicate'),"
    " (4, 7, 6, 1, 'InFileDuplicate'), (5, 7, 7, NULL, 'EmptyRow'), (6, 7, 8, 4, 'EmptyRow'), (7, 7, 9, 99, 'New'),"
    " (8, 7, 10, NULL, 'New'), (9, 7, 11, 5, 'New'), (10, 7, 12, 6, 'New'), (11, 8, 3, 9, 'New');"
    "INSERT INTO phone_entry VALUES (1, 1, NULL), (2, 1, NULL), (3, 2, NULL), (4, 99, NULL), (5, 9, NULL),"
    " (6, NULL, 5), (7, NULL, 6);"
    "INSERT INTO phone_evaluation VALUES (1, 'Valid', 'Eligible'), (2, 'Invalid', 'NoDigits'),"
    " (3, 'Valid', 'Eligible'), (4, 'Valid', 'Eligible'), (5, 'Valid', 'Eligible'), (6, 'Valid', 'Eligible'),"
    " (7, 'Invalid', 'NoDigits');"
    "INSERT INTO card_occurrence VALUES (1, 7, 5), (2, 8, 6);";

class RecountsTest : public ::testing::Test {
 protected:
  RecountsTest() : workspace_(open()), scratch_(sqlite::Connection::open(":memory:").value()) {}

  static sqlite::Connection open() {
    auto connection = sqlite::Connection::open(":memory:").value();
    EXPECT_TRUE(connection.exec(std::string(kSchema) + std::string(kRows)).has_value());
    return connection;
  }

  SelfCheckContext context() {
    return SelfCheckContext{domain::built_in_rule_set(), workspace_, scratch_, header_, "", 7, fingerprint_, 1};
  }

  sqlite::Connection workspace_;
  sqlite::Connection scratch_;
  StagedHeader header_;
  Sha256Digest fingerprint_{};
};

TEST_F(RecountsTest, TheOccurrencePassCountsWhatEachCountStatementCounts) {
  const SelfCheckContext c = context();
  Recounts recounts(c);
  auto pass = recounts.occurrences();
  ASSERT_TRUE(pass.has_value());
  const OccurrenceRecount& r = **pass;
  EXPECT_EQ(r.occurrences, 10);
  EXPECT_EQ(r.by_classification, (std::array<std::int64_t, 4>{6, 1, 1, 2}));
  EXPECT_EQ(r.not_empty, 8);
  EXPECT_EQ(r.dangling, 1);       // transaction 99
  EXPECT_EQ(r.misclassified, 2);  // the empty row with transaction 4, the New row without one
  EXPECT_EQ(r.account_records, (std::map<std::int64_t, std::int64_t>{{1, 4}, {2, 1}, {3, 1}}));
  EXPECT_EQ(recounts.introduced_transactions().value(), 5);
}

TEST_F(RecountsTest, SummaryGroupsAddUpExactlyAndKeepTheirExtremeMinutes) {
  const SelfCheckContext c = context();
  Recounts recounts(c);
  const OccurrenceRecount& r = *recounts.occurrences().value();
  struct Group {
    SummaryKey key;
    std::int64_t rows;
    std::string amount, total, fee;
    std::int64_t totals, fees;
    std::string first, last;
    bool malformed;
  };
  const Group expected[] = {
      {{1, "InFileDuplicate", "Pay to merchant", "دائن", "Matched", "None"}, 1, "150", "200", "0", 1, 0,
       "2024-03-05 09:07", "2024-03-05 09:07", false},
      {{1, "New", "Pay to merchant", "دائن", "Matched", "None"}, 2, "1000000000000000000149", "200", "-5", 1, 1,
       "2024-03-01 10:00", "2024-03-05 09:07", false},
      {{2, "Duplicate", "Administration", "مدين", "Conflict", "Resolved"}, 1, "7", "0", "0", 0, 0,
       "2024-02-01 00:00", "2024-02-01 00:00", false},
      {{3, "New", "Pay to merchant", "دائن", "Unmatched", "None"}, 1, "0", "0", "0", 0, 0, "2024-02-01 00:00",
       "2024-02-01 00:00", true},
      // No staged group asks for it, as no staged summary is of empty rows.
      {{1, "EmptyRow", "Pay to merchant", "دائن", "Unmatched", "None"}, 1, "1", "0", "0", 0, 0, "2024-02-01 00:00",
       "2024-02-01 00:00", false},
  };
  ASSERT_EQ(r.summaries.size(), std::size(expected));
  for (const Group& g : expected) {
    SCOPED_TRACE(g.key.classification + " on account " + std::to_string(g.key.account_id));
    const auto found = r.summaries.find(g.key);
    ASSERT_NE(found, r.summaries.end());
    const SummaryRecount& s = found->second;
    EXPECT_EQ(s.rows, g.rows);
    EXPECT_EQ(s.malformed, g.malformed);
    if (!g.malformed) {
      EXPECT_EQ(s.amount.text(), g.amount);
      EXPECT_EQ(s.total.text(), g.total);
      EXPECT_EQ(s.fee.text(), g.fee);
    }
    EXPECT_EQ(s.totals, g.totals);
    EXPECT_EQ(s.fees, g.fees);
    EXPECT_EQ(s.first, g.first);
    EXPECT_EQ(s.last, g.last);
  }
}

TEST_F(RecountsTest, PhoneEntriesAreCountedByEvaluationForEachOwner) {
  const SelfCheckContext c = context();
  Recounts recounts(c);
  struct Case {
    bool transactions;
    const char* state;
    const char* reason;
    std::int64_t count;
  };
  // Transaction 1 counts once per occurrence naming it; transaction 99 has no
  // row but its entry is the occurrence's all the same.
  for (const Case& k : {Case{true, "Valid", "Eligible", 4}, Case{true, "Invalid", "NoDigits", 2},
                        Case{true, "Valid", "NoDigits", 0}, Case{false, "Valid", "Eligible", 1},
                        Case{false, "Invalid", "NoDigits", 0}}) {
    SCOPED_TRACE(std::string(k.transactions ? "transactions " : "contacts ") + k.state + " " + k.reason);
    EXPECT_EQ(recounts.phone_entries(k.transactions, k.state, k.reason).value(), k.count);
  }
}

TEST_F(RecountsTest, APassThatCannotBeReadIsAQueryFailure) {
  ASSERT_TRUE(workspace_.exec("DROP TABLE match_result; DROP TABLE phone_evaluation;").has_value());
  const SelfCheckContext c = context();
  Recounts recounts(c);
  EXPECT_EQ(recounts.occurrences().error(), kQuery);
  EXPECT_EQ(recounts.phone_entries(true, "Valid", "Eligible").error(), kQuery);
}

}  // namespace
}  // namespace tovren::import_commit::self_check
