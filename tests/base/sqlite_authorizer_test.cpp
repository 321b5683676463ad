// The authorizer hook of a connection: what the callback is told, and that its
// answers decide whether a statement prepares.
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sqlite_connection.h"
#include "base/sqlite_query.h"

namespace tovren::sqlite {
namespace {

// The request hands out views, so the record owns copies that can be compared after the callback
// has returned.
struct Seen {
  int action;
  std::optional<std::string> arg1, arg2, database, accessor;
};

// Keeps an absent argument apart from an empty one: absent stays nullopt, empty becomes an empty
// string.
std::optional<std::string> copy(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

class SqliteAuthorizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trigger makes one insert into t compile two inserts, the second into log. This runs
    // before an authorizer is installed, so the schema statements are not recorded.
    ASSERT_TRUE(db.exec("CREATE TABLE t(x); CREATE TABLE log(y);"
                        "CREATE TRIGGER t_log AFTER INSERT ON t BEGIN "
                        "INSERT INTO log VALUES(new.x); END;"));
  }

  // Records every request and answers `answer` for the ones `pick` selects.
  void record(std::function<bool(const AuthorizerRequest&)> pick, AuthorizerAnswer answer) {
    // The lambda copies pick and answer because it is called after record() has returned. It holds
    // this, so the fixture must outlive its use.
    ASSERT_TRUE(db.set_authorizer([this, pick, answer](const AuthorizerRequest& request) {
      seen.push_back({request.action, copy(request.arg1), copy(request.arg2),
                      copy(request.database), copy(request.accessor)});
      // An empty pick counts as selecting nothing, so record(nullptr, ...) merely records and
      // allows.
      return pick && pick(request) ? answer : AuthorizerAnswer::Allow;
    }));
  }

  // Looks for one request that matches in all five fields, whatever its position. nullopt is not a
  // wildcard: it matches an absent argument only.
  bool saw(int action, std::optional<std::string> arg1, std::optional<std::string> arg2,
           std::optional<std::string> database, std::optional<std::string> accessor) const {
    for (const Seen& s : seen) {
      if (s.action == action && s.arg1 == arg1 && s.arg2 == arg2 && s.database == database &&
          s.accessor == accessor) {
        return true;
      }
    }
    return false;
  }

  Connection db = Connection::open(":memory:").value();
  std::vector<Seen> seen;
};

TEST_F(SqliteAuthorizerTest, SeesActionCodesDatabasesAndAccessors) {
  record(nullptr, AuthorizerAnswer::Allow);
  // SQLite asks the authorizer while it compiles, so preparing is enough. Nothing is stepped and
  // no row is written.
  ASSERT_TRUE(db.prepare("INSERT INTO t VALUES(json_valid('1'))"));
  EXPECT_TRUE(saw(action::kInsert, "t", std::nullopt, "main", std::nullopt));
  // The trigger's own insert names the trigger as accessor.
  EXPECT_TRUE(saw(action::kInsert, "log", std::nullopt, "main", "t_log"));
  // For a function the name arrives as the second argument, and the first is absent.
  EXPECT_TRUE(saw(action::kFunction, std::nullopt, "json_valid", std::nullopt, std::nullopt));

  // Emptied so that the checks below cannot be met by requests from the earlier statements.
  seen.clear();
  ASSERT_TRUE(db.prepare("PRAGMA user_version = 5"));
  ASSERT_TRUE(db.prepare("PRAGMA main.user_version"));
  EXPECT_TRUE(saw(action::kPragma, "user_version", "5", std::nullopt, std::nullopt));
  EXPECT_TRUE(saw(action::kPragma, "user_version", std::nullopt, "main", std::nullopt));

  seen.clear();
  ASSERT_TRUE(db.prepare("BEGIN"));
  ASSERT_TRUE(db.prepare("SAVEPOINT sp"));
  ASSERT_TRUE(db.prepare("SELECT x FROM t"));
  EXPECT_TRUE(saw(action::kTransaction, "BEGIN", std::nullopt, std::nullopt, std::nullopt));
  // A savepoint gives the operation first and its name second.
  EXPECT_TRUE(saw(action::kSavepoint, "BEGIN", "sp", std::nullopt, std::nullopt));
  EXPECT_TRUE(saw(action::kSelect, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(saw(action::kRead, "t", "x", "main", std::nullopt));

  seen.clear();
  ASSERT_TRUE(db.prepare("CREATE TEMP TRIGGER tt AFTER DELETE ON main.t BEGIN SELECT 1; END"));
  // The database is temp, where the trigger itself lives, although its table t is in main.
  EXPECT_TRUE(saw(action::kCreateTempTrigger, "tt", "t", "temp", std::nullopt));
}

TEST_F(SqliteAuthorizerTest, DenyFailsThePrepareWithAuth) {
  // Selects by table, so an insert into t passes its own check and fails on the one its trigger
  // makes into log.
  record([](const AuthorizerRequest& r) { return r.action == action::kInsert && r.arg1 == "log"; },
         AuthorizerAnswer::Deny);
  EXPECT_TRUE(db.prepare("INSERT INTO log VALUES(1)").has_value() == false);
  // Denied through the trigger too, so the insert into t cannot be prepared.
  auto denied = db.prepare("INSERT INTO t VALUES(1)");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, SQLITE_AUTH);
  EXPECT_EQ(denied.error().kind, SqliteErrorKind::Auth);
  // The SELECT is allowed, and the second statement's denial becomes the error of the whole batch.
  auto batch = db.exec("SELECT 1; INSERT INTO t VALUES(1);");
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().kind, SqliteErrorKind::Auth);
  // Reading log raises no insert request, so it is still allowed.
  EXPECT_TRUE(db.prepare("SELECT * FROM log"));

  // Removing the authorizer allows everything again.
  ASSERT_TRUE(db.set_authorizer(nullptr));
  EXPECT_TRUE(db.exec("INSERT INTO t VALUES(1);"));
  // The one row comes from the trigger just now; the denied statements left nothing behind.
  EXPECT_EQ(query_int64(db, "SELECT count(*) FROM log").value(), 1);
}

TEST_F(SqliteAuthorizerTest, IgnoreReadsAColumnAsNull) {
  // The row is stored before the authorizer exists, so the 7 is really there when the read below
  // hides it.
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES(7);"));
  record([](const AuthorizerRequest& r) { return r.action == action::kRead && r.arg2 == "x"; },
         AuthorizerAnswer::Ignore);
  auto rows = query_rows(db, "SELECT x FROM t");
  ASSERT_TRUE(rows);
  // Ignore neither fails the prepare nor drops the row; it just replaces the column's value.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>((*rows)[0][0]));
}

TEST_F(SqliteAuthorizerTest, ReplacingTheAuthorizerRetiresCachedStatements) {
  const char* sql = "INSERT INTO log VALUES(?1)";
  {
    // The inner scope returns the statement to the cache, which is why the count below is 1.
    auto allowed = db.prepare_cached(sql);
    ASSERT_TRUE(allowed);
  }
  EXPECT_EQ(db.cached_statement_count(), 1u);
  record([](const AuthorizerRequest& r) { return r.action == action::kInsert; },
         AuthorizerAnswer::Deny);
  // The callback is asked at compile time. A statement kept from before would be handed out
  // without passing the new callback, so the cache has to be emptied on the change.
  EXPECT_EQ(db.cached_statement_count(), 0u);
  auto denied = db.prepare_cached(sql);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, SqliteErrorKind::Auth);
}

TEST_F(SqliteAuthorizerTest, AThrowingCallbackDenies) {
  // SQLite's C code cannot carry a C++ exception, so the hook has to turn it into an answer, and
  // that answer is a denial. The return type is spelled out because a body that only throws would
  // be deduced as void.
  ASSERT_TRUE(db.set_authorizer([](const AuthorizerRequest&) -> AuthorizerAnswer {
    throw std::runtime_error("callback failed");
  }));
  auto denied = db.prepare("SELECT 1");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, SqliteErrorKind::Auth);
}

}  // namespace
}  // namespace tovren::sqlite
