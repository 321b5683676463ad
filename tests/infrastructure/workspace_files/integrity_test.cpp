// The integrity check on a real workspace schema: a sound file reports its
// counter row and the same full digest as the digest itself; a flipped byte
// in an encrypted page, a wrong data-key generation and a schema that the
// migrations do not make are refused; the file is never changed and the
// connection keeps its own page-cache size. The real schema also takes the
// change log. An index entry that does not match its row is found by the
// index lookups alone and refused like any other unsound file; the statement
// tables' indexes are proved one by one. Derived state of the committed views
// that differs from its recomputation is refused too.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "../database/import_rows.h"
#include "infrastructure/database/transaction_views.h"
#include "infrastructure/database/workspace_schema.h"
#include "infrastructure/workspace_files/index_entry_check.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "write_fixture.h"

namespace tovren::r5::test {
namespace {

class IntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path());
    db_ = root_ / "workspace.db";
    auto created = sqlite::Connection::open(db_, {sqlite::OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(created->apply_key(kKey).has_value());
    ASSERT_TRUE(database::create_workspace_schema(*created).has_value());
    ASSERT_TRUE(created->exec("INSERT INTO tovren_compat VALUES(1, 1);"
                              "INSERT INTO tovren_txn VALUES(1, 4, x'00112233445566778899aabbccddeeff');"));
  }

  sqlite::Connection open() {
    auto c = database::open_keyed_database_file(db_, kKey, database::KeyedAccess::kReadWrite);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  static std::int64_t cache_size(sqlite::Connection& c) {
    auto size = c.prepare("PRAGMA cache_size");
    EXPECT_TRUE(size.has_value());
    auto row = size->step();
    EXPECT_TRUE(row.has_value() && *row == sqlite::StepResult::Row);
    return size->column_int64(0);
  }

  static std::string first_text(sqlite::Connection& c, std::string_view sql) {
    auto statement = c.prepare(sql);
    EXPECT_TRUE(statement.has_value());
    auto row = statement->step();
    EXPECT_TRUE(row.has_value() && *row == sqlite::StepResult::Row);
    return std::string(statement->column_text(0));
  }

  std::vector<char> bytes() {
    std::ifstream in(db_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  tovren::testing::TempDir dir_;
  fs::path root_;
  fs::path db_;
};

TEST_F(IntegrityTest, SoundFileReportsItsRowAndFullDigest) {
  auto c = open();
  ASSERT_TRUE(c.exec("PRAGMA cache_size=-3000;"));
  auto result = check_database_integrity(c, kKey, 1);
  EXPECT_EQ(cache_size(c), -3000);
  ASSERT_TRUE(result.has_value()) << durability::r5_error_code(result.error());
  EXPECT_EQ(result->txn.seq, 4u);
  EXPECT_EQ(result->txn.nonce, kNonce);
  EXPECT_EQ(result->digest, full_digest_of(c));
  EXPECT_TRUE(c.is_autocommit());

  auto logs = database::install_change_log(c);
  ASSERT_TRUE(logs.has_value()) << durability::r5_error_code(logs.error());
  EXPECT_GT(logs->size(), 10u);
}

// Tables of a few hundred rows are digested on the helper connections and
// their indexes checked one by one; the answer is the digest of one reader.
TEST_F(IntegrityTest, LargerTablesGiveTheSameDigestAndRow) {
  {
    auto c = open();
    ASSERT_TRUE(c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                       "INSERT INTO app_metadata SELECT 'key ' || i, 'value ' || (i % 7) FROM n;"));
    auto planned = plan_index_checks(c, "app_metadata", 2);
    ASSERT_TRUE(planned.has_value());
    EXPECT_EQ(planned->orders.size(), 1u);
  }
  auto c = open();
  auto result = check_database_integrity(c, kKey, 1);
  ASSERT_TRUE(result.has_value()) << durability::r5_error_code(result.error());
  EXPECT_EQ(result->txn.seq, 4u);
  EXPECT_EQ(result->digest, full_digest_of(c));
  EXPECT_GT(result->digest.item_count, 600u);
}

// A table of many thousand rows is digested on the helpers in ranges of its
// rowids, a row below the first rowid and one far above the others included:
// the parts add up to the digest of one reader.
TEST_F(IntegrityTest, LargeTableDigestedInRangesGivesTheSameDigest) {
  {
    auto c = open();
    ASSERT_TRUE(c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                       "INSERT INTO app_metadata SELECT 'key ' || i, 'value ' || (i % 7) FROM n;"
                       "INSERT INTO app_metadata(rowid, key, value) VALUES(-9, 'below', 'v'), (-1, 'just below', 'v');"));
  }
  auto c = open();
  auto result = check_database_integrity(c, kKey, 1);
  ASSERT_TRUE(result.has_value()) << durability::r5_error_code(result.error());
  EXPECT_EQ(result->digest, full_digest_of(c));
  EXPECT_GT(result->digest.item_count, 20002u);
}

// The statement tables' indexes (expressions, unique keys, several columns)
// are all checked one by one.
TEST_F(IntegrityTest, TransactionIndexesArePlannedOneByOne) {
  auto c = open();
  auto planned = plan_index_checks(c, "business_transaction", 2);
  ASSERT_TRUE(planned.has_value());
  EXPECT_EQ(planned->orders.size(), 8u);
  EXPECT_EQ(planned->lookups.size(), 4u);
}

TEST_F(IntegrityTest, RefusalsLeaveTheFileUnchanged) {
  {
    auto c = open();
    const std::int64_t own_cache = cache_size(c);
    auto wrong_generation = check_database_integrity(c, kKey, 2);
    EXPECT_EQ(cache_size(c), own_cache);
    ASSERT_FALSE(wrong_generation.has_value());
    EXPECT_EQ(wrong_generation.error(), R5Error::WorkspaceCompatibilityRejected);
    EXPECT_TRUE(c.is_autocommit());
  }
  {
    auto c = open();
    ASSERT_TRUE(c.exec("CREATE TABLE stray(x);"));
    auto foreign = check_database_integrity(c, kKey, 1);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error(), R5Error::WorkspaceCompatibilityRejected);
  }
  // One flipped byte inside the second encrypted page.
  std::vector<char> image = bytes();
  ASSERT_GT(image.size(), 8192u);
  image[4096 + 100] = static_cast<char>(image[4096 + 100] ^ 0x01);
  {
    std::ofstream out(db_, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
  }
  auto c = open();
  auto corrupt = check_database_integrity(c, kKey, 1);
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(corrupt.error(), R5Error::RecoveryVerifyFailed);
  EXPECT_EQ(bytes(), image);
}

// The index's entry is built from another definition and the stored
// definition is then put back: the schema text, the page structure and every
// entry count are sound (the whole-file quick check passes), and only the
// lookup of the row in its index fails.
TEST_F(IntegrityTest, IndexEntryThatDoesNotMatchItsRowIsRefused) {
  std::string definition;
  {
    auto c = open();
    auto imported = c.exec("BEGIN;" + database::testing::statement_import(true));
    ASSERT_TRUE(imported.has_value()) << imported.error().message;
    ASSERT_TRUE(database::settle_transaction_views(c).has_value());
    ASSERT_TRUE(c.exec("COMMIT;"));
    auto sound = check_database_integrity(c, kKey, 1);
    ASSERT_TRUE(sound.has_value()) << durability::r5_error_code(sound.error());
    definition = first_text(c, "SELECT sql FROM sqlite_schema WHERE name='ix_tx_time'");
    ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql='CREATE INDEX ix_tx_time ON "
                       "business_transaction(transaction_number, interpreted_at)' WHERE name='ix_tx_time';"));
  }
  {
    auto c = open();
    ASSERT_TRUE(c.exec("REINDEX ix_tx_time;"));
  }
  {
    auto c = open();
    ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql=" +
                       database::testing::sql_text(definition) + " WHERE name='ix_tx_time';"));
  }
  auto c = open();
  EXPECT_EQ(first_text(c, "SELECT sql FROM sqlite_schema WHERE name='ix_tx_time'"), definition);
  EXPECT_EQ(first_text(c, "PRAGMA quick_check"), "ok");
  EXPECT_NE(first_text(c, "PRAGMA integrity_check"), "ok");
  const std::vector<char> image = bytes();
  auto refused = check_database_integrity(c, kKey, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), R5Error::RecoveryVerifyFailed);
  EXPECT_TRUE(c.is_autocommit());
  EXPECT_EQ(bytes(), image);
}

// The committed views' derived state is proved equal to its recomputation: a
// stored row, a count, a missing or extra row and a mark left over each make
// the file refused, unchanged.
TEST_F(IntegrityTest, DerivedStateThatDiffersFromItsRecomputationIsRefused) {
  {
    auto c = open();
    ASSERT_TRUE(c.exec("BEGIN;" + database::testing::statement_import(true)));
    ASSERT_TRUE(database::settle_transaction_views(c).has_value());
    ASSERT_TRUE(c.exec("COMMIT;"));
    ASSERT_EQ(first_text(c, "SELECT count(*) FROM transaction_view_state"), "1");
    auto sound = check_database_integrity(c, kKey, 1);
    ASSERT_TRUE(sound.has_value()) << durability::r5_error_code(sound.error());
  }
  const std::vector<char> pristine = bytes();
  const char* corruptions[] = {
      "UPDATE transaction_view_state SET is_break=1-is_break;",
      "UPDATE transaction_view_state SET is_current=1-is_current;",
      "UPDATE transaction_view_state SET match_status='Matched';",
      "UPDATE account_view_count SET transactions=transactions+1;",
      "DELETE FROM account_view_count;",
      "DELETE FROM transaction_view_state;",
      "INSERT INTO transaction_view_state SELECT transaction_id+1,account_id,transaction_type,direction,match_status,"
      "conflict_state,sale_ready,review_kind,is_current,is_break FROM transaction_view_state;",
      "INSERT INTO view_pending_transaction SELECT transaction_id FROM transaction_view_state;",
      "INSERT INTO view_pending_key VALUES('0521234567');",
  };
  for (const char* corruption : corruptions) {
    SCOPED_TRACE(corruption);
    {
      std::ofstream out(db_, std::ios::binary | std::ios::trunc);
      out.write(pristine.data(), static_cast<std::streamsize>(pristine.size()));
    }
    auto c = open();
    ASSERT_TRUE(c.exec(corruption));
    const std::vector<char> image = bytes();
    auto refused = check_database_integrity(c, kKey, 1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), R5Error::RecoveryVerifyFailed);
    EXPECT_TRUE(c.is_autocommit());
    EXPECT_EQ(bytes(), image);
  }
}

}  // namespace
}  // namespace tovren::r5::test
