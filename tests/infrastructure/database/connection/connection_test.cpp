// Keyed open of database files, the small readers of the checks, and the
// verification of the session connection before each use.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "infrastructure/database/connection.h"
#include "workspace_fixture.h"

namespace tovren::database {
namespace {

namespace fs = std::filesystem;
using test::kKey;
using test::kOtherKey;

// Binary mode keeps the bytes and the length exactly as given, which the size checks depend on.
// The stream closes on return, so the file is complete before a test opens it.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class KeyedOpenTest : public ::testing::Test {
 protected:
  // dir_ must stay declared before root_, which is initialised from it. canonical() resolves links
  // above the temporary folder, so a refusal comes from the entry under test.
  KeyedOpenTest() : root_(fs::canonical(dir_.path())) {}
  tovren::testing::TempDir dir_;
  fs::path root_;
};

// Each file must get its own code although the key passed is valid for real.db. A KeyRejected here
// would mean the key was tried before the file was examined.
TEST_F(KeyedOpenTest, FileChecksComeFirst) {
  write_file(root_ / "empty.db", "");
  write_file(root_ / "ten.db", "0123456789");
  // The explicit length 16 keeps the NUL that ends the SQLite header; the bare literal would stop
  // before it. With 84 more bytes the file has 100, too short for a database, yet the header makes
  // it plaintext rather than truncated.
  write_file(root_ / "short-plain.db", std::string("SQLite format 3\0", 16) + std::string(84, 'x'));
  // No SQLite header, and one byte short of 4096, so the length alone decides.
  write_file(root_ / "short-cipher.db", std::string(4095, 'c'));
  fs::create_directory(root_ / "folder.db");
  {
    // A complete unencrypted database, closed at the end of the block so that its content is on
    // disk before the check.
    auto plain = sqlite::Connection::open(root_ / "plain.db", {sqlite::OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(plain->exec("CREATE TABLE t(a); INSERT INTO t VALUES(zeroblob(10000));").has_value());
  }
  // The link leads to a database that kKey opens, so link.db can fail only for being a link.
  test::create_encrypted_database(root_ / "real.db", kKey, "CREATE TABLE t(a);");
  fs::create_symlink(root_ / "real.db", root_ / "link.db");

  struct Case {
    fs::path path;
    R5Error code;
  };
  const Case cases[] = {
      {root_ / "missing.db", R5Error::KeyDbMissing},
      {root_ / "empty.db", R5Error::KeyDbEmpty},
      {root_ / "ten.db", R5Error::KeyDbTruncated},
      {root_ / "short-plain.db", R5Error::KeyDbPlaintext},
      {root_ / "plain.db", R5Error::KeyDbPlaintext},
      {root_ / "short-cipher.db", R5Error::KeyDbTruncated},
      {root_ / "folder.db", R5Error::KeyDbNotFile},
      {root_ / "link.db", R5Error::KeyDbNotFile},
      {fs::path("relative.db"), R5Error::KeyDbNotFile},
  };
  for (const Case& c : cases) {
    auto opened = open_keyed_database_file(c.path, kKey, KeyedAccess::kReadOnly);
    ASSERT_FALSE(opened.has_value()) << c.path;
    EXPECT_EQ(opened.error(), c.code) << c.path;
  }
}

TEST_F(KeyedOpenTest, KeyDecides) {
  const fs::path path = root_ / "real.db";
  test::create_encrypted_database(path, kKey, "CREATE TABLE t(a); INSERT INTO t VALUES(42);");

  // Tried with write access and before the right key, so the read of 42 below also shows that a
  // rejected key leaves the file usable.
  auto wrong = open_keyed_database_file(path, kOtherKey, KeyedAccess::kReadWrite);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), R5Error::KeyRejected);

  auto right = open_keyed_database_file(path, kKey, KeyedAccess::kReadOnly);
  ASSERT_TRUE(right.has_value());
  auto statement = right->prepare("SELECT a FROM t");
  ASSERT_TRUE(statement.has_value());
  ASSERT_EQ(statement->step().value(), sqlite::StepResult::Row);
  EXPECT_EQ(statement->column_int64(0), 42);
  // Read-only means read-only.
  auto write = right->exec("INSERT INTO t VALUES(1)");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().kind, sqlite::SqliteErrorKind::ReadOnly);
}

TEST_F(KeyedOpenTest, NeverCreatesAFile) {
  const fs::path path = root_ / "absent.db";
  // Skips the file checks of open_keyed_database_file, so a missing file shows up as a failed open
  // and not as KeyDbMissing. Write access is the case where a create could slip in.
  auto opened = open_keyed_connection(path, kKey, KeyedAccess::kReadWrite);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), R5Error::KeyDbOpenFailed);
  EXPECT_FALSE(fs::exists(path));
}

TEST(ConnectionReaders, TxnRowShapes) {
  struct Case {
    std::string_view sql;
    std::optional<R5Error> code;
  };
  // Valid means exactly one row, with id 1, a seq that is not negative and a 16-byte nonce. The
  // nonce ending in 0e has 15 bytes and counts as tampering. A text nonce is reported as
  // R5WriteFailed, like the missing table at the end.
  const Case cases[] = {
      {"INSERT INTO tovren_txn VALUES(1, 3, x'000102030405060708090a0b0c0d0e0f')", std::nullopt},
      {"", R5Error::WorkspaceTampered},  // no row
      {"INSERT INTO tovren_txn VALUES(2, 3, x'000102030405060708090a0b0c0d0e0f')", R5Error::WorkspaceTampered},
      {"INSERT INTO tovren_txn VALUES(1, -1, x'000102030405060708090a0b0c0d0e0f')", R5Error::WorkspaceTampered},
      {"INSERT INTO tovren_txn VALUES(1, 3, x'000102030405060708090a0b0c0d0e')", R5Error::WorkspaceTampered},
      {"INSERT INTO tovren_txn VALUES(1, 3, x'000102030405060708090a0b0c0d0e0f'),"
       "(3, 3, x'000102030405060708090a0b0c0d0e0f')",
       R5Error::WorkspaceTampered},
      {"INSERT INTO tovren_txn VALUES(1, 3, 'not a blob........')", R5Error::R5WriteFailed},
  };
  for (const Case& c : cases) {
    auto db = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(db.has_value());
    // In a STRICT table an ANY column stores values unconverted, so the text nonce can be
    // inserted; a BLOB column would refuse it.
    ASSERT_TRUE(db->exec("CREATE TABLE tovren_txn(id INTEGER PRIMARY KEY, seq INTEGER, nonce ANY) STRICT").has_value());
    ASSERT_TRUE(db->exec(c.sql).has_value()) << c.sql;
    auto row = read_r5_txn_row(*db);
    if (!c.code) {
      ASSERT_TRUE(row.has_value()) << c.sql;
      EXPECT_EQ(row->seq, 3u);
      // The last of the 16 bytes, which shows that the nonce was copied to its full length.
      EXPECT_EQ(row->nonce[15], 0x0f);
    } else {
      ASSERT_FALSE(row.has_value()) << c.sql;
      EXPECT_EQ(row.error(), *c.code) << c.sql;
    }
  }
  auto empty = sqlite::Connection::open(":memory:");
  EXPECT_EQ(read_r5_txn_row(*empty).error(), R5Error::R5WriteFailed);  // no table
}

TEST(ConnectionReaders, ForeignObjectsAndQuoting) {
  struct Case {
    std::string_view sql;
    bool passes;
  };
  // SQLite adds its own sqlite_sequence table for AUTOINCREMENT, and that is refused while
  // sqlite_stat1 is not. A trigger on tovren_txn is refused too, though its name is an ordinary
  // one.
  const Case cases[] = {
      {"CREATE TABLE contact(id INTEGER PRIMARY KEY)", true},
      {"CREATE TABLE t(a); ANALYZE;", true},  // sqlite_stat1 is allowed
      {"CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT)", false},
      {"CREATE TABLE tovren_txn(id INTEGER PRIMARY KEY); "
       "CREATE TRIGGER guard AFTER INSERT ON tovren_txn BEGIN SELECT 1; END;",
       false},
  };
  for (const Case& c : cases) {
    auto db = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(db->exec(c.sql).has_value()) << c.sql;
    auto checked = check_no_foreign_sqlite_objects(*db);
    EXPECT_EQ(checked.has_value(), c.passes) << c.sql;
    if (!c.passes) {
      EXPECT_EQ(checked.error(), R5Error::DigestUnsupportedSchema);
    }
  }
  EXPECT_EQ(quote_sql_identifier("plain"), "\"plain\"");
  // Each inner quote is doubled and the whole is wrapped: the two quotes at the end become four,
  // and the closing one makes five.
  EXPECT_EQ(quote_sql_identifier("a\"b\"\""), "\"a\"\"b\"\"\"\"\"");

  auto db = sqlite::Connection::open(":memory:");
  ASSERT_TRUE(db->exec("PRAGMA user_version=258; PRAGMA application_id=-1;").has_value());
  auto identity = read_user_version_and_application_id(*db);
  ASSERT_TRUE(identity.has_value());
  // After the leading 3 come two 8-byte big-endian numbers, 17 bytes in all. 258 is 0x0102 and
  // ends in 1, 2; -1 is sign-extended to eight 0xff bytes.
  const IdentityValue expected = {3, 0, 0, 0, 0, 0, 0, 1, 2, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(*identity, expected);
}

using VerifyTest = test::WorkspaceFixture;

TEST_F(VerifyTest, FreshSessionPasses) {
  EXPECT_TRUE(verify_workspace_connection(record()).has_value());
  // Verification leaves the connection outside any transaction and usable.
  EXPECT_TRUE(record().connection.is_autocommit());
  EXPECT_TRUE(verify_workspace_connection(record()).has_value());
}

TEST_F(VerifyTest, FencedAnswersFirst) {
  // With the database and the anchors gone as well, other checks would fail with their own codes.
  // R5SessionFenced shows that the retired mark is read before them.
  record().retired = true;
  fs::remove(db_);
  fs::remove_all(anchors_);
  EXPECT_EQ(verify_workspace_connection(record()).error(), R5Error::R5SessionFenced);
}

TEST_F(VerifyTest, SettingsMustStay) {
  struct Case {
    std::string_view change;
    std::string_view undo;
  };
  // Settings must match exactly: synchronous=FULL fails because EXTRA is required. The CREATE
  // TABLE case has to stay last, since dropping the table would move the schema cookie again
  // instead of restoring it.
  const Case cases[] = {
      {"PRAGMA journal_mode=WAL", "PRAGMA journal_mode=DELETE"},
      {"PRAGMA journal_mode=MEMORY", "PRAGMA journal_mode=DELETE"},
      {"PRAGMA synchronous=FULL", "PRAGMA synchronous=EXTRA"},
      {"PRAGMA foreign_keys=OFF", "PRAGMA foreign_keys=ON"},
      {"BEGIN", "ROLLBACK"},
      {"PRAGMA user_version=8", "PRAGMA user_version=7"},
      {"CREATE TABLE extra(a)", ""},  // the schema cookie moves
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(record().connection.exec(c.change).has_value()) << c.change;
    EXPECT_EQ(verify_workspace_connection(record()).error(), R5Error::WorkspaceTampered) << c.change;
    if (c.undo.empty()) continue;
    // Restores the setting so that the next case fails for its own change and not for this one.
    ASSERT_TRUE(record().connection.exec(c.undo).has_value()) << c.undo;
  }
}

TEST_F(VerifyTest, CounterRowMustMatchTheAcknowledgedWrite) {
  // Another connection (as another process would) commits a write.
  {
    // The commit goes past the record, so the row no longer agrees with the last write the session
    // knows of. The block closes this connection first, so no lock of it can disturb the
    // verification.
    sqlite::Connection other = other_writer();
    ASSERT_TRUE(other.exec("UPDATE tovren_txn SET seq=6 WHERE id=1").has_value());
  }
  EXPECT_EQ(verify_workspace_connection(record()).error(), R5Error::WorkspaceTampered);
}

TEST_F(VerifyTest, AnchorMustMatchTheRecord) {
  // Unsettled record states.
  record().anchor_state.pending = durability::AnchorMark{};
  EXPECT_EQ(verify_workspace_connection(record()).error(), R5Error::WorkspaceTampered);
  record().anchor_state.pending.reset();
  record().anchor_state.next_keymeta_generation = 2;
  EXPECT_EQ(verify_workspace_connection(record()).error(), R5Error::WorkspaceTampered);
  record().anchor_state.next_keymeta_generation = 0;
  record().anchor_state.recovery2 = durability::AnchorRecoveryRecord{};
  EXPECT_EQ(verify_workspace_connection(record()).error(), R5Error::WorkspaceTampered);
  record().anchor_state.recovery2.reset();
  ASSERT_TRUE(verify_workspace_connection(record()).has_value());

  // An anchor file with other content (an older acknowledged write).
  durability::AnchorState older = durability::clone_anchor_state(record().anchor_state);
  older.committed.row_count = 0;
  write_anchor_state(record(), older);
  EXPECT_EQ(verify_workspace_connection(record()).error(), R5Error::WorkspaceTampered);

  // No anchor file.
  fs::remove(durability::anchor_file_path(anchors_, record().workspace_id));
  EXPECT_EQ(verify_workspace_connection(record()).error(), R5Error::AnchorMissing);
}

TEST_F(VerifyTest, ChangeLogsMustBeEmpty) {
  // Three states of one log: named in the record but absent, present and empty, and holding a
  // leftover row. Only the empty one passes.
  record().change_log.push_back({.table = "contact", .log_table = "log_contact", .columns = {}});
  EXPECT_EQ(verify_workspace_connection(record()).error(), R5Error::R5WriteFailed);  // not installed
  // A temp table has a schema cookie separate from that of the main database, so creating it does
  // not count as a schema change there.
  ASSERT_TRUE(record().connection.exec("CREATE TEMP TABLE log_contact(op INTEGER)").has_value());
  ASSERT_TRUE(verify_workspace_connection(record()).has_value());
  ASSERT_TRUE(record().connection.exec("INSERT INTO temp.log_contact VALUES(1)").has_value());
  EXPECT_EQ(verify_workspace_connection(record()).error(), R5Error::WorkspaceTampered);
}

TEST_F(VerifyTest, FolderAndSchemaChecks) {
  write_file(root_ / "meta", "m");
  // The target is an ordinary file; the entry is refused because it is a link. It must be removed
  // again, or it would hide the schema result below.
  fs::create_symlink(root_ / "meta", ws_ / "workspace.keymeta");
  EXPECT_EQ(verify_workspace_connection(record()).error(), R5Error::WorkspacePathNotContained);
  fs::remove(ws_ / "workspace.keymeta");

  {
    sqlite::Connection other = other_writer();
    // This moves the schema cookie as well, which alone gives WorkspaceTampered. The code expected
    // here shows that the check for foreign objects answers first.
    ASSERT_TRUE(other.exec("CREATE TABLE counted(id INTEGER PRIMARY KEY AUTOINCREMENT)").has_value());
  }
  EXPECT_EQ(verify_workspace_connection(record()).error(), R5Error::DigestUnsupportedSchema);
}

}  // namespace
}  // namespace tovren::database
