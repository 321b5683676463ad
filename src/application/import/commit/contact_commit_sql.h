// The failure kinds of the contact branch of the commit and the statement
// helpers its pieces share: queries prepared through the connection's cache
// with ?1, ?2, ... bound in order (a parameter count that differs from the
// values given fails), typed column reads, and the writes, whose failure is
// a constraint violation when the library's primary result code is
// SQLITE_CONSTRAINT (a trigger's abort included) and a storage failure
// otherwise.
//
// Internal to the commit; used on the attempt's host thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "application/import/analysis/contacts_sql.h"
#include "application/import/analysis/key_ordered_rows.h"
#include "application/import/commit/commit_error.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"

namespace tovren::import_commit {

// How a piece of the contact branch failed. The first three keep the
// numbering of the row writers' failures (storage 0, staged data unusable 1,
// constraint 2).
enum class ContactFailure : std::uint8_t {
  Storage = 0,       // a statement failed, or a required row is missing
  Inconsistent = 1,  // the sealed data break the commit's rules
  Constraint = 2,    // the workspace refused a write
  Stale = 3,         // the workspace no longer matches the preview
  Integrity = 4,     // a sealed value is malformed
};

template <typename T = void>
using ContactResult = std::expected<T, ContactFailure>;

// The commit failure of a piece's kind: storage PersistenceFailure,
// inconsistent StagingUnavailable, constraint EngineConstraint, stale
// EngineStale, integrity EngineSnapshotIntegrity.
CommitError commit_error_of(ContactFailure failure);

namespace contact_sql {

using Sql = analysis::detail::SqlSteps<ContactFailure, ContactFailure::Storage>;

inline std::unexpected<ContactFailure> fail(ContactFailure kind) { return std::unexpected(kind); }

// Runs a bound write statement to its end: Constraint or Storage on failure;
// answers the number of rows it changed.
ContactResult<std::int64_t> run_write(sqlite::Connection& connection, sqlite::Statement& statement);

// Prepares (cached), binds and runs one write.
template <typename... Args>
ContactResult<std::int64_t> write(sqlite::Connection& connection, std::string_view sql, const Args&... args) {
  auto s = Sql::query(connection, sql, args...);
  if (!s) return fail(ContactFailure::Storage);
  return run_write(connection, *s);
}

// Rebinds a statement prepared by the caller: reset, then ?1, ?2, ... in
// order (a parameter count that differs fails).
template <typename... Args>
ContactResult<void> rebind(sqlite::Statement& statement, const Args&... args) {
  if (!statement.reset()) return fail(ContactFailure::Storage);
  statement.clear_bindings();
  if (statement.parameter_count() != static_cast<int>(sizeof...(Args))) return fail(ContactFailure::Storage);
  int index = 0;
  bool bound = true;
  ((bound = bound && Sql::bind_one(statement, ++index, args).has_value()), ...);
  if (!bound) return fail(ContactFailure::Storage);
  return {};
}

// A blob column that must be present and exactly 32 bytes: NULL or another
// type is Storage, another length `wrong_length`.
ContactResult<Sha256Digest> digest_column(const sqlite::Statement& s, int column, ContactFailure wrong_length);
// The same for a column that may be NULL.
ContactResult<std::optional<Sha256Digest>> optional_digest_column(const sqlite::Statement& s, int column,
                                                                  ContactFailure wrong_length);

// The one integer of a one-row query; no row is Storage.
template <typename... Args>
ContactResult<std::int64_t> single_integer(sqlite::Connection& c, std::string_view sql, const Args&... args) {
  return Sql::single_integer(c, sql, args...);
}

// The first column of the one row of a query as an optional integer: none
// without a row.
template <typename... Args>
ContactResult<std::optional<std::int64_t>> optional_row_integer(sqlite::Connection& c, std::string_view sql,
                                                                const Args&... args) {
  auto s = Sql::query(c, sql, args...);
  if (!s) return fail(s.error());
  auto row = Sql::next(*s);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  auto v = Sql::integer(*s, 0);
  if (!v) return fail(v.error());
  return std::optional<std::int64_t>(*v);
}

// A read of the scratch database ordered by phone key, walked beside the
// sealed evidence's keys (see analysis/key_ordered_rows.h), opened by
// KeyRows::open.
using KeyRows = analysis::KeyOrderedRows<ContactFailure, ContactFailure::Storage>;

// The integers of column 1 of the rows of `key` (ascending within a key),
// each run of equal values once, into `out`.
ContactResult<> distinct_ids_of(KeyRows& rows, std::string_view key, std::vector<std::int64_t>& out);

}  // namespace contact_sql

// Propagates a failed result of the contact branch.
#define CONTACT_TRY(var, expr)                                     \
  auto var##_result = (expr);                                      \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)
#define CONTACT_CHECK(expr) CONTACT_CHECK_IMPL(expr, TOVREN_ANALYSIS_CONCAT(contact_check_, __COUNTER__))
#define CONTACT_CHECK_IMPL(expr, name)               \
  do {                                               \
    auto name = (expr);                              \
    if (!name) return std::unexpected(name.error()); \
  } while (0)

}  // namespace tovren::import_commit
