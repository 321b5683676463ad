// The connection and statement layer on plain databases: open flags, batches,
// single-statement preparation, bindings and columns, the statement cache, the
// library's build options and defaults, and how failures are classified.
#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sqlite_connection.h"
#include "base/sqlite_query.h"
#include "temp_dir.h"

namespace tovren::sqlite {
namespace {

// The expectation puts SQLite's message in the test log before value() throws.
Connection open_or_die(const std::filesystem::path& path,
                       OpenAccess access = OpenAccess::ReadWriteCreate) {
  auto connection = Connection::open(path, OpenOptions{.access = access});
  EXPECT_TRUE(connection) << connection.error().message;
  return std::move(connection).value();  // throws (fails the test) on error
}

// The answer has two layers: the outer one fails on an SQL error, the inner one is empty when
// there is no number. Both record a failure and give -1, so the caller's comparison can still run
// without dereferencing an empty value.
std::int64_t int_of(Connection& connection, std::string_view sql) {
  auto value = query_int64(connection, sql);
  EXPECT_TRUE(value) << sql << ": " << value.error().message;
  EXPECT_TRUE(value && value->has_value()) << sql;
  return value && *value ? **value : -1;
}

class SqliteConnectionTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with an empty in-memory
  // database of its own.
  Connection db = open_or_die(":memory:");
};

TEST(SqliteBuild, CompileOptionsAndDefaultsTheSystemReliesOn) {
  // These are properties of the linked library, fixed when it was built. A differently built
  // SQLite would still link, and this loop is what would notice.
  for (const char* option : {"THREADSAFE=1", "TEMP_STORE=3", "DEFAULT_FOREIGN_KEYS",
                             "DEFAULT_RECURSIVE_TRIGGERS", "DEFAULT_SYNCHRONOUS=2",
                             "HAS_CODEC", "OMIT_LOAD_EXTENSION"}) {
    EXPECT_TRUE(compile_option_used(option)) << option;
  }
  // The value is part of the match: THREADSAFE=1 is reported and THREADSAFE=0 is not.
  EXPECT_FALSE(compile_option_used("THREADSAFE=0"));
  EXPECT_EQ(sqlite_library_version(), "3.51.3");

  testing::TempDir dir;
  Connection db = open_or_die(dir / "fresh.db");
  EXPECT_EQ(int_of(db, "PRAGMA synchronous"), 2);
  EXPECT_EQ(int_of(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(int_of(db, "PRAGMA recursive_triggers"), 1);
  // Temporary storage can be switched to memory (and is in memory whatever
  // the pragma says, with TEMP_STORE=3).
  ASSERT_TRUE(db.exec("PRAGMA temp_store=MEMORY;"));
  EXPECT_EQ(int_of(db, "PRAGMA temp_store"), 2);

  // Foreign keys are enforced without being switched on.
  ASSERT_TRUE(db.exec("CREATE TABLE p(id INTEGER PRIMARY KEY);"
                      "CREATE TABLE c(p INTEGER REFERENCES p(id));"));
  // Table p is empty, so 7 has no parent.
  auto orphan = db.exec("INSERT INTO c VALUES(7);");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().kind, SqliteErrorKind::Constraint);
  // The kind says only that some constraint failed; the extended code says that it was the foreign
  // key.
  EXPECT_EQ(orphan.error().extended_code, SQLITE_CONSTRAINT_FOREIGNKEY);
}

TEST(SqliteOpen, FlagsDecideWhatMayBeOpened) {
  testing::TempDir dir;
  auto missing = dir / "missing.db";
  // Neither mode may create a file. The existence check matters because a stray empty file would
  // make a later open succeed.
  for (OpenAccess access : {OpenAccess::ReadOnly, OpenAccess::ReadWrite}) {
    auto refused = Connection::open(missing, OpenOptions{.access = access});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SqliteErrorKind::CantOpen);
    EXPECT_FALSE(std::filesystem::exists(missing)) << "an open without create made the file";
  }

  auto real = dir / "real.db";
  {
    // The inner scope closes the creating connection before the file is opened through other
    // paths.
    Connection db = open_or_die(real);
    ASSERT_TRUE(db.exec("CREATE TABLE t(x);"));
  }
  std::filesystem::create_symlink(real, dir / "link.db");
  // With default options a symbolic link is refused, although its target is a valid database.
  // Setting no_follow to false lifts that.
  auto via_link = Connection::open(dir / "link.db");
  ASSERT_FALSE(via_link);
  EXPECT_EQ(via_link.error().kind, SqliteErrorKind::CantOpen);
  EXPECT_TRUE(Connection::open(dir / "link.db", OpenOptions{.no_follow = false}));

  Connection reader = open_or_die(real, OpenAccess::ReadOnly);
  EXPECT_EQ(reader.is_read_only("main"), true);
  // An unknown schema name gives a result with no value, which is different from a value of false.
  EXPECT_FALSE(reader.is_read_only("nosuch"));
  // Opening read-only succeeds; the refusal comes when a statement tries to write.
  auto write = reader.exec("INSERT INTO t VALUES(1);");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind, SqliteErrorKind::ReadOnly);

  // SQLite takes a NUL-terminated path, so without a check this name would be cut and a file
  // called a would be opened.
  auto bad_path = Connection::open(std::string("a\0b", 3));
  EXPECT_FALSE(bad_path);
}

// A batch's statements one by one, as sqlite3_complete delimits them: a
// trigger's body, a semicolon in a string or a comment, and text after the
// last statement stay where they belong.
TEST(SqliteSplit, StatementsAreCutWhereTheyEnd) {
  // Whitespace between statements is dropped, a comment ahead of a statement stays with it, and a
  // last statement without a semicolon is still returned. Text with no statement gives an empty
  // list, not one empty entry.
  const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> cases = {
      {"", {}},
      {"  \n", {}},
      {"SELECT 1;", {"SELECT 1;"}},
      {"SELECT 1;\n\n  SELECT 'a;b';", {"SELECT 1;", "SELECT 'a;b';"}},
      {"-- a comment; with a semicolon\nCREATE TABLE t(x);",
       {"-- a comment; with a semicolon\nCREATE TABLE t(x);"}},
      {"CREATE TRIGGER g AFTER INSERT ON t BEGIN INSERT INTO u VALUES(1); DELETE FROM u; END;\nSELECT 2;",
       {"CREATE TRIGGER g AFTER INSERT ON t BEGIN INSERT INTO u VALUES(1); DELETE FROM u; END;", "SELECT 2;"}},
      {"SELECT 1; SELECT 2", {"SELECT 1;", "SELECT 2"}},
  };
  for (const auto& [sql, expected] : cases) {
    EXPECT_EQ(split_statements(sql), expected) << sql;
  }
}

TEST_F(SqliteConnectionTest, ExecRunsABatchAndStopsAtTheFirstFailure) {
  // The third statement fails, so the fourth does not run.
  auto result = db.exec(
      "CREATE TABLE t(x); INSERT INTO t VALUES(1); INSERT INTO nosuch VALUES(2); "
      "INSERT INTO t VALUES(3);");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SqliteErrorKind::Other);
  EXPECT_NE(result.error().message.find("nosuch"), std::string::npos);
  // The batch is not wrapped in a transaction: each statement commits by itself, so the first row
  // stays after the failure.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM t"), 1);
  // A batch with nothing to run counts as success, whereas prepare() below treats a missing
  // statement as misuse.
  EXPECT_TRUE(db.exec("  -- only a comment\n"));
  EXPECT_TRUE(db.exec(""));
}

TEST_F(SqliteConnectionTest, PrepareTakesExactlyOneStatement) {
  // Whitespace and a comment may follow the semicolon; a second statement may not.
  EXPECT_TRUE(db.prepare("SELECT 1;  -- trailing comment\n"));
  auto two = db.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().kind, SqliteErrorKind::Misuse);
  auto none = db.prepare("  ");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, SqliteErrorKind::Misuse);
  EXPECT_FALSE(db.prepare_cached("SELECT 1; SELECT 2"));
  // The refused text must not leave an entry in the cache.
  EXPECT_EQ(db.cached_statement_count(), 0u);
}

TEST_F(SqliteConnectionTest, BindingsAndColumnsRoundTrip) {
  ASSERT_TRUE(db.exec("CREATE TABLE v(a, b, c, d, e);"));
  // SQLite numbers named parameters onwards from the highest index so far: :text is 3, :blob is 4
  // and @none is 5. The calls by index further down rely on this.
  auto insert = db.prepare("INSERT INTO v VALUES(?1, ?2, :text, :blob, @none)");
  ASSERT_TRUE(insert);
  EXPECT_EQ(insert->parameter_count(), 5);
  const std::string text("\xd8\xb1\xd9\x82\xd9\x85\0tail", 12);  // Arabic, NUL inside
  const std::array<std::uint8_t, 3> blob{0x00, 0xff, 0x10};
  ASSERT_TRUE(insert->bind_int64(1, INT64_MIN));
  ASSERT_TRUE(insert->bind_double(2, 0.5));
  ASSERT_TRUE(insert->bind_text(":text", text));
  ASSERT_TRUE(insert->bind_blob(":blob", blob));
  ASSERT_TRUE(insert->bind_null("@none"));
  // A name the statement does not contain and an index one past the last parameter, 6 of 5, are
  // both reported as Range. Neither disturbs the values already bound, so the step below still
  // succeeds.
  auto unknown = insert->bind_int64(":nosuch", 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, SqliteErrorKind::Range);
  EXPECT_EQ(insert->bind_int64(6, 1).error().kind, SqliteErrorKind::Range);
  ASSERT_EQ(insert->step(), StepResult::Done);
  EXPECT_EQ(db.changes(), 1);
  EXPECT_EQ(db.last_insert_rowid(), 1);

  // Empty text and empty blob are values, not NULL.
  ASSERT_TRUE(insert->reset());
  ASSERT_TRUE(insert->bind_text(":text", ""));
  ASSERT_TRUE(insert->bind_blob(":blob", {}));
  ASSERT_EQ(insert->step(), StepResult::Done);

  // Unowned bindings: the same values, read from the caller's bytes at the
  // step; the row keeps its own copy. An empty view is still a value.
  std::string held = text;
  ASSERT_TRUE(insert->reset());
  // held must stay alive and unchanged until the step has run, because no copy is taken here.
  ASSERT_TRUE(insert->bind_text_unowned(3, held));
  ASSERT_TRUE(insert->bind_blob_unowned(4, blob));
  ASSERT_EQ(insert->step(), StepResult::Done);
  // Overwrites the caller's bytes after the step. The third row must still read back as the
  // original text, which proves that the row does not refer to them.
  held.assign(held.size(), 'x');
  ASSERT_TRUE(insert->reset());
  // A default string_view has a null data pointer, which SQLite's own bind call would store as
  // NULL. The binding has to turn it into empty text instead.
  ASSERT_TRUE(insert->bind_text_unowned(3, std::string_view()));
  ASSERT_TRUE(insert->bind_blob_unowned(4, {}));
  ASSERT_EQ(insert->step(), StepResult::Done);

  // Four rows are read in the order they were inserted: full values, empty values, the unowned
  // copies, then the empty unowned ones.
  auto select = db.prepare("SELECT a, b, c AS label, d, e FROM v ORDER BY rowid");
  ASSERT_TRUE(select);
  ASSERT_EQ(select->column_count(), 5);
  EXPECT_EQ(select->column_name(2), "label");
  ASSERT_EQ(select->step(), StepResult::Row);
  // The type is asked before the value is read, since SQLite may convert a column in place when it
  // is read as another type.
  EXPECT_EQ(select->column_type(0), ColumnType::Integer);
  EXPECT_EQ(select->column_int64(0), INT64_MIN);
  EXPECT_EQ(select->column_double(1), 0.5);
  EXPECT_EQ(select->column_type(2), ColumnType::Text);
  // Comparing the whole string shows that the NUL inside does not cut the text short.
  EXPECT_EQ(select->column_text(2), text);
  auto got = select->column_blob(3);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()),
            std::vector<std::uint8_t>(blob.begin(), blob.end()));
  EXPECT_TRUE(select->column_is_null(4));
  // An index beyond the last column reads as NULL instead of failing, so a wrong index does not
  // announce itself.
  EXPECT_TRUE(select->column_is_null(99));
  // The one-call reads answer the same.
  EXPECT_EQ(select->column_read(0).type, ColumnType::Integer);
  EXPECT_EQ(select->column_read(0).integer, INT64_MIN);
  EXPECT_EQ(select->column_read(1).type, ColumnType::Float);
  EXPECT_EQ(select->column_read(2).type, ColumnType::Text);
  EXPECT_EQ(select->column_read(2).text, text);
  EXPECT_EQ(select->column_read(3).type, ColumnType::Blob);
  EXPECT_EQ(select->column_read(4).type, ColumnType::Null);
  EXPECT_EQ(select->column_read(99).type, ColumnType::Null);
  ASSERT_EQ(select->step(), StepResult::Row);
  // The type is what tells empty text from NULL here; the text alone would look the same.
  EXPECT_EQ(select->column_type(2), ColumnType::Text);
  EXPECT_EQ(select->column_text(2), "");
  EXPECT_EQ(select->column_type(3), ColumnType::Blob);
  EXPECT_TRUE(select->column_blob(3).empty());
  ASSERT_EQ(select->step(), StepResult::Row);
  EXPECT_EQ(select->column_text(2), text);
  // Fetched again after the step, because SQLite's column memory lasts only until the statement
  // moves on.
  got = select->column_blob(3);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()),
            std::vector<std::uint8_t>(blob.begin(), blob.end()));
  ASSERT_EQ(select->step(), StepResult::Row);
  EXPECT_EQ(select->column_type(2), ColumnType::Text);
  EXPECT_EQ(select->column_text(2), "");
  EXPECT_EQ(select->column_type(3), ColumnType::Blob);
  ASSERT_EQ(select->step(), StepResult::Done);
}

TEST_F(SqliteConnectionTest, AutocommitFollowsTransactions) {
  EXPECT_TRUE(db.is_autocommit());
  ASSERT_TRUE(db.exec("BEGIN;"));
  // BEGIN alone ends autocommit; no write is needed.
  EXPECT_FALSE(db.is_autocommit());
  ASSERT_TRUE(db.exec("ROLLBACK;"));
  EXPECT_TRUE(db.is_autocommit());
}

// Within a transaction with foreign keys deferred: an orphan is counted as
// unresolved until its parent comes or it goes; a parent removed under its
// child is counted too; without foreign keys nothing is counted.
TEST_F(SqliteConnectionTest, UnresolvedForeignKeysAreCountedAsTheTransactionWrites) {
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON; CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE c(id INTEGER "
                      "PRIMARY KEY, p INTEGER REFERENCES p(id)); INSERT INTO p VALUES(1); INSERT INTO c VALUES(1,1);"));
  const auto unresolved = [&] {
    auto answer = db.has_unresolved_foreign_keys();
    EXPECT_TRUE(answer.has_value());
    // An error counts as unresolved, so a failed call cannot pass for the answer that no orphans
    // are left.
    return answer.value_or(true);
  };
  EXPECT_FALSE(unresolved());
  // Without the deferral this insert would fail at once, as parent 2 does not exist yet. The
  // deferral lasts until the transaction ends.
  ASSERT_TRUE(db.exec("BEGIN; PRAGMA defer_foreign_keys=ON; INSERT INTO c VALUES(2,2);"));
  EXPECT_TRUE(unresolved());
  ASSERT_TRUE(db.exec("INSERT INTO p VALUES(2);"));
  EXPECT_FALSE(unresolved());
  // Child 1 still refers to parent 1, so this delete creates an orphan from the other side.
  ASSERT_TRUE(db.exec("DELETE FROM p WHERE id=1;"));
  EXPECT_TRUE(unresolved());
  // Removing the child resolves it as well, which brings the count back to zero and lets the
  // COMMIT below succeed.
  ASSERT_TRUE(db.exec("DELETE FROM c WHERE id=1;"));
  EXPECT_FALSE(unresolved());
  // The COMMIT has to come first, since foreign keys cannot be switched off within a transaction.
  // Child 3 refers to a missing parent 9, but nothing is counted while enforcement is off.
  ASSERT_TRUE(db.exec("COMMIT; PRAGMA foreign_keys=OFF; BEGIN; INSERT INTO c VALUES(3,9);"));
  EXPECT_FALSE(unresolved());
  ASSERT_TRUE(db.exec("ROLLBACK;"));
}

TEST_F(SqliteConnectionTest, StrictTablesAndJsonFunctions) {
  ASSERT_TRUE(db.exec("CREATE TABLE s(n INTEGER NOT NULL, t TEXT) STRICT;"));
  EXPECT_TRUE(db.exec("INSERT INTO s VALUES(1, 'a');"));
  EXPECT_TRUE(db.exec("INSERT INTO s VALUES('2', 'b');"));  // lossless text converts
  // Three ways to miss the declared type: text that is not a number, a number whose fraction would
  // be lost, and a blob in a TEXT column.
  for (const char* bad : {"INSERT INTO s VALUES('x', 'a');", "INSERT INTO s VALUES(1.5, 'a');",
                          "INSERT INTO s VALUES(1, x'00');"}) {
    auto refused = db.exec(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().kind, SqliteErrorKind::Constraint) << bad;
    EXPECT_EQ(refused.error().extended_code, SQLITE_CONSTRAINT_DATATYPE) << bad;
  }
  // STRICT accepts a short list of type names, and DATE is not one of them, so the table itself is
  // refused.
  EXPECT_FALSE(db.exec("CREATE TABLE bad(x DATE) STRICT;"));

  EXPECT_EQ(int_of(db, R"(SELECT json_valid('{"a":[1,2,3]}'))"), 1);
  // Invalid JSON gives 0 here, not an SQL error.
  EXPECT_EQ(int_of(db, "SELECT json_valid('{a:1')"), 0);
  EXPECT_EQ(int_of(db, "SELECT json_array_length('[1,2,3]')"), 3);
  EXPECT_EQ(int_of(db, R"(SELECT count(*) FROM json_each('{"a":1,"b":2}'))"), 2);
  EXPECT_EQ(query_text(db, R"(SELECT json_type('{"a":1}', '$.a'))").value(), "integer");
  EXPECT_EQ(query_text(db, R"(SELECT json_extract('{"a":{"b":"c"}}', '$.a.b'))").value(), "c");
  EXPECT_EQ(query_text(db, "SELECT strftime('%Y-%m-%d %H:%M', '2024-02-29 13:05:59')").value(),
            "2024-02-29 13:05");
}

TEST_F(SqliteConnectionTest, CacheReturnsTheSameStatementForTheSameText) {
  ASSERT_TRUE(db.exec("CREATE TABLE t(x);"));
  const std::string sql = "SELECT ?1";
  // Kept to compare addresses. The statement object owns the handle, so it is not finalized
  // through this pointer.
  sqlite3_stmt* first = nullptr;
  {
    auto statement = db.prepare_cached(sql);
    ASSERT_TRUE(statement);
    EXPECT_TRUE(statement->is_cached());
    first = statement->native_handle();
    ASSERT_TRUE(statement->bind_int64(1, 5));
    ASSERT_EQ(statement->step(), StepResult::Row);
    // Released mid-result with a binding in place.
  }
  EXPECT_EQ(db.cached_statement_count(), 1u);
  {
    auto again = db.prepare_cached(sql);
    ASSERT_TRUE(again);
    // The same handle means that the text was not compiled a second time.
    EXPECT_EQ(again->native_handle(), first);
    // Reset and bindings cleared on the way back.
    ASSERT_EQ(again->step(), StepResult::Row);
    // An unbound parameter reads as NULL, so a 5 here would mean that the earlier binding had
    // leaked to the next user.
    EXPECT_TRUE(again->column_is_null(0));

    // While it is out, the same text gets a statement of its own.
    auto concurrent = db.prepare_cached(sql);
    ASSERT_TRUE(concurrent);
    EXPECT_NE(concurrent->native_handle(), first);
    EXPECT_FALSE(concurrent->is_cached());
  }
  EXPECT_EQ(db.cached_statement_count(), 1u);
  // One trailing space makes a different key, and so a different statement.
  auto other = db.prepare_cached("SELECT ?1 ");  // the exact text is the key
  ASSERT_TRUE(other);
  EXPECT_NE(other->native_handle(), first);
}

TEST_F(SqliteConnectionTest, FlushAndEvictionFinalizeStatementsSafely) {
  // Held across the flush on purpose, while the statement for SELECT 2 is back at rest in the
  // cache.
  auto held = db.prepare_cached("SELECT 1");
  ASSERT_TRUE(held);
  { auto rest = db.prepare_cached("SELECT 2"); }
  // The count includes the statement that is still out, which is why it is 2 and not 1.
  EXPECT_EQ(db.cached_statement_count(), 2u);
  db.flush_statement_cache();
  EXPECT_EQ(db.cached_statement_count(), 0u);
  // A statement that was out during the flush still works and is finalized
  // (not cached again) when released.
  ASSERT_EQ(held->step(), StepResult::Row);
  EXPECT_EQ(held->column_int64(0), 1);
  // The assignment releases the old statement. A count of 0 shows that it did not go back into the
  // cache it was flushed from, and that prepare() adds nothing to it.
  held = db.prepare("SELECT 3");
  EXPECT_EQ(db.cached_statement_count(), 0u);
  { auto fresh = db.prepare_cached("SELECT 1"); }
  EXPECT_EQ(db.cached_statement_count(), 1u);

  db.set_statement_cache_capacity(2);
  // Four texts pass through a cache of two. Each statement is released at the end of its turn, so
  // the older ones have to make room, and two remain.
  for (const char* sql : {"SELECT 1", "SELECT 2", "SELECT 3", "SELECT 4"}) {
    auto statement = db.prepare_cached(sql);
    ASSERT_TRUE(statement);
    ASSERT_EQ(statement->step(), StepResult::Row);
  }
  EXPECT_EQ(db.cached_statement_count(), 2u);
  // A capacity of 0 empties the cache at once and switches it off: prepare_cached still works but
  // hands out uncached statements.
  db.set_statement_cache_capacity(0);
  EXPECT_EQ(db.cached_statement_count(), 0u);
  auto uncached = db.prepare_cached("SELECT 1");
  ASSERT_TRUE(uncached);
  EXPECT_FALSE(uncached->is_cached());
}

TEST(SqliteLifetime, StatementsMayOutliveTheirConnection) {
  // Declared outside the inner scope so that both statements are still alive when the connection
  // is destroyed.
  std::optional<Statement> cached;
  std::optional<Statement> plain;
  {
    Connection db = open_or_die(":memory:");
    cached.emplace(std::move(db.prepare_cached("SELECT 1").value()));
    plain.emplace(std::move(db.prepare("SELECT 2").value()));
    { auto resting = db.prepare_cached("SELECT 3"); }
    // The move takes place while two statements are out, so they must not depend on the address of
    // the Connection object they came from.
    Connection moved = std::move(db);
    EXPECT_FALSE(db.is_open());
    // The moved-from object reports an error when used instead of touching a handle it no longer
    // has.
    EXPECT_FALSE(db.exec("SELECT 1;"));
    EXPECT_TRUE(moved.is_open());
  }
  // Destroying them after the connection has closed is safe (checked by the
  // sanitizers): the close is completed by the last of them.
  cached.reset();
  plain.reset();
}

TEST(SqliteErrors, BusyIsToldFromCorrupt) {
  testing::TempDir dir;
  auto path = dir / "shared.db";
  Connection writer = open_or_die(path);
  // BEGIN IMMEDIATE takes the write lock at once, and leaving the transaction open keeps it held.
  ASSERT_TRUE(writer.exec("CREATE TABLE t(x); BEGIN IMMEDIATE; INSERT INTO t VALUES(1);"));
  Connection other = open_or_die(path, OpenAccess::ReadWrite);
  // With no waiting time the conflict is reported right away instead of after a delay.
  ASSERT_TRUE(other.set_busy_timeout(std::chrono::milliseconds(0)));
  auto busy = other.exec("BEGIN IMMEDIATE;");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, SqliteErrorKind::Busy);
  EXPECT_TRUE(busy.error().busy_or_locked());
  EXPECT_FALSE(busy.error().corrupt_or_not_a_database());
  // Releases the lock and keeps the table, which the second half of the test fills and damages.
  ASSERT_TRUE(writer.exec("COMMIT;"));

  // Fill a few pages, then overwrite the second page (the table's root).
  ASSERT_TRUE(writer.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                          "WHERE i < 500) INSERT INTO t SELECT randomblob(64) FROM n;"));
  // Both connections close first, so that no page held in memory can hide the change made to the
  // file.
  writer.close();
  other.close();
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // With 4096-byte pages the second page starts at byte 4096. The 64 junk bytes cover its b-tree
    // header, while page one with the schema stays readable.
    file.seekp(4096 + 0);
    std::string junk(64, '\x5a');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  // The open succeeds because page one is intact; the damage is met when the count reads the
  // table's root.
  Connection damaged = open_or_die(path, OpenAccess::ReadWrite);
  auto corrupt = query_int64(damaged, "SELECT count(*) FROM t");
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().kind, SqliteErrorKind::Corrupt);
  EXPECT_TRUE(corrupt.error().corrupt_or_not_a_database());
  EXPECT_FALSE(corrupt.error().busy_or_locked());
}

TEST(SqliteErrors, KindsOfResultCodes) {
  // An extended code carries its primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xff is 5, SQLITE_BUSY. Without that reduction these codes would all fall into Other.
  EXPECT_EQ(sqlite_error_kind(SQLITE_BUSY_SNAPSHOT), SqliteErrorKind::Busy);
  EXPECT_EQ(sqlite_error_kind(SQLITE_LOCKED_SHAREDCACHE), SqliteErrorKind::Locked);
  EXPECT_EQ(sqlite_error_kind(SQLITE_NOTADB), SqliteErrorKind::NotADatabase);
  EXPECT_EQ(sqlite_error_kind(SQLITE_IOERR_FSYNC), SqliteErrorKind::IoError);
  EXPECT_EQ(sqlite_error_kind(SQLITE_FULL), SqliteErrorKind::Full);
  EXPECT_EQ(sqlite_error_kind(SQLITE_ERROR), SqliteErrorKind::Other);
  // Both codes are kept: 2067 as given, and its low byte 19, SQLITE_CONSTRAINT, as the primary
  // code.
  auto error = make_sqlite_error(SQLITE_CONSTRAINT_UNIQUE, "m");
  EXPECT_EQ(error.code, SQLITE_CONSTRAINT);
  EXPECT_EQ(error.extended_code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(sqlite_error_kind_name(error.kind), "CONSTRAINT");
}

}  // namespace
}  // namespace tovren::sqlite
