// The plan query is "EXPLAIN QUERY PLAN " and the statement unchanged; each
// plan line's detail (the last column) is upper-cased in ASCII and searched
// for the two refused markers.
#include "infrastructure/staging/plan_guard.h"

#include <string>

namespace tovren::staging {

using domain::staging::StagingError;
using domain::staging::StagingResult;

// Asks the engine how it would run a statement and lets it through only if no plan line shows a
// refused marker. Both prepare functions call this check first and prepare the real statement only
// after it passes. They fold its two error kinds into one DatabaseFailure, so only a direct caller
// can tell a refused plan from an engine failure.
std::expected<void, QueryPlanError> check_query_plan(sqlite::Connection& connection, std::string_view sql) {
  std::string plan_sql = "EXPLAIN QUERY PLAN ";
  plan_sql += sql;
  auto plan = connection.prepare(plan_sql);
  if (!plan) return std::unexpected(QueryPlanError{QueryPlanError::Kind::DatabaseFailure, engine_failure(plan.error())});
  if (plan->parameter_count() > 0)
    return std::unexpected(QueryPlanError{QueryPlanError::Kind::DatabaseFailure, EngineFailure{8, 0}});
  for (;;) {
    auto step = plan->step();
    if (!step) return std::unexpected(QueryPlanError{QueryPlanError::Kind::DatabaseFailure, engine_failure(step.error())});
    // Acceptance comes only at the end of the plan, since a refused step may stand on any line.
    if (*step == sqlite::StepResult::Done) return {};
    const int columns = plan->column_count();
    // Without columns, the index of the last one would be -1.
    if (columns == 0) continue;
    const int last = columns - 1;
    if (plan->column_type(last) != sqlite::ColumnType::Text)
      return std::unexpected(QueryPlanError{QueryPlanError::Kind::DatabaseFailure, EngineFailure{5, 0}});
    std::string detail(plan->column_text(last));
    for (char& ch : detail)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    // A detail such as "USE TEMP B-TREE FOR ORDER BY" is refused here; finding the marker anywhere
    // in the line covers its other uses too.
    if (detail.find("TEMP B-TREE") != std::string::npos || detail.find("MATERIALIZE") != std::string::npos)
      return std::unexpected(QueryPlanError{QueryPlanError::Kind::PlanRefused, {}});
  }
}

StagingResult<std::int64_t> prepare_guarded(sqlite::Connection& connection, std::string_view sql) {
  if (!check_query_plan(connection, sql)) return std::unexpected(StagingError::DatabaseFailure);
  auto statement = connection.prepare(sql);
  if (!statement || statement->parameter_count() > 0) return std::unexpected(StagingError::DatabaseFailure);
  auto step = statement->step();
  // The order matters: the column is looked at only once the step has given a row.
  if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Integer)
    return std::unexpected(StagingError::DatabaseFailure);
  const std::int64_t value = statement->column_int64(0);
  // A negative count gets its own error, because here the read itself worked and the value is what
  // is wrong.
  if (value < 0) return std::unexpected(StagingError::InvalidStoredValue);
  return value;
}

StagingResult<sqlite::Statement> prepare_guarded_text(sqlite::Connection& connection, std::string_view sql) {
  if (!check_query_plan(connection, sql)) return std::unexpected(StagingError::DatabaseFailure);
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(StagingError::DatabaseFailure);
  // The statement is handed over unstepped, so errors while running it reach the caller, not this
  // function.
  return std::move(*statement);
}

}  // namespace tovren::staging
