// Typed column reads for the snapshot sections (internal to the staging
// library). A required value that is NULL or of another type is a database
// failure (kind 4); the sections apply their own value rules (kind 10).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"
#include "domain/signed_decimal.h"
#include "domain/staging/staging_error.h"

namespace tovren::staging::detail {

using domain::staging::StagingError;
using domain::staging::StagingResult;

inline std::unexpected<StagingError> fail(StagingError error) { return std::unexpected(error); }
inline std::unexpected<StagingError> invalid() { return std::unexpected(StagingError::InvalidStoredValue); }
inline std::unexpected<StagingError> db_failure() { return std::unexpected(StagingError::DatabaseFailure); }

// Reads columns of the current row by name (built once per statement) or by
// position.
class ColumnReader {
 public:
  explicit ColumnReader(const sqlite::Statement& statement) : s_(statement) {
    for (int i = 0; i < s_.column_count(); ++i) names_.emplace(std::string(s_.column_name(i)), i);
  }

  // -1 for a name the statement does not have (reads then fail with kind 4).
  int index(std::string_view name) const {
    const auto it = names_.find(name);
    return it == names_.end() ? -1 : it->second;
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
  StagingResult<std::optional<std::string>> optional_text(std::string_view name) const {
    return optional_text_at(index(name));
  }
  StagingResult<std::vector<std::uint8_t>> blob(std::string_view name) const { return blob_at(index(name)); }
  StagingResult<std::optional<std::vector<std::uint8_t>>> optional_blob(std::string_view name) const {
    return optional_blob_at(index(name));
  }

 private:
  const sqlite::Statement& s_;
  std::map<std::string, int, std::less<>> names_;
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
