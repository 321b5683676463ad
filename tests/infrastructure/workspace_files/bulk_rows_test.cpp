// A write's bulk of rows folded from their tables rather than logged one by
// one: whatever the body does to the rows of the bulk (more inserts, updates
// on either side of its first rowid, removals), the digest the write stores
// is the file's full digest; a write cannot commit before the fold; and a
// row changed outside a write, or a bulk left over between writes, is still
// caught.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite_query.h"
#include "write_fixture.h"

namespace tovren::r5::bulk_rows_test {
namespace {

using test::full_digest_of;
using Outcome = WriteOutcome<std::int64_t, std::string>;

// The bulk table as the workspace's schema has it, and one of the tables it
// may name, with two rows before any bulk.
constexpr std::string_view kBulkSchema =
    "CREATE TABLE change_log_bulk_rows (table_name TEXT COLLATE BINARY PRIMARY KEY, first_rowid INTEGER NOT NULL, "
    "unfolded_until_removed TEXT COLLATE BINARY NOT NULL CHECK(unfolded_until_removed = '') REFERENCES "
    "change_log_bulk_rows(table_name) DEFERRABLE INITIALLY DEFERRED) STRICT;"
    "CREATE TABLE match_result (transaction_id INTEGER PRIMARY KEY, status TEXT NOT NULL);"
    "INSERT INTO match_result VALUES(1, 'before'), (2, 'before');";

constexpr std::array<std::string_view, 1> kTables = {"match_result"};

class BulkRowsTest : public test::WriteFixture {
 protected:
  void SetUp() override { build(5, kBulkSchema); }

  // A write whose body leaves a bulk to the fold, runs `before_fold`, folds
  // unless told not to, then runs `after_fold`.
  Outcome write(std::string_view before_fold, bool fold = true, std::string_view after_fold = {}) {
    return r5_write_transaction(
        *admission_, WriteSite::W04, [&](sqlite::Connection& c) -> std::expected<std::int64_t, std::string> {
          if (!leave_bulk_rows_to_the_fold(c, kTables)) return std::unexpected(std::string("bulk"));
          if (!c.exec(before_fold)) return std::unexpected(std::string("before"));
          if (fold && !fold_bulk_rows(c)) return std::unexpected(std::string("fold"));
          if (!after_fold.empty() && !c.exec(after_fold)) return std::unexpected(std::string("after"));
          return 0;
        });
  }
  std::string rows() {
    auto fresh = reopen();
    auto text = sqlite::query_text(fresh, "SELECT group_concat(transaction_id||':'||status, ' ') FROM "
                                          "(SELECT * FROM match_result ORDER BY transaction_id)");
    return text && *text ? **text : std::string();
  }
};

struct BulkCase {
  const char* name;
  const char* before_fold;
  const char* after_fold;
  const char* rows;
};

class BulkRowsCaseTest : public BulkRowsTest, public ::testing::WithParamInterface<BulkCase> {};

TEST_P(BulkRowsCaseTest, TheStoredDigestIsTheFiles) {
  const BulkCase& c = GetParam();
  ASSERT_TRUE(write(c.before_fold, true, c.after_fold).committed()) << c.name;
  EXPECT_EQ(rows(), c.rows) << c.name;
  auto fresh = reopen();
  const DigestState full = full_digest_of(fresh);
  EXPECT_EQ(full.digest, disk_anchor().committed.digest) << c.name;
  EXPECT_EQ(full.item_count, disk_anchor().committed.row_count) << c.name;
  EXPECT_EQ(sqlite::query_int64(fresh, "SELECT count(*) FROM change_log_bulk_rows")->value_or(-1), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    WhateverTheBodyDoesToTheBulk, BulkRowsCaseTest,
    ::testing::Values(
        BulkCase{"rows inserted", "INSERT INTO match_result VALUES(3,'new'),(4,'new');", "",
                 "1:before 2:before 3:new 4:new"},
        BulkCase{"a row of the bulk changed",
                 "INSERT INTO match_result VALUES(3,'new'); UPDATE match_result SET status='changed' WHERE "
                 "transaction_id=3;",
                 "", "1:before 2:before 3:changed"},
        BulkCase{"a row of the bulk removed",
                 "INSERT INTO match_result VALUES(3,'new'),(4,'new'); DELETE FROM match_result WHERE transaction_id=3;",
                 "", "1:before 2:before 4:new"},
        BulkCase{"rows before the bulk changed and removed",
                 "INSERT INTO match_result VALUES(3,'new'); UPDATE match_result SET status='changed' WHERE "
                 "transaction_id=1; DELETE FROM match_result WHERE transaction_id=2;",
                 "", "1:changed 3:new"},
        BulkCase{"a row moved into the bulk",
                 "INSERT INTO match_result VALUES(3,'new'); UPDATE match_result SET transaction_id=9 WHERE "
                 "transaction_id=1;",
                 "", "2:before 3:new 9:before"},
        BulkCase{"a row of the bulk moved before it",
                 "INSERT INTO match_result VALUES(3,'new'),(4,'new'); UPDATE match_result SET transaction_id=0 WHERE "
                 "transaction_id=4;",
                 "", "0:new 1:before 2:before 3:new"},
        BulkCase{"the bulk's rows changed after the fold", "INSERT INTO match_result VALUES(3,'new');",
                 "UPDATE match_result SET status='later' WHERE transaction_id=3; INSERT INTO match_result "
                 "VALUES(5,'after');",
                 "1:before 2:before 3:later 5:after"},
        BulkCase{"nothing inserted", "", "", "1:before 2:before"}),
    [](const ::testing::TestParamInfo<BulkCase>& param_info) {
      std::string name;
      for (const char ch : std::string_view(param_info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// A write that never folds its bulk fails before anything of it is
// anchored: its rows and the bulk's own row go with it, the session goes on,
// and the next write commits as usual.
TEST_F(BulkRowsTest, AWriteThatDoesNotFoldItsBulkIsNotCommitted) {
  Outcome outcome = write("INSERT INTO match_result VALUES(3,'new');", false);
  EXPECT_EQ(outcome.result, WriteResult::NotCommitted);
  EXPECT_EQ(outcome.reason, NotCommittedReason::Failed);
  EXPECT_FALSE(with_record([](durability::WorkspaceConnection& r) { return r.retired; }));
  EXPECT_EQ(rows(), "1:before 2:before");
  ASSERT_TRUE(write("INSERT INTO match_result VALUES(3,'new');").committed());
  auto fresh = reopen();
  EXPECT_EQ(full_digest_of(fresh).digest, disk_anchor().committed.digest);
}

// Outside a write nothing is left out of the log: a row of a bulk table
// changed by another connection still breaks the digest agreement, and a
// bulk row left behind (which would leave rows out of the log) makes the
// connection check before the next write refuse it and fence the session.
TEST_F(BulkRowsTest, ARowChangedOutsideAWriteIsStillCaught) {
  ASSERT_TRUE(write("INSERT INTO match_result VALUES(3,'new');").committed());
  {
    auto other = reopen();
    ASSERT_TRUE(other.exec("UPDATE match_result SET status='outside' WHERE transaction_id=3;"));
  }
  ASSERT_TRUE(write("INSERT INTO match_result VALUES(4,'new');").committed());
  auto fresh = reopen();
  EXPECT_NE(full_digest_of(fresh).digest, disk_anchor().committed.digest);

  {
    // A bulk row left behind, which no write could have committed.
    auto other = reopen();
    ASSERT_TRUE(other.exec("PRAGMA foreign_keys=OFF; INSERT INTO change_log_bulk_rows VALUES('match_result',1,'');"));
  }
  Outcome refused = r5_write_transaction(*admission_, WriteSite::W04, test::insert_contact(2, "x"));
  EXPECT_FALSE(refused.committed());
  EXPECT_TRUE(with_record([](durability::WorkspaceConnection& r) { return r.retired; }));
}

}  // namespace
}  // namespace tovren::r5::bulk_rows_test
