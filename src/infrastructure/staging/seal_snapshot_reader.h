// Typed column reads for the snapshot sections (internal to the staging
// library). A required value that is NULL or of another type is a database
// failure (kind 4); the sections apply their own value rules (kind 10).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"
#include "domain/signed_decimal.h"
#include "domain/staging/staging_error.h"
#include "infrastructure/staging/plan_guard.h"
#include "infrastructure/staging/row_pieces.h"

namespace tovren::staging::detail {

using domain::staging::StagingError;
using domain::staging::StagingResult;

inline std::unexpected<StagingError> fail(StagingError error) { return std::unexpected(error); }
inline std::unexpected<StagingError> invalid() { return std::unexpected(StagingError::InvalidStoredValue); }
inline std::unexpected<StagingError> db_failure() { return std::unexpected(StagingError::DatabaseFailure); }

// Reads columns of the current row by name or by position. The names are
// taken once per statement (the first column of each name counts); a lookup
// starts where the previous one ended, so a reader that asks for the columns
// in the same order on every row finds each at the first comparison.
class ColumnReader {
 public:
  explicit ColumnReader(const sqlite::Statement& statement) : s_(statement) {
    for (int i = 0; i < s_.column_count(); ++i) {
      std::string name(s_.column_name(i));
      bool seen = false;
      for (const auto& [other, at] : names_) seen = seen || other == name;
      if (!seen) names_.emplace_back(std::move(name), i);
    }
  }

  // -1 for a name the statement does not have (reads then fail with kind 4).
  int index(std::string_view name) const {
    const std::size_t n = names_.size();
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t i = hint_ + k;
      if (i >= n) i -= n;
      if (names_[i].first == name) {
        hint_ = i + 1 == n ? 0 : i + 1;
        return names_[i].second;
      }
    }
    return -1;
  }

  StagingResult<std::int64_t> integer_at(int i) const {
    if (i < 0 || s_.column_type(i) != sqlite::ColumnType::Integer) return db_failure();
    return s_.column_int64(i);
  }
  StagingResult<std::optional<std::int64_t>> optional_integer_at(int i) const {
    if (i < 0) return db_failure();
    if (s_.column_type(i) == sqlite::ColumnType::Null) return std::optional<std::int64_t>();
    if (s_.column_type(i) != sqlite::ColumnType::Integer) return db_failure();
    return std::optional<std::int64_t>(s_.column_int64(i));
  }
  StagingResult<std::string> text_at(int i) const {
    if (i < 0 || s_.column_type(i) != sqlite::ColumnType::Text) return db_failure();
    return std::string(s_.column_text(i));
  }
  // The text in the statement's own buffer, valid until the statement steps.
  StagingResult<std::string_view> text_view_at(int i) const {
    if (i < 0 || s_.column_type(i) != sqlite::ColumnType::Text) return db_failure();
    return s_.column_text(i);
  }
  StagingResult<std::optional<std::string>> optional_text_at(int i) const {
    if (i < 0) return db_failure();
    if (s_.column_type(i) == sqlite::ColumnType::Null) return std::optional<std::string>();
    if (s_.column_type(i) != sqlite::ColumnType::Text) return db_failure();
    return std::optional<std::string>(std::string(s_.column_text(i)));
  }
  StagingResult<std::vector<std::uint8_t>> blob_at(int i) const {
    if (i < 0 || s_.column_type(i) != sqlite::ColumnType::Blob) return db_failure();
    const auto b = s_.column_blob(i);
    return std::vector<std::uint8_t>(b.begin(), b.end());
  }
  StagingResult<std::optional<std::vector<std::uint8_t>>> optional_blob_at(int i) const {
    if (i < 0) return db_failure();
    if (s_.column_type(i) == sqlite::ColumnType::Null) return std::optional<std::vector<std::uint8_t>>();
    if (s_.column_type(i) != sqlite::ColumnType::Blob) return db_failure();
    const auto b = s_.column_blob(i);
    return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(b.begin(), b.end()));
  }

  StagingResult<std::int64_t> integer(std::string_view name) const { return integer_at(index(name)); }
  StagingResult<std::optional<std::int64_t>> optional_integer(std::string_view name) const {
    return optional_integer_at(index(name));
  }
  StagingResult<std::string> text(std::string_view name) const { return text_at(index(name)); }
  StagingResult<std::string_view> text_view(std::string_view name) const { return text_view_at(index(name)); }
  StagingResult<std::optional<std::string>> optional_text(std::string_view name) const {
    return optional_text_at(index(name));
  }
  StagingResult<std::vector<std::uint8_t>> blob(std::string_view name) const { return blob_at(index(name)); }
  StagingResult<std::optional<std::vector<std::uint8_t>>> optional_blob(std::string_view name) const {
    return optional_blob_at(index(name));
  }

 private:
  const sqlite::Statement& s_;
  std::vector<std::pair<std::string, int>> names_;
  mutable std::size_t hint_ = 0;
};

// A stored money text as a signed decimal integer; anything else kind 10.
inline StagingResult<domain::SignedDecimal> money(const std::string& text) {
  auto value = domain::SignedDecimal::parse(text);
  if (!value) return invalid();
  return *value;
}

inline StagingResult<std::optional<domain::SignedDecimal>> optional_money(const std::optional<std::string>& text) {
  if (!text) return std::optional<domain::SignedDecimal>();
  auto value = money(*text);
  if (!value) return std::unexpected(value.error());
  return std::optional<domain::SignedDecimal>(*value);
}

// Steps once: true for a row, false when done, kind 4 on a failed step.
inline StagingResult<bool> next_row(sqlite::Statement& s) {
  auto step = s.step();
  if (!step) return db_failure();
  return *step == sqlite::StepResult::Row;
}

// A statement prepared directly that reads one integer (kind 4 otherwise).
StagingResult<std::int64_t> sqlite_count(sqlite::Connection& c, std::string_view sql);

// The pieces of a read of every staged transaction in pieces: its source
// rows from the first to the last, none when there is none (kind 4 when
// they cannot be read).
StagingResult<std::vector<RowSpan>> transaction_row_spans(sqlite::Connection& c);
// The read of the phones of the staged transactions of `span` for ChildRows
// by "source_row" (ordered by row, then by phone column).
std::string transaction_phones_sql(RowSpan span);

// The rows of a child table read alongside a walk of its parent rows in
// ascending key order: one guarded statement over the whole child table,
// ordered by the parent key and then by the child's own order, answers the
// children of each parent in turn, as a guarded point query per parent row
// would (children of keys that no parent row asks for are passed over). The
// statement is guarded and prepared at the first call, so a table without
// parent rows runs nothing. Kind 4 for a guard, engine or read failure.
class ChildRows {
 public:
  // `sql` selects the child rows ordered by `key_column` first.
  ChildRows(std::string sql, std::string key_column) : sql_(std::move(sql)), key_column_(std::move(key_column)) {}
  ChildRows(const ChildRows&) = delete;
  ChildRows& operator=(const ChildRows&) = delete;

  // Moves to the next child row of `key`: true with the row current (read
  // it through reader()), false once the children of `key` are exhausted.
  // Keys must not decrease from one call to the next.
  StagingResult<bool> next_of(sqlite::Connection& c, std::int64_t key) {
    if (!statement_) {
      auto prepared = prepare_guarded_text(c, sql_);
      if (!prepared) return std::unexpected(prepared.error());
      statement_.emplace(std::move(*prepared));
      reader_.emplace(*statement_);
      key_index_ = reader_->index(key_column_);
      stale_ = true;
    }
    for (;;) {
      if (stale_) {
        auto row = next_row(*statement_);
        if (!row) return std::unexpected(row.error());
        stale_ = false;
        done_ = !*row;
      }
      if (done_) return false;
      auto row_key = reader_->integer_at(key_index_);
      if (!row_key) return std::unexpected(row_key.error());
      if (*row_key > key) return false;
      stale_ = true;  // this row is answered now, or passed over
      if (*row_key == key) return true;
    }
  }

  const ColumnReader& reader() const { return *reader_; }

 private:
  std::string sql_;
  std::string key_column_;
  std::optional<sqlite::Statement> statement_;
  std::optional<ColumnReader> reader_;
  int key_index_ = -1;
  bool stale_ = false;  // the current row was answered: step before looking at it
  bool done_ = false;
};

}  // namespace tovren::staging::detail

// Propagate a failed StagingResult from the enclosing function (the result
// types have no monadic operations in this standard library).
#define TOVREN_CONCAT_INNER(a, b) a##b
#define TOVREN_CONCAT(a, b) TOVREN_CONCAT_INNER(a, b)
#define TOVREN_TRY(var, expr)                                         \
  auto var##_result = (expr);                                         \
  if (!var##_result) return std::unexpected(var##_result.error());    \
  auto var = std::move(*var##_result)
#define TOVREN_CHECK(expr) TOVREN_CHECK_IMPL(expr, TOVREN_CONCAT(tovren_check_, __COUNTER__))
#define TOVREN_CHECK_IMPL(expr, name)                                 \
  do {                                                                \
    auto name = (expr);                                               \
    if (!name) return std::unexpected(name.error());                  \
  } while (0)
