// Keyed SQLCipher databases through the binding: the raw-key statement, the
// cipher salt, a wrong key, and the page authentication check.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/sqlite_connection.h"
#include "base/sqlite_query.h"
#include "temp_dir.h"

namespace tovren::sqlite {
namespace {

using Key = std::array<std::uint8_t, 32>;

// Gives a repeatable key: seed 1 yields 1, 8, 15 and so on up to 218. Another seed shifts every
// byte, so the keys used here differ at each position.
Key test_key(std::uint8_t seed) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return key;
}

Connection open_keyed(const std::filesystem::path& path, const Key& key,
                      OpenAccess access = OpenAccess::ReadWrite) {
  auto connection = Connection::open(path, OpenOptions{.access = access});
  EXPECT_TRUE(connection) << connection.error().message;
  // SQLCipher needs the key before the first read of the file. Applying it does not test it: a
  // wrong key passes here and shows up at the first query.
  EXPECT_TRUE(connection.value().apply_key(key));
  return std::move(connection).value();
}

// Reads past the database layer to see the stored bytes. If the file is shorter than size, the
// rest of the result stays zero.
std::string file_prefix(const std::filesystem::path& path, std::size_t size) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes(size, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

// A keyed database with a few pages of rows.
void create_keyed(const std::filesystem::path& path, const Key& key) {
  Connection db = open_keyed(path, key, OpenAccess::ReadWriteCreate);
  // 200 rows of 100 random bytes make about 20,000 bytes, which takes the file past four pages of
  // 4096. The flipped-byte test depends on that.
  ASSERT_TRUE(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 200)"
                      " INSERT INTO t(v) SELECT randomblob(100) FROM n;"));
}

TEST(SqliteCipher, RawKeyOpensAndWrongKeyIsNotADatabase) {
  testing::TempDir dir;
  auto path = dir / "keyed.db";
  const Key key = test_key(1);
  create_keyed(path, key);
  // A plain SQLite file starts with this 16-byte header, its final NUL included, hence the
  // explicit length.
  EXPECT_NE(file_prefix(path, 16), std::string("SQLite format 3\0", 16));

  {
    Connection db = open_keyed(path, key);
    // The version is compared exactly, so changing the library means changing this line.
    EXPECT_EQ(query_text(db, "PRAGMA cipher_version").value(), "4.14.0 community");
    EXPECT_EQ(query_int64(db, "SELECT count(*) FROM t").value(), 200);
    // The cipher settings are the SQLCipher 4 defaults.
    EXPECT_EQ(query_text(db, "PRAGMA cipher_page_size").value(), "4096");
    EXPECT_EQ(query_text(db, "PRAGMA kdf_iter").value(), "256000");
    EXPECT_EQ(query_text(db, "PRAGMA cipher_hmac_algorithm").value(), "HMAC_SHA512");
  }

  // open_keyed succeeds with the wrong key. The refusal comes from the query, which is the first
  // to read a page.
  Connection wrong = open_keyed(path, test_key(2), OpenAccess::ReadOnly);
  auto refused = query_int64(wrong, "SELECT count(*) FROM sqlite_master");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SqliteErrorKind::NotADatabase);

  // With no key at all the failure has the same kind, so the kind cannot tell a missing key from a
  // wrong one.
  auto unkeyed = Connection::open(path, OpenOptions{.access = OpenAccess::ReadOnly});
  ASSERT_TRUE(unkeyed);
  auto plain = query_int64(*unkeyed, "SELECT count(*) FROM sqlite_master");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, SqliteErrorKind::NotADatabase);
}

TEST(SqliteCipher, SaltGivenAtCreationIsTheFilesSalt) {
  testing::TempDir dir;
  auto path = dir / "salted.db";
  const Key key = test_key(3);
  std::array<std::uint8_t, 16> salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(0xa0 + i);
  {
    auto db = Connection::open(path, OpenOptions{.access = OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(db);
    // The salt has to be given before the first page is written, because the page keys are tied to
    // it.
    ASSERT_TRUE(db->apply_key(key, salt));
    ASSERT_TRUE(db->exec("CREATE TABLE t(x); INSERT INTO t VALUES(42);"));
  }
  // SQLCipher stores the salt unencrypted in the first 16 bytes. The inner scope has closed the
  // connection, so the file is complete.
  EXPECT_EQ(file_prefix(path, 16), std::string(reinterpret_cast<const char*>(salt.data()), 16));

  // No salt is passed this time; it is taken from the file.
  Connection reopened = open_keyed(path, key);
  EXPECT_EQ(query_int64(reopened, "SELECT x FROM t").value(), 42);
  EXPECT_EQ(query_text(reopened, "PRAGMA cipher_salt").value(), hex_lower(salt));
  // With the same salt given again the file opens too.
  auto again = Connection::open(path);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->apply_key(key, salt));
  EXPECT_EQ(query_int64(*again, "SELECT x FROM t").value(), 42);
}

TEST(SqliteCipher, IntegrityCheckReportsAFlippedPageByte) {
  testing::TempDir dir;
  auto path = dir / "check.db";
  const Key key = test_key(5);
  create_keyed(path, key);
  {
    Connection db = open_keyed(path, key);
    auto rows = query_rows(db, "PRAGMA cipher_integrity_check");
    ASSERT_TRUE(rows) << rows.error().message;
    // The check returns a row for each problem, so an empty result means that the pages verified.
    EXPECT_TRUE(rows->empty());
  }
  // The byte to be flipped lies in the fourth page, so that page must exist.
  ASSERT_GT(std::filesystem::file_size(path), 4u * 4096u);
  {
    // Opening for input as well as output keeps the contents; output alone would truncate the
    // file.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Byte 12,488 is 200 bytes into the fourth page. Page one stays intact, so the database still
    // opens.
    file.seekg(3 * 4096 + 200);
    char byte = 0;
    file.read(&byte, 1);
    // XOR with 1 changes the byte whatever its value was.
    byte = static_cast<char>(byte ^ 0x01);
    // The read moved the position on by one, and a file stream needs a seek between reading and
    // writing.
    file.seekp(3 * 4096 + 200);
    file.write(&byte, 1);
  }
  Connection db = open_keyed(path, key);
  auto rows = query_rows(db, "PRAGMA cipher_integrity_check");
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_FALSE(rows->empty());
  // Reading the damaged page fails as corruption, not as a lock conflict.
  auto read = query_rows(db, "SELECT sum(length(v)) FROM t");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().corrupt_or_not_a_database())
      << sqlite_error_kind_name(read.error().kind);
}

TEST(SqliteCipher, SecretStatementErrorsCarryNoStatementText) {
  auto db = Connection::open(":memory:");
  ASSERT_TRUE(db);
  const std::string marker = "0123456789abcdef0123456789abcdef";
  // The marker stands both inside the key literal and after it, so a message quoting either part
  // would be caught. SQLite's syntax errors quote the text near the point where parsing stopped.
  std::string statement = "PRAGMA key = \"x'" + marker + "'\" trailing junk " + marker;
  auto failed = db->exec_secret(statement);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.find(marker), std::string::npos) << failed.error().message;
  EXPECT_EQ(failed.error().message.find("junk"), std::string::npos) << failed.error().message;
  // The same text through the ordinary path shows why the distinction exists.
  auto plain = db->exec(statement);
  ASSERT_FALSE(plain);
  // Both paths classify the failure alike, so a caller that branches on the kind loses nothing by
  // using exec_secret.
  EXPECT_EQ(plain.error().kind, failed.error().kind);
}

}  // namespace
}  // namespace tovren::sqlite
