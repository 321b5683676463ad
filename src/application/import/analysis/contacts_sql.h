// The statement helpers of the contact-file steps: every failure of the
// engine (prepare, bind, step), a statement whose parameter count differs
// from the values given, and a column that is NULL or of another type where a
// value of a type is required all become the step's one storage failure.
// Statements are prepared through the connection's cache.
//
// Internal to the analysis; used on the attempt's import host thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"

namespace tovren::analysis::detail {

// The helpers for a step whose failure type is E, with `kStorage` its
// storage failure.
template <typename E, E kStorage>
struct SqlSteps {
  template <typename T>
  using Result = std::expected<T, E>;

  static std::unexpected<E> storage() { return std::unexpected(kStorage); }

  static Result<void> bind_one(sqlite::Statement& s, int i, std::int64_t v) { return done(s.bind_int64(i, v)); }
  static Result<void> bind_one(sqlite::Statement& s, int i, std::string_view v) { return done(s.bind_text(i, v)); }
  static Result<void> bind_one(sqlite::Statement& s, int i, const std::string& v) { return done(s.bind_text(i, v)); }
  static Result<void> bind_one(sqlite::Statement& s, int i, const char* v) {
    return done(s.bind_text(i, std::string_view(v)));
  }
  static Result<void> bind_one(sqlite::Statement& s, int i, std::span<const std::uint8_t> v) {
    return done(s.bind_blob(i, v));
  }
  static Result<void> bind_one(sqlite::Statement& s, int i, std::nullptr_t) { return done(s.bind_null(i)); }
  template <typename T>
  static Result<void> bind_one(sqlite::Statement& s, int i, const std::optional<T>& v) {
    if (!v) return done(s.bind_null(i));
    return bind_one(s, i, *v);
  }
  template <std::size_t N>
  static Result<void> bind_one(sqlite::Statement& s, int i, const std::array<std::uint8_t, N>& v) {
    return done(s.bind_blob(i, std::span<const std::uint8_t>(v)));
  }

  // The cached statement with ?1, ?2, ... bound to `args` in order.
  template <typename... Args>
  static Result<sqlite::Statement> query(sqlite::Connection& c, std::string_view sql, const Args&... args) {
    auto s = c.prepare_cached(sql);
    if (!s) return storage();
    if (s->parameter_count() != static_cast<int>(sizeof...(Args))) return storage();
    int index = 0;
    bool bound = true;
    ((bound = bound && bind_one(*s, ++index, args).has_value()), ...);
    if (!bound) return storage();
    return std::move(*s);
  }

  // True for a row, false at the end.
  static Result<bool> next(sqlite::Statement& s) {
    auto step = s.step();
    if (!step) return storage();
    return *step == sqlite::StepResult::Row;
  }

  // Runs a statement that returns no row.
  template <typename... Args>
  static Result<void> execute(sqlite::Connection& c, std::string_view sql, const Args&... args) {
    auto s = query(c, sql, args...);
    if (!s) return std::unexpected(s.error());
    auto row = next(*s);
    if (!row) return std::unexpected(row.error());
    if (*row) return storage();
    return {};
  }

  static Result<std::int64_t> integer(const sqlite::Statement& s, int column) {
    if (s.column_type(column) != sqlite::ColumnType::Integer) return storage();
    return s.column_int64(column);
  }
  static Result<std::optional<std::int64_t>> optional_integer(const sqlite::Statement& s, int column) {
    if (s.column_type(column) == sqlite::ColumnType::Null) return std::optional<std::int64_t>();
    auto v = integer(s, column);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::int64_t>(*v);
  }
  static Result<std::string> text(const sqlite::Statement& s, int column) {
    if (s.column_type(column) != sqlite::ColumnType::Text) return storage();
    return std::string(s.column_text(column));
  }
  static Result<std::optional<std::string>> optional_text(const sqlite::Statement& s, int column) {
    if (s.column_type(column) == sqlite::ColumnType::Null) return std::optional<std::string>();
    auto v = text(s, column);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::string>(std::move(*v));
  }
  static Result<std::vector<std::uint8_t>> blob(const sqlite::Statement& s, int column) {
    if (s.column_type(column) != sqlite::ColumnType::Blob) return storage();
    const auto bytes = s.column_blob(column);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }

  // The integer of the first column of the one row the statement must give.
  template <typename... Args>
  static Result<std::int64_t> single_integer(sqlite::Connection& c, std::string_view sql, const Args&... args) {
    auto s = query(c, sql, args...);
    if (!s) return std::unexpected(s.error());
    auto row = next(*s);
    if (!row) return std::unexpected(row.error());
    if (!*row) return storage();
    return integer(*s, 0);
  }

 private:
  static Result<void> done(sqlite::SqliteResult<void> r) {
    if (!r) return storage();
    return {};
  }
};

}  // namespace tovren::analysis::detail

// Propagate a failed result from the enclosing function (the result types
// have no monadic operations in this standard library).
#define TOVREN_ANALYSIS_CONCAT_INNER(a, b) a##b
#define TOVREN_ANALYSIS_CONCAT(a, b) TOVREN_ANALYSIS_CONCAT_INNER(a, b)
#define ANALYSIS_TRY(var, expr)                                    \
  auto var##_result = (expr);                                      \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)
#define ANALYSIS_CHECK(expr) ANALYSIS_CHECK_IMPL(expr, TOVREN_ANALYSIS_CONCAT(analysis_check_, __COUNTER__))
#define ANALYSIS_CHECK_IMPL(expr, name)                \
  do {                                                 \
    auto name = (expr);                                \
    if (!name) return std::unexpected(name.error());   \
  } while (0)
