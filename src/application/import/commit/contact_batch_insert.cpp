// The multi-row INSERT of the contact commit.
#include "application/import/commit/contact_batch_insert.h"

#include <algorithm>
#include <span>

namespace tovren::import_commit {
namespace {

// At most this many bound values per statement (the smallest limit the
// library has ever had), and at most this many rows.
constexpr std::size_t kMaxValues = 999;
constexpr std::size_t kMaxRows = 128;

}  // namespace

BatchedInsert::BatchedInsert(sqlite::Connection& connection, std::string_view head, std::string_view row,
                             int columns)
    : connection_(connection),
      head_(head),
      row_(row),
      columns_(columns),
      rows_per_statement_(std::clamp<std::size_t>(kMaxValues / static_cast<std::size_t>(std::max(columns, 1)), 1,
                                                  kMaxRows)) {
  values_.reserve(rows_per_statement_ * static_cast<std::size_t>(std::max(columns, 1)));
}

std::string BatchedInsert::statement_text(std::size_t rows) const {
  std::string sql = head_;
  sql.reserve(head_.size() + rows * (row_.size() + 2) + 1);
  for (std::size_t i = 0; i < rows; ++i) {
    if (i != 0) sql += ", ";
    sql += row_;
  }
  sql += ";";
  return sql;
}

ContactResult<> BatchedInsert::flush() {
  if (pending_ == 0) return {};
  const std::size_t rows = pending_;
  auto found = statements_.find(rows);
  if (found == statements_.end()) {
    auto prepared = connection_.prepare(statement_text(rows));
    if (!prepared) return contact_sql::fail(ContactFailure::Storage);
    found = statements_.emplace(rows, std::move(*prepared)).first;
  }
  sqlite::Statement* statement = &found->second;
  if (!statement->reset()) return contact_sql::fail(ContactFailure::Storage);
  statement->clear_bindings();
  if (statement->parameter_count() != static_cast<int>(values_.size())) {
    return contact_sql::fail(ContactFailure::Storage);
  }
  int index = 0;
  for (const Value& value : values_) {
    ++index;
    sqlite::SqliteResult<void> bound;
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
      bound = statement->bind_int64(index, *i);
    } else if (const auto* t = std::get_if<std::string>(&value)) {
      bound = statement->bind_text(index, *t);
    } else if (const auto* d = std::get_if<Sha256Digest>(&value)) {
      bound = statement->bind_blob(index, std::span<const std::uint8_t>(*d));
    } else {
      bound = statement->bind_null(index);
    }
    if (!bound) return contact_sql::fail(ContactFailure::Storage);
  }
  values_.clear();
  pending_ = 0;
  auto written = contact_sql::run_write(connection_, *statement);
  if (!written) return contact_sql::fail(written.error());
  return {};
}

}  // namespace tovren::import_commit
