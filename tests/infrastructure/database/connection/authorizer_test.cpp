// The workspace authorizer: a table of (mode, statement) -> allowed or denied,
// judged by preparing each statement on a connection under that mode.
#include <gtest/gtest.h>

#include <string>

#include "infrastructure/database/authorizer.h"

namespace tovren::database {
namespace {

using M = AuthorizerMode;

// Builds one in-memory database before any authorizer is installed, so the setup statements run
// unrestricted. A test then picks a mode with install() and judges SQL with allowed(), which
// prepares but never steps it. A row or schema change in the mode table therefore leaves the
// database as SetUp made it. The shared flag lets a test see denials after the authorizer state
// has been moved away.
class AuthorizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_unique<sqlite::Connection>(std::move(*opened));
    // Both triggers must be TEMP: a trigger stored in "main" cannot write to a temp table. They
    // write to the same log but differ in name and watched table, which separates a log write from
    // the accepted trigger from one by any other trigger. The table plain has no trigger at all.
    ASSERT_TRUE(db_->exec(
        "CREATE TABLE contact(id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE tovren_txn(id INTEGER PRIMARY KEY, seq INTEGER, nonce BLOB);"
        "CREATE TABLE tovren_compat(id INTEGER PRIMARY KEY);"
        "CREATE TABLE __r5_owner(owned INTEGER);"
        "CREATE TEMP TABLE log_contact(op INTEGER, rid INTEGER);"
        "CREATE TEMP TABLE scratch(a);"
        "CREATE TEMP TRIGGER log_contact_i AFTER INSERT ON main.contact BEGIN "
        "  INSERT INTO log_contact VALUES(1, new.id); END;"
        "CREATE TABLE note(id INTEGER PRIMARY KEY);"
        "CREATE TABLE plain(a);"
        "CREATE TEMP TRIGGER log_contact_x AFTER INSERT ON main.note BEGIN "
        "  INSERT INTO log_contact VALUES(9, new.id); END;").has_value());
  }

  // May be called repeatedly on one connection, each call replacing the previous mode. ASSERT_TRUE
  // returns only from this helper, so a failed install is recorded but the calling test goes on.
  void install(M mode) {
    AuthorizerState state;
    state.mode = mode;
    // Only log_contact is listed as a change log. The temp table scratch is left out, so it stands
    // for an ordinary temp table.
    state.change_log_tables = {"log_contact"};
    state.denial_flag = flag_;
    ASSERT_TRUE(install_workspace_authorizer(*db_, std::move(state)).has_value());
  }

  // Whether `sql` prepares under the installed authorizer; a refusal must be
  // the library's authorization error.
  bool allowed(std::string_view sql) {
    // SQLite consults the authorizer while it compiles a statement, trigger programs included, so
    // preparing is enough to get the answer.
    auto prepared = db_->prepare(sql);
    if (prepared) return true;
    // A denied function is reported as an ordinary error with this text.
    const bool denied = prepared.error().kind == sqlite::SqliteErrorKind::Auth ||
                        prepared.error().message.find("not authorized") != std::string::npos;
    // Without this check a typo or a missing table in a case would pass as a correct denial.
    EXPECT_TRUE(denied) << sql << ": " << prepared.error().message;
    return false;
  }

  std::unique_ptr<sqlite::Connection> db_;
  // Shared with every state that install() builds, so a denial inside the connection is visible
  // here. It starts lowered and is lowered again only where a test does so.
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(AuthorizerTest, ModeTable) {
  struct Case {
    M mode;
    std::string_view sql;
    bool allowed;
  };
  // Some rows differ only in one detail. Under WriteBody an insert into contact passes because
  // log_contact_i does the logging, while note fails because log_contact_x writes to the same log.
  // Under SchemaWork plain accepts a row but contact does not. For defer_foreign_keys, WriteBody
  // accepts the arguments ON and 1 but not TRUE or 0. Upper-case spellings show that protected
  // names are matched without regard to case.
  const Case cases[] = {
      // Locked: reads, read pragmas, identity reads, harmless functions.
      {M::Locked, "SELECT * FROM contact", true},
      {M::Locked, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<3) SELECT x FROM n", true},
      {M::Locked, "SELECT count(*), lower(name) FROM main.contact", true},
      {M::Locked, "INSERT INTO main.contact VALUES(5, 'x')", false},
      {M::Locked, "DELETE FROM contact", false},
      {M::Locked, "PRAGMA table_info(contact)", true},
      {M::Locked, "PRAGMA quick_check", true},
      {M::Locked, "PRAGMA integrity_check", true},
      {M::Locked, "PRAGMA integrity_check(10)", false},
      {M::Locked, "PRAGMA user_version", true},
      {M::Locked, "PRAGMA user_version=3", false},
      {M::Locked, "PRAGMA foreign_keys", true},
      {M::Locked, "PRAGMA foreign_keys=OFF", false},
      {M::Locked, "PRAGMA journal_mode", false},
      {M::Locked, "PRAGMA journal_mode=WAL", false},
      {M::Locked, "PRAGMA query_only=OFF", false},
      {M::Locked, "PRAGMA writable_schema=ON", false},
      {M::Locked, "PRAGMA defer_foreign_keys", true},
      {M::Locked, "PRAGMA defer_foreign_keys=ON", false},
      {M::Locked, "SELECT sqlcipher_export('main')", false},
      {M::Locked, "ATTACH ':memory:' AS other", false},
      {M::Locked, "BEGIN", false},
      {M::Locked, "SAVEPOINT s", false},
      {M::Locked, "CREATE TABLE t2(a)", false},
      // The file's pages are read, never written as rows.
      {M::Locked, "SELECT data FROM sqlite_dbpage WHERE pgno=1", true},
      {M::Locked, "UPDATE sqlite_dbpage SET data=zeroblob(4096) WHERE pgno=1", false},
      {M::WriteBody, "UPDATE sqlite_dbpage SET data=zeroblob(4096) WHERE pgno=1", false},
      {M::WriteBody, "INSERT INTO sqlite_dbpage(pgno, data) VALUES(2, zeroblob(4096))", false},
      {M::SchemaWork, "UPDATE sqlite_dbpage SET data=zeroblob(4096) WHERE pgno=1", false},
      {M::SchemaWork, "DELETE FROM sqlite_dbpage WHERE pgno=2", false},
      // Open: everything.
      {M::Open, "ATTACH ':memory:' AS other", true},
      {M::Open, "SELECT sqlcipher_export('main')", true},
      {M::Open, "UPDATE tovren_txn SET seq=1", true},
      {M::Open, "PRAGMA journal_mode=WAL", true},
      {M::Open, "BEGIN", true},
      // WriteBody: row changes of ordinary tables of "main".
      {M::WriteBody, "INSERT INTO main.contact VALUES(5, 'x')", true},
      {M::WriteBody, "UPDATE contact SET name='y' WHERE id=5", true},
      {M::WriteBody, "UPDATE main.tovren_txn SET seq=2", false},
      {M::WriteBody, "DELETE FROM TOVREN_COMPAT", false},
      {M::WriteBody, "INSERT INTO __r5_owner VALUES(1)", false},
      {M::WriteBody, "INSERT INTO temp.log_contact VALUES(1, 1)", false},  // not from its trigger
      {M::WriteBody, "INSERT INTO main.note VALUES(1)", false},  // a trigger of another name
      {M::WriteBody, "INSERT INTO temp.scratch VALUES(1)", false},
      {M::WriteBody, "PRAGMA defer_foreign_keys=ON", true},
      {M::WriteBody, "PRAGMA defer_foreign_keys=1", true},
      {M::WriteBody, "PRAGMA defer_foreign_keys=TRUE", false},
      {M::WriteBody, "PRAGMA defer_foreign_keys=0", false},
      {M::WriteBody, "PRAGMA user_version=9", true},
      {M::WriteBody, "PRAGMA synchronous=OFF", false},
      {M::WriteBody, "BEGIN", false},
      {M::WriteBody, "COMMIT", false},
      {M::WriteBody, "CREATE TABLE t2(a)", false},
      {M::WriteBody, "CREATE INDEX i ON contact(name)", false},
      {M::WriteBody, "ATTACH ':memory:' AS other", false},
      // SchemaWork: unprotected schema changes too.
      {M::SchemaWork, "CREATE TABLE t2(a)", true},
      {M::SchemaWork, "CREATE TABLE __r5_new(a)", false},
      {M::SchemaWork, "CREATE TABLE __R5_NEW(a)", false},
      {M::SchemaWork, "CREATE INDEX i ON contact(name)", true},
      {M::SchemaWork, "CREATE INDEX i ON tovren_compat(id)", false},
      {M::SchemaWork, "CREATE TRIGGER t AFTER UPDATE ON tovren_txn BEGIN SELECT 1; END", false},
      {M::SchemaWork, "CREATE TRIGGER t AFTER UPDATE ON contact BEGIN SELECT 1; END", true},
      {M::SchemaWork, "CREATE VIEW active_contact AS SELECT * FROM contact", true},
      {M::SchemaWork, "DROP TABLE tovren_txn", false},
      {M::SchemaWork, "DROP TABLE note", true},
      {M::SchemaWork, "ALTER TABLE tovren_txn ADD COLUMN x", false},
      {M::SchemaWork, "ALTER TABLE contact ADD COLUMN x", true},
      {M::SchemaWork, "INSERT INTO plain VALUES(7)", true},
      {M::SchemaWork, "INSERT INTO contact VALUES(7, 'z')", false},  // its log trigger is refused
      {M::SchemaWork, "INSERT INTO tovren_compat VALUES(2)", false},
      {M::SchemaWork, "ATTACH ':memory:' AS other", false},
      {M::SchemaWork, "CREATE VIRTUAL TABLE v USING fts5(a)", false},
      {M::SchemaWork, "PRAGMA application_id=5", true},
      {M::SchemaWork, "PRAGMA defer_foreign_keys=ON", false},
  };
  for (const Case& c : cases) {
    // Installed anew for each row, so a row does not depend on the mode of the row before it and
    // the table may be reordered.
    install(c.mode);
    EXPECT_EQ(allowed(c.sql), c.allowed)
        << "mode " << static_cast<int>(c.mode) << ": " << c.sql;
  }
}

// Functions this library build does not have are judged by name alone.
TEST(AuthorizerFunctions, DeniedByNameInEveryModeButOpen) {
  // Calls the authorizer function directly, with no connection. Through prepare, a function absent
  // from the library would fail as unknown and tell nothing about the rules.
  AuthorizerState state;
  state.denial_flag = std::make_shared<std::atomic<bool>>(false);
  for (const std::string_view name : {"load_extension", "WRITEFILE", "readfile", "sqlcipher_export",
                                      "fts3_tokenizer"}) {
    sqlite::AuthorizerRequest request;
    request.action = sqlite::action::kFunction;
    // SQLite passes the function name as the second argument of a function request; the first
    // stays empty.
    request.arg2 = name;
    for (const M mode : {M::Locked, M::WriteBody, M::SchemaWork}) {
      state.mode = mode;
      EXPECT_EQ(workspace_authorizer(state, request), sqlite::AuthorizerAnswer::Deny) << name;
    }
    // The same request is allowed once only the mode changes, so the denials above come from the
    // mode and not from a malformed request.
    state.mode = M::Open;
    EXPECT_EQ(workspace_authorizer(state, request), sqlite::AuthorizerAnswer::Allow) << name;
  }
  // An action code the library does not define.
  sqlite::AuthorizerRequest unknown;
  // Anything the rules do not recognise is refused, even under SchemaWork.
  unknown.action = 99;
  state.mode = M::SchemaWork;
  EXPECT_EQ(workspace_authorizer(state, unknown), sqlite::AuthorizerAnswer::Deny);
  // Nothing in this test lowers the flag, so it answers for all the denials above together.
  EXPECT_TRUE(state.denial_flag->load());
}

TEST_F(AuthorizerTest, ChangeLogOnlyFromItsOwnTrigger) {
  install(M::WriteBody);
  // Executed rather than only prepared, so the trigger really fires. One contact gives one log
  // row, although a direct insert into the log is denied in this same mode.
  ASSERT_TRUE(db_->exec("INSERT INTO main.contact VALUES(3, 'c')").has_value());
  auto rows = db_->prepare("SELECT count(*) FROM temp.log_contact");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->step().value(), sqlite::StepResult::Row);
  EXPECT_EQ(rows->column_int64(0), 1);
}

TEST_F(AuthorizerTest, DenialRaisesTheSharedFlag) {
  install(M::WriteBody);
  EXPECT_TRUE(allowed("INSERT INTO contact VALUES(8, 'h')"));
  // An allowed statement must leave the flag down, or callers could not tell a denial from normal
  // work.
  EXPECT_FALSE(flag_->load());
  EXPECT_FALSE(allowed("BEGIN"));
  // exchange() returns the raised flag and lowers it in one step, so the last check proves that
  // SAVEPOINT raised it afresh and is not reading what BEGIN left.
  EXPECT_TRUE(flag_->exchange(false));
  EXPECT_FALSE(allowed("SAVEPOINT nested"));
  EXPECT_TRUE(flag_->load());
}

// A cached statement carries the answer of the mode it was prepared under. Installing another mode
// must therefore empty the cache, here from 1 to 0, so that the same text is prepared and judged
// again.
TEST_F(AuthorizerTest, ReinstallingReplacesTheRulesOfCachedStatements) {
  install(M::WriteBody);
  { ASSERT_TRUE(db_->prepare_cached("INSERT INTO contact VALUES(9, 'i')").has_value()); }
  EXPECT_EQ(db_->cached_statement_count(), 1u);
  install(M::Locked);
  EXPECT_EQ(db_->cached_statement_count(), 0u);
  EXPECT_FALSE(db_->prepare_cached("INSERT INTO contact VALUES(9, 'i')").has_value());

  // Installing on a closed connection must come back as an error value; the contents of the state
  // play no part here.
  db_->close();
  AuthorizerState state;
  EXPECT_EQ(install_workspace_authorizer(*db_, std::move(state)).error(), R5Error::R5WriteFailed);
}

// Two rules meet here, both ignoring case. The tovren names match whole, so tovren_txn2 is free.
// The other rule is a prefix that includes its last underscore: "__r5_" alone is protected, "__r5"
// is not.
TEST(ProtectedNames, Table) {
  EXPECT_TRUE(is_protected_name("tovren_txn"));
  EXPECT_TRUE(is_protected_name("TOVREN_COMPAT"));
  EXPECT_TRUE(is_protected_name("__r5_"));
  EXPECT_TRUE(is_protected_name("__R5_owner"));
  EXPECT_FALSE(is_protected_name("__r5"));
  EXPECT_FALSE(is_protected_name("tovren_txn2"));
  EXPECT_FALSE(is_protected_name("contact"));
}

}  // namespace
}  // namespace tovren::database
