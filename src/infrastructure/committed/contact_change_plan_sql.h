// The statement helpers of the contact-change planner (internal to its
// source files): cached statements bound from a list of integers and texts,
// their rows, and the checkpoint of a progress block.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/sqlite_connection.h"
#include "infrastructure/committed/contact_change_records.h"

namespace tovren::committed::plan_sql {

using Arg = std::variant<std::int64_t, std::string_view>;

inline ContactChangeResult<sqlite::Statement> query(sqlite::Connection& c, std::string_view sql,
                                                    std::initializer_list<Arg> args = {}) {
  auto s = c.prepare_cached(sql);
  if (!s) return std::unexpected(contact_change_sql_error(s.error()));
  int index = 1;
  for (const Arg& arg : args) {
    auto bound = std::holds_alternative<std::int64_t>(arg) ? s->bind_int64(index, std::get<std::int64_t>(arg))
                                                           : s->bind_text(index, std::get<std::string_view>(arg));
    if (!bound) return std::unexpected(contact_change_sql_error(bound.error()));
    ++index;
  }
  return std::move(*s);
}

// True with a row, false at the end.
inline ContactChangeResult<bool> next(sqlite::Statement& s) {
  auto step = s.step();
  if (!step) return std::unexpected(contact_change_sql_error(step.error()));
  return *step == sqlite::StepResult::Row;
}

inline ContactChangeError unexpected_form() {
  return ContactChangeError{"CONTACT_CHANGE_FAILED", std::string(kContactChangeFailedMessage), std::nullopt};
}

// The first column of the only row as an integer (0 without a row); any
// other type is a value of an unexpected form.
inline ContactChangeResult<std::int64_t> single(sqlite::Connection& c, std::string_view sql,
                                                std::initializer_list<Arg> args = {}) {
  auto s = query(c, sql, args);
  if (!s) return std::unexpected(s.error());
  auto row = next(*s);
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  if (s->column_type(0) != sqlite::ColumnType::Integer) return std::unexpected(unexpected_form());
  const std::int64_t value = s->column_int64(0);
  (void)s->reset();
  return value;
}

// The integer column of every row, in order.
inline ContactChangeResult<std::vector<std::int64_t>> integers(sqlite::Connection& c, std::string_view sql,
                                                                std::initializer_list<Arg> args = {}) {
  auto s = query(c, sql, args);
  if (!s) return std::unexpected(s.error());
  std::vector<std::int64_t> out;
  for (;;) {
    auto row = next(*s);
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    if (s->column_type(0) != sqlite::ColumnType::Integer) return std::unexpected(unexpected_form());
    out.push_back(s->column_int64(0));
  }
}

inline std::optional<std::string> optional_text(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Text) return std::nullopt;
  return std::string(s.column_text(column));
}

inline std::optional<std::int64_t> optional_integer(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Integer) return std::nullopt;
  return s.column_int64(column);
}

// One unit of work of a cancellable plan.
inline ContactChangeResult<> checkpoint(ChangeProgress* progress) {
  if (progress == nullptr) return {};
  progress->done.fetch_add(1);
  if (progress->phase.load() == kChangeCancelling) {
    return std::unexpected(contact_change_error("CONTACT_CHANGE_CANCELLED"));
  }
  return {};
}

}  // namespace tovren::committed::plan_sql
