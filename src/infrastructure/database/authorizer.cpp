// The workspace authorizer's rules and their installation. Name lists are
// compared ASCII case-insensitively except where a rule names an exact case
// (the database names "main" and "temp", the accessor of a change-log
// trigger, the "sqlite_" prefix of a write body and the "__r5_" prefix of a
// row change).
#include "infrastructure/database/authorizer.h"

#include <array>
#include <optional>

#include "infrastructure/durability/workspace_connection.h"

namespace tovren::database {
namespace {

namespace act = sqlite::action;
using sqlite::AuthorizerAnswer;

constexpr std::array<std::string_view, 5> kDeniedFunctions = {
    "load_extension", "writefile", "readfile", "sqlcipher_export", "fts3_tokenizer"};
// An argument to these selects what is reported, such as the table in table_info(t), and changes
// no setting. The exception is defer_foreign_keys, which judge_pragma singles out.
constexpr std::array<std::string_view, 10> kReadPragmas = {
    "defer_foreign_keys", "table_info",  "table_xinfo", "table_list", "foreign_key_list",
    "foreign_key_check",  "index_list",  "index_info",  "index_xinfo", "quick_check"};
constexpr std::array<std::string_view, 2> kIdentityPragmas = {"user_version", "application_id"};
constexpr std::array<std::string_view, 5> kQueryOnlyPragmas = {
    "schema_version", "foreign_keys", "recursive_triggers", "integrity_check", "encoding"};
// These must match the suffixes install_change_log gives its triggers. A trigger with any other
// suffix has its log insert denied, and the row change that fired it fails too.
constexpr std::array<std::string_view, 3> kLogTriggerSuffixes = {"i", "d", "u"};

// Folds only A to Z and ignores the locale, as SQLite does for identifiers. Other bytes of a UTF-8
// name have to match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

template <std::size_t N>
bool in_list(std::optional<std::string_view> name, const std::array<std::string_view, N>& list) {
  // An absent name is in no list, so a true result also proves that the optional holds a value.
  // judge_pragma relies on this when it dereferences the name.
  if (!name) return false;
  for (const std::string_view entry : list) {
    if (iequals(*name, entry)) return true;
  }
  return false;
}

bool protected_opt(std::optional<std::string_view> name) { return name && is_protected_name(*name); }

// Judges inserts, updates and deletes by table. The log tables have to be looked up first: their
// names begin with "__r5_", so the general rule for that prefix further down would otherwise deny
// the triggers' own inserts.
AuthorizerAnswer judge_row_change(const AuthorizerState& state, const sqlite::AuthorizerRequest& request) {
  const std::string_view table = request.arg1.value_or(std::string_view{});
  for (const std::string& log : state.change_log_tables) {
    if (!iequals(table, log)) continue;
    // Only the table's own logging triggers may write it, into "temp".
    if (state.mode != AuthorizerMode::WriteBody || request.action != act::kInsert ||
        request.database != std::optional<std::string_view>("temp") || !request.accessor) {
      return AuthorizerAnswer::Deny;
    }
    // SQLite reports the innermost trigger or view behind an access, and no accessor for top-level
    // SQL. For the log "__r5_log_0" (10 characters) the accessor must have 10 + 1 + 1 = 12
    // characters: "__r5_log_0_i" passes, while "__r5_log_0_x" and "__r5_log_1_i" are denied.
    const std::string_view accessor = *request.accessor;
    for (const std::string_view suffix : kLogTriggerSuffixes) {
      // The length is compared first, which keeps the index at table.size() within the accessor.
      if (accessor.size() == table.size() + 1 + suffix.size() &&
          accessor.substr(0, table.size()) == table && accessor[table.size()] == '_' &&
          accessor.substr(table.size() + 1) == suffix) {
        return AuthorizerAnswer::Allow;
      }
    }
    return AuthorizerAnswer::Deny;
  }
  if (state.mode == AuthorizerMode::Locked) return AuthorizerAnswer::Deny;
  // The pages of the file, which the integrity check reads, are never
  // written as rows.
  if (iequals(table, "tovren_compat") || iequals(table, "tovren_txn") || iequals(table, "sqlite_dbpage") ||
      (table.size() >= 5 && table.substr(0, 5) == "__r5_")) {
    return AuthorizerAnswer::Deny;
  }
  // Creating or dropping an object makes SQLite ask about row changes of its own schema table as
  // well, so a "sqlite_" test at this point would block schema work itself.
  if (state.mode == AuthorizerMode::SchemaWork) return AuthorizerAnswer::Allow;
  // WriteBody: ordinary tables of "main" only.
  if (request.database == std::optional<std::string_view>("main") &&
      table.substr(0, 7) != "sqlite_") {
    return AuthorizerAnswer::Allow;
  }
  return AuthorizerAnswer::Deny;
}

AuthorizerAnswer judge_pragma(const AuthorizerState& state, const sqlite::AuthorizerRequest& request) {
  const std::optional<std::string_view>& name = request.arg1;
  const std::optional<std::string_view>& value = request.arg2;
  if (in_list(name, kReadPragmas)) {
    if (!iequals(*name, "defer_foreign_keys") || !value) return AuthorizerAnswer::Allow;
    // A write body may only turn the switch on: "1", "on" and "ON" pass, while "0", "off" and also
    // "true" are denied. With it on, foreign key violations are checked at commit instead of after
    // each statement.
    if (state.mode == AuthorizerMode::WriteBody && (iequals(*value, "1") || iequals(*value, "on"))) {
      return AuthorizerAnswer::Allow;
    }
    return AuthorizerAnswer::Deny;  // a value outside the one permitted switch
  }
  if (in_list(name, kIdentityPragmas)) {
    if (!value) return AuthorizerAnswer::Allow;
    // judge has already answered for Open, so setting a value is left to WriteBody and SchemaWork.
    return state.mode == AuthorizerMode::Locked ? AuthorizerAnswer::Deny : AuthorizerAnswer::Allow;
  }
  if (value) return AuthorizerAnswer::Deny;
  return in_list(name, kQueryOnlyPragmas) ? AuthorizerAnswer::Allow : AuthorizerAnswer::Deny;
}

AuthorizerAnswer judge(const AuthorizerState& state, const sqlite::AuthorizerRequest& request) {
  // Returning before the switch also means that nothing done in mode Open raises the denial flag.
  if (state.mode == AuthorizerMode::Open) return AuthorizerAnswer::Allow;
  const bool schema_work = state.mode == AuthorizerMode::SchemaWork;
  switch (request.action) {
    case act::kRead:
    case act::kSelect:
    case act::kRecursive:
      return AuthorizerAnswer::Allow;
    case act::kFunction:
      // SQLite passes the function's name as the second argument of this action.
      return in_list(request.arg2, kDeniedFunctions) ? AuthorizerAnswer::Deny : AuthorizerAnswer::Allow;
    case act::kTransaction:
      // The frame flag is loaded on every request, so raising or lowering it takes effect without
      // installing the callback again. COMMIT is not accepted, so a snapshot's read transaction
      // has to end with ROLLBACK.
      if (state.mode == AuthorizerMode::Locked && state.snapshot_frame && state.snapshot_frame->load() &&
          (request.arg1 == std::optional<std::string_view>("BEGIN") ||
           request.arg1 == std::optional<std::string_view>("ROLLBACK"))) {
        return AuthorizerAnswer::Allow;
      }
      return AuthorizerAnswer::Deny;
    case act::kAttach:
    case act::kDetach:
    case act::kCreateVtable:
    case act::kDropVtable:
    // An outermost savepoint starts a transaction by itself, so allowing it would bypass the rule
    // on BEGIN.
    case act::kSavepoint:
      return AuthorizerAnswer::Deny;
    case act::kCreateTable:
    case act::kCreateTempTable:
    case act::kCreateView:
    case act::kCreateTempView:
    case act::kDropTable:
    case act::kDropTempTable:
    case act::kDropView:
    case act::kDropTempView:
    case act::kReindex:
    case act::kAnalyze:
      return schema_work && !protected_opt(request.arg1) ? AuthorizerAnswer::Allow
                                                         : AuthorizerAnswer::Deny;
    case act::kCreateIndex:
    case act::kCreateTempIndex:
    case act::kCreateTrigger:
    case act::kCreateTempTrigger:
    case act::kDropIndex:
    case act::kDropTempIndex:
    case act::kDropTrigger:
    case act::kDropTempTrigger:
      // For indexes and triggers the first argument is the object and the second its table.
      // Testing both denies an ordinarily named index on tovren_txn as well as a "__r5_" trigger
      // on an ordinary table.
      if (protected_opt(request.arg1) || protected_opt(request.arg2)) return AuthorizerAnswer::Deny;
      return schema_work ? AuthorizerAnswer::Allow : AuthorizerAnswer::Deny;
    case act::kAlterTable:
      // arg1 is the database, arg2 the table.
      if (protected_opt(request.arg2)) return AuthorizerAnswer::Deny;
      return schema_work ? AuthorizerAnswer::Allow : AuthorizerAnswer::Deny;
    case act::kInsert:
    case act::kUpdate:
    case act::kDelete:
      return judge_row_change(state, request);
    case act::kPragma:
      return judge_pragma(state, request);
    // An action code without a case above is denied, so a newly used one needs its own case before
    // any mode but Open admits it.
    default:
      return AuthorizerAnswer::Deny;
  }
}

}  // namespace

bool is_protected_name(std::string_view name) {
  return iequals(name, "tovren_compat") || iequals(name, "tovren_txn") ||
         (name.size() >= 5 && istarts_with(name, "__r5_"));
}

sqlite::AuthorizerAnswer workspace_authorizer(const AuthorizerState& state,
                                              const sqlite::AuthorizerRequest& request) {
  const AuthorizerAnswer answer = judge(state, request);
  // The flag is only ever raised here, so a later allowed request does not hide an earlier denial.
  if (answer != AuthorizerAnswer::Allow && state.denial_flag) {
    state.denial_flag->exchange(true);
  }
  return answer;
}

std::expected<void, R5Error> install_workspace_authorizer(sqlite::Connection& connection,
                                                          AuthorizerState state) {
  if (!connection.is_open()) return std::unexpected(R5Error::R5WriteFailed);
  // `state` is a copy, so a flag created here is out of the caller's reach. A caller that wants to
  // see denials has to supply its own.
  if (!state.denial_flag) state.denial_flag = std::make_shared<std::atomic<bool>>(false);
  connection.flush_statement_cache();
  auto installed = connection.set_authorizer(
      [state = std::move(state)](const sqlite::AuthorizerRequest& request) {
        return workspace_authorizer(state, request);
      });
  if (!installed) return std::unexpected(R5Error::R5WriteFailed);
  return {};
}

std::expected<void, R5Error> install_snapshot_authorizer(sqlite::Connection& connection,
                                                         std::shared_ptr<std::atomic<bool>> denial_flag,
                                                         std::shared_ptr<const std::atomic<bool>> snapshot_frame) {
  AuthorizerState state;
  state.mode = AuthorizerMode::Locked;
  state.denial_flag = denial_flag ? std::move(denial_flag) : std::make_shared<std::atomic<bool>>(false);
  state.snapshot_frame = std::move(snapshot_frame);
  return install_workspace_authorizer(connection, std::move(state));
}

std::expected<void, R5Error> set_workspace_authorizer(durability::WorkspaceConnection& record,
                                                      AuthorizerMode mode) {
  AuthorizerState state;
  state.mode = mode;
  state.change_log_tables.reserve(record.change_log.size());
  for (const durability::ChangeLogTable& log : record.change_log) {
    // The names are copied, so the record's change_log has to be filled before switching to
    // WriteBody. Without its name here, a log table falls under the "__r5_" rule and the logging
    // triggers are denied.
    state.change_log_tables.push_back(log.log_table);
  }
  // The flag is created on the record before it is shared. Left to install_workspace_authorizer, a
  // new flag would be known to the callback but not to the record.
  if (!record.denial_flag) record.denial_flag = std::make_shared<std::atomic<bool>>(false);
  state.denial_flag = record.denial_flag;
  return install_workspace_authorizer(record.connection, std::move(state));
}

}  // namespace tovren::database
