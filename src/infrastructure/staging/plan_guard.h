// The query-plan guard: reads over staged rows must be answerable from an
// index or in rowid order. Before such a statement is prepared the guard asks
// the engine for its plan and refuses any plan that sorts into a temporary
// B-tree or materialises a subquery, so a missing index fails at once
// instead of running slowly.
//
// Contract: the statement text is complete, one statement, with its values
// written in as literals; a text with a parameter placeholder fails the guard.
// The guard only reads the schema and leaves no statement behind. It runs on
// the thread that owns the scratch connection.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "base/sqlite_connection.h"
#include "domain/staging/staging_error.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::staging {

struct QueryPlanError {
  enum class Kind : std::uint8_t { DatabaseFailure, PlanRefused };
  Kind kind = Kind::DatabaseFailure;
  EngineFailure engine;  // DatabaseFailure only
};

std::expected<void, QueryPlanError> check_query_plan(sqlite::Connection& connection, std::string_view sql);

// Guard, then run a counting statement: its first column of its first row as
// a non-negative integer. Any guard, engine or read failure is kind 4; a
// negative value kind 10.
domain::staging::StagingResult<std::int64_t> prepare_guarded(sqlite::Connection& connection,
                                                             std::string_view sql);

// Guard, then prepare for the caller to step; any failure is kind 4.
domain::staging::StagingResult<sqlite::Statement> prepare_guarded_text(sqlite::Connection& connection,
                                                                      std::string_view sql);

}  // namespace tovren::staging
