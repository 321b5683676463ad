// The independent schema fingerprint: a known answer built by hand from the
// encoding rules, the row-identifier and ordering rules, value distinctions,
// the dek_generation substitution, and the fresh workspace schema.
#include "infrastructure/keys/schema_fingerprint.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "infrastructure/database/workspace_schema.h"

namespace tovren::keys {
namespace {

// Checks that a database fingerprint follows the schema, the rows, their identifiers and two
// header values, but not the order of insertion. memory_db builds a separate in-memory database
// from SQL, fingerprint digests it, and the tests compare digests. The put_ helpers write the
// encoding a second time, apart from the code under test, so that the known-answer test can hash
// an input assembled by hand. Later tests change one property at a time and expect the digest to
// move or to stay.
sqlite::Connection memory_db(std::string_view sql = {}) {
  auto db = sqlite::Connection::open(":memory:", {.access = sqlite::OpenAccess::ReadWriteCreate});
  EXPECT_TRUE(db.has_value());
  if (!sql.empty()) {
    EXPECT_TRUE(db->exec(sql).has_value()) << sql;
  }
  return std::move(*db);
}

// On failure this records the error text and returns a default digest. Two failing databases would
// then compare equal, so it is the EXPECT here that fails the test.
Sha256Digest fingerprint(sqlite::Connection& db, bool substitute = false, std::uint32_t generation = 0) {
  auto digest = schema_fingerprint(db, substitute, generation);
  EXPECT_TRUE(digest.has_value()) << (digest ? "" : digest.error().message);
  return digest.value_or(Sha256Digest{});
}

// Big-endian and eight bytes wide whatever the value: 258 becomes six zero bytes, then 01 02. The
// counter must be signed, as the loop ends when it reaches -8.
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
// Tag 3, the length in bytes, then the bytes. The length keeps neighbours apart: "a","bc" and
// "ab","c" would otherwise run together as the same letters.
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.push_back(3);
  put_u64(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}
// Tag 1, a constant length of 8, then the 64-bit two's complement pattern, 17 bytes in all.
void put_int(std::vector<std::uint8_t>& out, std::int64_t v) {
  out.push_back(1);
  put_u64(out, 8);
  put_u64(out, static_cast<std::uint64_t>(v));
}
void put_framed(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& item) {
  put_u64(out, item.size());
  out.insert(out.end(), item.begin(), item.end());
}

TEST(SchemaFingerprint, KnownAnswerBuiltFromTheEncodingRules) {
  const std::string create = "CREATE TABLE t(a, b)";
  auto db = memory_db(create + "; INSERT INTO t(rowid,a,b) VALUES (7,5,'ab'); PRAGMA user_version=3;"
                      "PRAGMA application_id=258;");
  std::vector<std::uint8_t> input(kSchemaFingerprintLabel.begin(), kSchemaFingerprintLabel.end());
  std::vector<std::uint8_t> item{0x01};
  put_text(item, "table");
  put_text(item, "t");
  put_text(item, "t");
  // SQLite keeps the statement text without its semicolon, so this must match the executed text to
  // the character.
  put_text(item, create);
  put_framed(input, item);
  // The table name follows as a bare length and its byte, without the tag 3 that put_text would
  // add.
  input.push_back(0x02);
  put_u64(input, 1);
  input.push_back('t');
  put_u64(input, 1);
  std::vector<std::uint8_t> row;
  // Three values for a two-column table: the row identifier 7 goes first, then a and b.
  put_u64(row, 3);
  put_int(row, 7);
  put_int(row, 5);
  put_text(row, "ab");
  put_framed(input, row);
  // Both header values use the marker 0x03, so their order alone tells them apart: user_version 3,
  // then application_id 258.
  input.push_back(0x03);
  put_u64(input, 3);
  input.push_back(0x03);
  put_u64(input, 258);
  EXPECT_EQ(fingerprint(db), sha256(input));

  // The worked encodings.
  auto values = memory_db();
  auto stmt = values.prepare("SELECT 5, 'ab', NULL, ''");
  ASSERT_TRUE(stmt && stmt->step());
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 4; ++i) encode_value(out, *stmt, i);
  std::vector<std::uint8_t> expected;
  put_int(expected, 5);
  put_text(expected, "ab");
  // NULL and the empty text both have length 0; only the tag, 0 against 3, separates them.
  expected.push_back(0);
  put_u64(expected, 0);
  put_text(expected, "");
  EXPECT_EQ(out, expected);
}

TEST(SchemaFingerprint, RowIdentifiersAndOrder) {
  // Same rows, different row identifiers: different.
  auto a = memory_db("CREATE TABLE t(x); INSERT INTO t(rowid,x) VALUES (1,'a'),(2,'b');");
  auto b = memory_db("CREATE TABLE t(x); INSERT INTO t(rowid,x) VALUES (1,'a'),(3,'b');");
  auto c = memory_db("CREATE TABLE t(x); INSERT INTO t(rowid,x) VALUES (2,'b'),(1,'a');");
  EXPECT_NE(fingerprint(a), fingerprint(b));
  EXPECT_EQ(fingerprint(a), fingerprint(c));

  // WITHOUT ROWID and all-aliases-taken tables sort their rows: insertion order is irrelevant.
  const std::array<std::array<std::string_view, 3>, 2> sorted_cases = {{
      {"CREATE TABLE t(k PRIMARY KEY, v) WITHOUT ROWID;", "INSERT INTO t VALUES (1,'x'),(2,'y');",
       "INSERT INTO t VALUES (2,'y'),(1,'x');"},
      {"CREATE TABLE t(rowid, _rowid_, oid);", "INSERT INTO t VALUES (1,'x',0),(2,'y',0);",
       "INSERT INTO t VALUES (2,'y',0),(1,'x',0);"},
  }};
  // The second table's columns take all three names of the hidden row identifier, so SQL cannot
  // read it. The row (1,'x',0) gets identifier 1 in one database and 2 in the other, yet the
  // digests must agree.
  for (const auto& [table, rows_one, rows_two] : sorted_cases) {
    auto one = memory_db(std::string(table) + std::string(rows_one));
    auto two = memory_db(std::string(table) + std::string(rows_two));
    EXPECT_EQ(fingerprint(one), fingerprint(two)) << table;
  }
  // A table with "ROWID" and "_rowid_" columns is ordered by oid: the hidden
  // row identifier is part of the input.
  auto d = memory_db("CREATE TABLE t(ROWID, _rowid_); INSERT INTO t(oid,ROWID,_rowid_) VALUES (1,9,9);");
  auto e = memory_db("CREATE TABLE t(ROWID, _rowid_); INSERT INTO t(oid,ROWID,_rowid_) VALUES (2,9,9);");
  // SQLite ignores case in column names, so ROWID hides rowid and only oid is left. The visible
  // values are all 9, which leaves oid 1 against 2 as the one difference.
  EXPECT_NE(fingerprint(d), fingerprint(e));
  auto empty = memory_db("CREATE TABLE t(x);");
  EXPECT_NE(fingerprint(empty), fingerprint(a));
}

TEST(SchemaFingerprint, ValueKindsAreToldApart) {
  // SQL treats 1 and 1.0 as equal, and likewise 0.0 and -0.0, while 'a' and x'61' hold the same
  // byte. Column x has no declared type, so SQLite does not convert 1.0 to an integer or the
  // reverse.
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"NULL", "''"}, {"1", "1.0"}, {"0.0", "-0.0"}, {"'a'", "x'61'"}};
  for (const auto& [left, right] : pairs) {
    auto a = memory_db("CREATE TABLE t(x); INSERT INTO t VALUES (" + std::string(left) + ");");
    auto b = memory_db("CREATE TABLE t(x); INSERT INTO t VALUES (" + std::string(right) + ");");
    EXPECT_NE(fingerprint(a), fingerprint(b)) << left << " vs " << right;
  }
}

TEST(SchemaFingerprint, GenerationSubstitution) {
  const std::string schema =
      "CREATE TABLE tovren_compat(id INTEGER PRIMARY KEY, dek_generation INTEGER, other);"
      "INSERT INTO tovren_compat VALUES (1, 4, 'z');";
  auto live = memory_db(schema);
  auto changed = memory_db(schema + "UPDATE tovren_compat SET dek_generation=5 WHERE id=1;");
  // Substitution gives the digest the database would have after the update, without writing to it:
  // live stores 4, is digested as 5, and must match the database that really stores 5.
  EXPECT_EQ(fingerprint(live, true, 5), fingerprint(changed));
  EXPECT_NE(fingerprint(live), fingerprint(changed));
  EXPECT_EQ(fingerprint(live, false, 5), fingerprint(live));

  // Case-insensitive table and column names are substituted; a longer name is not.
  auto upper = memory_db("CREATE TABLE TOVREN_COMPAT(id INTEGER PRIMARY KEY, DEK_Generation);"
                         "INSERT INTO TOVREN_COMPAT VALUES (1, 4);");
  auto upper_changed = memory_db("CREATE TABLE TOVREN_COMPAT(id INTEGER PRIMARY KEY, DEK_Generation);"
                                 "INSERT INTO TOVREN_COMPAT VALUES (1, 5);");
  // Compared with an equally capitalised database because the CREATE text is digested as well.
  EXPECT_EQ(fingerprint(upper, true, 5), fingerprint(upper_changed));
  auto longer = memory_db("CREATE TABLE tovren_compat2(id INTEGER PRIMARY KEY, dek_generation);"
                          "INSERT INTO tovren_compat2 VALUES (1, 4);");
  // Matching by prefix would digest 5 in place of the stored 4 and break this equality.
  EXPECT_EQ(fingerprint(longer, true, 5), fingerprint(longer));
}

TEST(SchemaFingerprint, FreshWorkspaceSchemaIsStableAndEditsChangeIt) {
  // A fresh workspace carries random values (nonces), so two creations differ;
  // one database fingerprints the same every time until it is edited.
  auto first = memory_db();
  ASSERT_TRUE(database::create_workspace_schema(first).has_value());
  const Sha256Digest fresh = fingerprint(first);
  EXPECT_EQ(fresh, fingerprint(first));
  // A reference, not a second database: the index and the new user_version add up, and each digest
  // is compared with the state just before it.
  auto& second = first;
  ASSERT_TRUE(second.exec("CREATE INDEX extra_index ON tovren_compat(dek_generation);").has_value());
  const Sha256Digest indexed = fingerprint(second);
  EXPECT_NE(fresh, indexed);
  ASSERT_TRUE(first.exec("PRAGMA user_version=99;").has_value());
  EXPECT_NE(indexed, fingerprint(first));
}

TEST(SchemaFingerprint, SqliteFailureIsReturned) {
  auto db = memory_db("CREATE TABLE t(x);");
  // A closed connection fails at the first prepare.
  db.close();
  // Called directly because the fingerprint helper would count the expected error as a test
  // failure.
  EXPECT_FALSE(schema_fingerprint(db, false, 0).has_value());
}

}  // namespace
}  // namespace tovren::keys
