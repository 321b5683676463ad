// The workspace digest: the full computation's count and order independence,
// the 256-bit arithmetic, and the incremental fold agreeing with the full
// digest after logged writes.
#include <gtest/gtest.h>

#include "base/sqlite_query.h"
#include "write_fixture.h"

namespace tovren::r5::test {
namespace {

// Each ":memory:" database belongs to its own connection, so two calls give two separate
// databases. The connection is moved out to the caller, and the database lasts as long as that
// connection.
sqlite::Connection memory_db(std::string_view sql) {
  auto c = sqlite::Connection::open(":memory:", {sqlite::OpenAccess::ReadWriteCreate});
  EXPECT_TRUE(c.has_value());
  EXPECT_TRUE(c->exec(sql).has_value()) << sql;
  return std::move(*c);
}

TEST(DigestArithmeticTest, CarriesAndBorrowsAcrossAllBytes) {
  DigestBytes d{};
  d.fill(0xff);
  std::array<std::uint8_t, 32> one{};
  // Index 31 is the lowest byte, so the number is big-endian. Adding 1 to 32 bytes of 0xff carries
  // from index 31 up to index 0 and drops out at the top; subtracting it again borrows along the
  // same path.
  one[31] = 1;
  digest_add(d, one);
  EXPECT_EQ(d, DigestBytes{});  // wraps modulo 2^256
  digest_subtract(d, one);
  DigestBytes all{};
  all.fill(0xff);
  EXPECT_EQ(d, all);
}

TEST(FullDigestTest, CountsRowsSchemaAndIdentityAndIgnoresOrder) {
  auto key = row_key();
  auto a = memory_db("CREATE TABLE t(v); CREATE TABLE e(v); INSERT INTO t VALUES(1),(2),(3);");
  // Creating the tables in the other order gives them other schema rows and swapped root pages, so
  // equal digests show that neither storage detail counts.
  auto b = memory_db("CREATE TABLE e(v); CREATE TABLE t(v); INSERT INTO t VALUES(1),(2),(3);");
  auto da = compute_full_workspace_digest(a, key);
  auto db = compute_full_workspace_digest(b, key);
  ASSERT_TRUE(da && db);
  EXPECT_EQ(da->item_count, 3u + 2u + 1u);  // rows, schema rows, identity
  EXPECT_EQ(*da, *db);

  // The text '1' and the integer 1 are different items.
  auto c = memory_db("CREATE TABLE t(v); CREATE TABLE e(v); INSERT INTO t VALUES('1'),(2),(3);");
  auto dc = compute_full_workspace_digest(c, key);
  ASSERT_TRUE(dc);
  EXPECT_NE(dc->digest, da->digest);
  // Another key gives another digest.
  std::vector<std::uint8_t> other(32, 7);
  EXPECT_NE(compute_full_workspace_digest(a, other)->digest, da->digest);
}

class IncrementalDigestTest : public WriteFixture {};

TEST_F(IncrementalDigestTest, FoldEqualsFullDigestAfterLoggedWrites) {
  const auto body = [](std::string_view sql) {
    return [sql](sqlite::Connection& c) -> std::expected<int, std::string> {
      if (!c.exec(sql)) return std::unexpected(std::string("sql"));
      return 0;
    };
  };
  // The statements build on one another in the same workspace: the third deletes a row that the
  // first inserted. The fourth cancels itself out, and the last changes only the file header,
  // which no row log records.
  for (std::string_view sql :
       {"INSERT INTO contact VALUES(2, 'second'), (3, 'third');", "UPDATE contact SET name='renamed' WHERE id=1;",
        "DELETE FROM contact WHERE id=2;", "INSERT INTO contact VALUES(9, 'x'); DELETE FROM contact WHERE id=9;",
        "PRAGMA user_version=8;"}) {
    auto outcome = r5_write_transaction(*admission_, WriteSite::W03, body(sql));
    ASSERT_TRUE(outcome.committed()) << sql;
    // The full digest is computed from scratch on a new connection, so it owes nothing to the
    // session whose fold produced the anchor's mark.
    auto fresh = reopen();
    const DigestState full = full_digest_of(fresh);
    const durability::AnchorMark mark = disk_anchor().committed;
    EXPECT_EQ(mark.digest, full.digest) << sql;
    EXPECT_EQ(mark.row_count, full.item_count) << sql;
  }
}

TEST_F(IncrementalDigestTest, InsertThenDeleteLeavesOnlyTheSequenceChange) {
  const durability::AnchorMark before = disk_anchor().committed;
  auto outcome = r5_write_transaction(*admission_, WriteSite::W03, [](sqlite::Connection& c) -> std::expected<int, int> {
    // Contact 9 also leaves rows in audit. They have to go as well, or the row count would not
    // return to its old value.
    if (!c.exec("INSERT INTO contact VALUES(9, 'x'); DELETE FROM contact WHERE id=9; DELETE FROM audit WHERE contact_id=9;")) {
      return std::unexpected(1);
    }
    return 0;
  });
  ASSERT_TRUE(outcome.committed());
  const durability::AnchorMark after = disk_anchor().committed;
  EXPECT_EQ(after.row_count, before.row_count);
  EXPECT_NE(after.digest, before.digest);  // tovren_txn changed
}

TEST_F(IncrementalDigestTest, ForeignOpInTheLogIsTampering) {
  with_record([&](durability::WorkspaceConnection& record) {
    ASSERT_TRUE(database::set_workspace_authorizer(record, database::AuthorizerMode::Open));
    ASSERT_TRUE(record.connection.exec("BEGIN;"));
    ASSERT_TRUE(record.connection.exec("INSERT INTO contact VALUES(5, 'x');"));
    // The index relies on the log list's order; the assertion on the next line stops the test if
    // another table takes this place.
    const std::string log = record.change_log[1].log_table;  // audit, contact, tovren_compat, tovren_txn
    ASSERT_EQ(record.change_log[1].table, "contact");
    ASSERT_TRUE(record.connection.exec("UPDATE temp." + log + " SET op=2;"));
    auto identity = database::read_user_version_and_application_id(record.connection);
    // The same identity is passed as the old and the new one, so the header adds no change and the
    // altered op is left as the reason for refusal.
    auto digest = compute_workspace_digest(record, *identity, *identity);
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error(), R5Error::WorkspaceTampered);
    // The rollback drops both the contact and the altered log row, and the authorizer then goes
    // back to its resting mode, so the record is left as it was found.
    ASSERT_TRUE(record.connection.exec("ROLLBACK;"));
    ASSERT_TRUE(database::set_workspace_authorizer(record, database::AuthorizerMode::Locked));
  });
}

}  // namespace
}  // namespace tovren::r5::test
