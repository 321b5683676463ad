// A multi-row INSERT into one workspace table: the rows given are held and
// written many to one statement, in the order they were given, so that the
// per-statement work of the write transaction (the statement journal the
// change-log triggers force, the statement's start and end) is paid once per
// group of rows instead of once per row. Each row is written with exactly the
// values and in the place of the row order it would have had on its own;
// the triggers see the rows one after the other as before.
//
// Contract: used inside the commit's write transaction on the attempt's host
// thread. A row of a table that another held table's rows depend on must be
// written first: the owner flushes its inserts in dependency order. A failed
// write is Constraint (the library's primary result code SQLITE_CONSTRAINT, a
// trigger's abort included) or Storage; the write transaction then rolls
// everything back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "application/import/commit/contact_commit_sql.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"

namespace tovren::import_commit {

class BatchedInsert {
 public:
  // `head` is the statement up to VALUES ("INSERT INTO t (a, b) VALUES "),
  // `row` one row's tuple with a "?" per bound value ("(?, ?, 'Text')"),
  // `columns` the number of "?" in it.
  BatchedInsert(sqlite::Connection& connection, std::string_view head, std::string_view row, int columns);

  // Holds one row of `columns` values, in column order: integers, texts
  // (string, string_view, const char*), 32-byte digests, nullptr and
  // optionals of these (NULL when empty). A full group is written at once
  // (the caller flushes what this table's rows depend on first, see full()).
  template <typename... Args>
  ContactResult<> add(const Args&... args) {
    if (static_cast<int>(sizeof...(Args)) != columns_) return contact_sql::fail(ContactFailure::Storage);
    (hold(args), ...);
    ++pending_;
    return {};
  }

  // True when the next add() must be preceded by a flush.
  bool full() const noexcept { return pending_ >= rows_per_statement_; }
  bool empty() const noexcept { return pending_ == 0; }

  // Writes every held row.
  ContactResult<> flush();

 private:
  using Value = std::variant<std::monostate, std::int64_t, std::string, Sha256Digest>;

  void hold(std::int64_t v) { values_.emplace_back(v); }
  void hold(std::string_view v) { values_.emplace_back(std::string(v)); }
  void hold(const std::string& v) { values_.emplace_back(v); }
  void hold(const char* v) { values_.emplace_back(std::string(v)); }
  void hold(const Sha256Digest& v) { values_.emplace_back(v); }
  void hold(std::nullptr_t) { values_.emplace_back(std::monostate{}); }
  template <typename T>
  void hold(const std::optional<T>& v) {
    if (v) {
      hold(*v);
    } else {
      values_.emplace_back(std::monostate{});
    }
  }

  std::string statement_text(std::size_t rows) const;

  sqlite::Connection& connection_;
  std::string head_;
  std::string row_;
  int columns_;
  std::size_t rows_per_statement_;
  std::size_t pending_ = 0;
  std::vector<Value> values_;
  // The statement of each group size written so far, made once.
  std::map<std::size_t, sqlite::Statement> statements_;
};

}  // namespace tovren::import_commit
