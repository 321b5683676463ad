// What an authorizer callback of a SQLite connection is asked and may answer.
// The action codes are SQLite's own numbers (checked against sqlite3.h in
// sqlite_connection.cpp), so callers need not include the library's header.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace tovren::sqlite {

// SQLite's authorizer action codes. The arguments each action carries are
// SQLite's: for a table action arg1 is the table; for index and trigger
// actions arg1 is the index or trigger and arg2 its table; for PRAGMA arg1 is
// the pragma name and arg2 its value (absent without a value); for FUNCTION
// arg2 is the function name; for TRANSACTION arg1 is "BEGIN", "COMMIT" or
// "ROLLBACK"; for SAVEPOINT arg1 is the operation and arg2 the savepoint name.
namespace action {
inline constexpr int kCreateIndex = 1;
inline constexpr int kCreateTable = 2;
inline constexpr int kCreateTempIndex = 3;
inline constexpr int kCreateTempTable = 4;
inline constexpr int kCreateTempTrigger = 5;
inline constexpr int kCreateTempView = 6;
inline constexpr int kCreateTrigger = 7;
inline constexpr int kCreateView = 8;
inline constexpr int kDelete = 9;
inline constexpr int kDropIndex = 10;
inline constexpr int kDropTable = 11;
inline constexpr int kDropTempIndex = 12;
inline constexpr int kDropTempTable = 13;
inline constexpr int kDropTempTrigger = 14;
inline constexpr int kDropTempView = 15;
inline constexpr int kDropTrigger = 16;
inline constexpr int kDropView = 17;
inline constexpr int kInsert = 18;
inline constexpr int kPragma = 19;
inline constexpr int kRead = 20;
inline constexpr int kSelect = 21;
inline constexpr int kTransaction = 22;
inline constexpr int kUpdate = 23;
inline constexpr int kAttach = 24;
inline constexpr int kDetach = 25;
inline constexpr int kAlterTable = 26;
inline constexpr int kReindex = 27;
inline constexpr int kAnalyze = 28;
inline constexpr int kCreateVtable = 29;
inline constexpr int kDropVtable = 30;
inline constexpr int kFunction = 31;
inline constexpr int kSavepoint = 32;
inline constexpr int kRecursive = 33;
}  // namespace action

// One authorization event. The texts are the library's and valid only during
// the call; an absent argument is nullopt (distinct from an empty text).
struct AuthorizerRequest {
  int action = 0;
  std::optional<std::string_view> arg1;
  std::optional<std::string_view> arg2;
  std::optional<std::string_view> database;  // "main", "temp", an attached name
  std::optional<std::string_view> accessor;  // innermost trigger or view, if any
};

enum class AuthorizerAnswer {
  Allow,   // SQLITE_OK
  Deny,    // SQLITE_DENY: the statement fails to prepare with SQLITE_AUTH
  Ignore,  // SQLITE_IGNORE: the column reads as NULL / the action is skipped
};

// Runs on the thread that prepares a statement, for every event of it. It must
// not use the connection it guards. An exception escaping it is taken as Deny.
using Authorizer = std::function<AuthorizerAnswer(const AuthorizerRequest&)>;

}  // namespace tovren::sqlite
