// The consistency check that closes every write changing matching: foreign
// keys, the holder table against the effective contacts, and the freshness
// of every active match result under the rule set.
#include "domain/matching_type_predicate.h"
#include "infrastructure/committed/reevaluation_tables.h"
#include "infrastructure/committed/results_conditions.h"
#include "infrastructure/committed/workspace_freshness.h"

namespace tovren::committed {

using namespace reevaluation_detail;

namespace {

ReevaluationResult<bool> truth(sqlite::Connection& connection, std::string_view sql,
                               std::initializer_list<SqlArg> args = {}) {
  auto statement = bound(connection, sql, args);
  if (!statement) return std::unexpected(statement.error());
  auto row = next_row(*statement);
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail();
  auto flag = integer_at(*statement, 0);
  if (!flag) return std::unexpected(flag.error());
  return *flag != 0;
}

}  // namespace

ReevaluationResult<bool> holder_table_differs(sqlite::Connection& connection) {
  return truth(connection,
               "SELECT EXISTS(SELECT normalized_key,contact_id FROM phone_key_holder EXCEPT SELECT normalized_key,"
               "contact_id FROM contact_effective_phone WHERE state='Valid') OR EXISTS(SELECT normalized_key,"
               "contact_id FROM contact_effective_phone WHERE state='Valid' EXCEPT SELECT normalized_key,contact_id "
               "FROM phone_key_holder)");
}

ReevaluationResult<> check_matching_consistency(sqlite::Connection& connection, const domain::RuleSet& rules,
                                                std::uint8_t kind, MatchingRunControl& control) {
  if (auto stepped = control.step(); !stepped) return stepped;
  {
    // The statement is not cached: the pragma's rows depend on the moment.
    auto check = connection.prepare("PRAGMA foreign_key_check");
    if (!check) return db_fail(check.error());
    auto row = next_row(*check);
    if (!row) return std::unexpected(row.error());
    if (*row) return fail();
  }
  if (kind != 1) {
    auto differs = holder_table_differs(connection);
    if (!differs) return std::unexpected(differs.error());
    if (*differs) return fail();
  }
  const std::string predicate = domain::matching_type_predicate(match_freshness_predicate(), rules);
  // The active transactions' rows, each probed through its own occurrences
  // (the active view first lists every active transaction, probing every
  // active import for each).
  const std::string sql = "SELECT EXISTS(SELECT 1 FROM match_freshness_base fb WHERE " TOVREN_ACTIVE_TRANSACTION_SQL(
                              "fb.transaction_id") " AND NOT (" +
                          predicate + "))";
  const Sha256Digest fingerprint = rules.matching_fingerprint();
  auto stale = truth(connection, sql, {std::span<const std::uint8_t>(fingerprint)});
  if (!stale) return std::unexpected(stale.error());
  if (*stale) return fail();
  return {};
}

}  // namespace tovren::committed
