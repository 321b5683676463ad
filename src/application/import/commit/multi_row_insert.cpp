// Multi-row inserts built from the single-row statement's text.
#include "application/import/commit/multi_row_insert.h"

#include <charconv>
#include <utility>

namespace tovren::import_commit {
namespace {

// Queues rows as flat values and writes them through two prepared statements, one taking
// kBatchRows rows at once and one taking a single row for the remainder. The batch text is derived
// from the single-row text by repeating its VALUES tuple with shifted parameter numbers. Callers
// append one value per parameter in order, close the row with end_row(), and flush() does the
// writing. The first write failure is kept in failed_ and answered by later end_row() and flush()
// calls.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The tuple with every "?k" raised by `offset`; empty when a number does not
// parse or lies outside 1..parameters.
std::string renumbered(std::string_view tuple, int parameters, int offset) {
  std::string out;
  out.reserve(tuple.size() + 16);
  for (std::size_t i = 0; i < tuple.size();) {
    const char c = tuple[i];
    // A question mark inside a literal must not be taken for a parameter. A doubled quote needs no
    // special case: 'it''s' is copied as 'it' followed by 's'.
    if (c == '\'') {  // a literal is copied as it is, quotes doubled inside
      const std::size_t end = tuple.find('\'', i + 1);
      if (end == std::string_view::npos) return {};
      out.append(tuple.substr(i, end + 1 - i));
      i = end + 1;
      continue;
    }
    if (c != '?') {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < tuple.size() && is_digit(tuple[j])) ++j;
    int number = 0;
    const auto [end, ec] = std::from_chars(tuple.data() + i + 1, tuple.data() + j, number);
    // A bare "?" has no digits, so from_chars reports an error and the tuple is refused.
    if (ec != std::errc() || end != tuple.data() + j || number < 1 || number > parameters) return {};
    char digits[16];
    const auto [last, error] = std::to_chars(digits, digits + sizeof digits, number + offset);
    if (error != std::errc()) return {};
    out.push_back('?');
    out.append(digits, last);
    i = j;
  }
  return out;
}

}  // namespace

std::string multi_row_insert_sql(std::string_view single_row_sql, int parameters, int rows) {
  constexpr std::string_view kValues = "VALUES (";
  const std::size_t at = single_row_sql.find(kValues);
  const std::size_t close = single_row_sql.rfind(')');
  if (at == std::string_view::npos || close == std::string_view::npos || close < at || parameters < 1 || rows < 1) {
    return {};
  }
  // Only semicolons, spaces and newlines may follow the tuple; a trailing clause such as RETURNING
  // id gives an empty result instead of being dropped.
  for (const char c : single_row_sql.substr(close + 1)) {
    if (c != ';' && c != ' ' && c != '\n') return {};
  }
  // kValues has 8 characters, so at + 7 is the opening parenthesis and the tuple keeps both of its
  // parentheses. The prefix below takes at + 6 characters, ending right after VALUES; the loop
  // adds the space.
  const std::string_view tuple = single_row_sql.substr(at + kValues.size() - 1, close + 1 - (at + kValues.size() - 1));
  std::string sql(single_row_sql.substr(0, at + kValues.size() - 2));
  for (int r = 0; r < rows; ++r) {
    // With 2 parameters, (?1, ?2) becomes (?3, ?4) for r = 1 and (?5, ?6) for r = 2.
    std::string copy = renumbered(tuple, parameters, r * parameters);
    if (copy.empty()) return {};
    sql += r == 0 ? " " : ", ";
    sql += copy;
  }
  sql += ";";
  return sql;
}

MultiRowInsert::MultiRowInsert(sqlite::Statement single, sqlite::Statement batch, int parameters)
    : single_(std::move(single)), batch_(std::move(batch)), parameters_(parameters) {
  values_.reserve(static_cast<std::size_t>(parameters) * kBatchRows * 2);
}

RowResult<MultiRowInsert> MultiRowInsert::prepare(sqlite::Connection& connection, std::string_view single_row_sql) {
  auto single = connection.prepare(single_row_sql);
  if (!single) return std::unexpected(RowFailure::Storage);
  const int parameters = single->parameter_count();
  const std::string sql = multi_row_insert_sql(single_row_sql, parameters, kBatchRows);
  if (sql.empty()) return std::unexpected(RowFailure::Storage);
  auto batch = connection.prepare(sql);
  // run() binds indexes 1 to rows * parameters without gaps, so the batch must have exactly that
  // many parameters.
  if (!batch || batch->parameter_count() != parameters * kBatchRows) return std::unexpected(RowFailure::Storage);
  return MultiRowInsert(std::move(*single), std::move(*batch), parameters);
}

MultiRowInsert& MultiRowInsert::integer(std::int64_t value) {
  values_.emplace_back(value);
  return *this;
}
MultiRowInsert& MultiRowInsert::optional_integer(const std::optional<std::int64_t>& value) {
  return value ? integer(*value) : null();
}
MultiRowInsert& MultiRowInsert::text(std::string_view value) {
  // The bytes are copied, so the caller's buffer need not live until flush().
  values_.emplace_back(std::string(value));
  return *this;
}
MultiRowInsert& MultiRowInsert::optional_text(const std::optional<std::string>& value) {
  return value ? text(*value) : null();
}
MultiRowInsert& MultiRowInsert::blob(std::span<const std::uint8_t> value) {
  values_.emplace_back(std::vector<std::uint8_t>(value.begin(), value.end()));
  return *this;
}
MultiRowInsert& MultiRowInsert::null() {
  values_.emplace_back(std::monostate{});
  return *this;
}

RowResult<> MultiRowInsert::end_row() {
  if (failed_) {
    values_.resize(row_start_);
    return std::unexpected(*failed_);
  }
  // A row with too few or too many values is dropped whole. Rows ended earlier stay queued and
  // failed_ stays unset, so the caller can go on with a new row.
  if (values_.size() - row_start_ != static_cast<std::size_t>(parameters_)) {
    values_.resize(row_start_);
    return std::unexpected(RowFailure::Inconsistent);
  }
  row_start_ = values_.size();
  return {};
}

RowResult<> MultiRowInsert::run(sqlite::Statement& statement, std::size_t first_value, int rows) {
  (void)statement.reset();
  // first_value is a position in values_, not a row number: with 3 parameters, row 2 starts at
  // value 6, which is bound to index 1. Each run binds every index again, so no pointer from an
  // earlier run is read.
  const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(parameters_);
  for (std::size_t i = 0; i < count; ++i) {
    const Value& value = values_[first_value + i];
    const int index = static_cast<int>(i) + 1;
    sqlite::SqliteResult<void> bound;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      bound = statement.bind_int64(index, *number);
    } else if (const auto* string = std::get_if<std::string>(&value)) {
      // values_ holds the bytes, unchanged, until the step below is done.
      bound = statement.bind_text_unowned(index, *string);
    } else if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) {
      bound = statement.bind_blob_unowned(index, *bytes);
    } else {
      bound = statement.bind_null(index);
    }
    if (!bound) return std::unexpected(RowFailure::Storage);
  }
  auto step = statement.step();
  if (!step) {
    const RowFailure failure = failure_of_execute(step.error());
    (void)statement.reset();
    return std::unexpected(failure);
  }
  (void)statement.reset();
  return {};
}

RowResult<> MultiRowInsert::flush() {
  if (failed_) return std::unexpected(*failed_);
  values_.resize(row_start_);  // a row not ended is not written
  const std::size_t rows = pending_rows();
  const std::size_t per_row = static_cast<std::size_t>(parameters_);
  RowResult<> done;
  std::size_t r = 0;
  // Full batches go first, then the remainder singly, which keeps the queue order. If kBatchRows
  // were 10, 23 rows would take two batches and three single inserts. A failure stops both loops.
  for (; done && r + kBatchRows <= rows; r += kBatchRows) done = run(batch_, r * per_row, kBatchRows);
  for (; done && r < rows; ++r) done = run(single_, r * per_row, 1);
  // The queue is emptied even after a failure, so unwritten rows are not retried. Batches that ran
  // before the failure are not undone here; that is left to the caller's transaction.
  values_.clear();
  row_start_ = 0;
  if (!done) failed_ = done.error();
  return done;
}

}  // namespace tovren::import_commit
