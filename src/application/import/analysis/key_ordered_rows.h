// One ordered read of rows whose first column is a normalized phone key,
// walked alongside another walk of keys in the same ascending byte order (the
// order of SQLite's BINARY collation): each key of the walk takes the rows of
// its own key, and the rows of keys the walk never asks for are passed over,
// as a read per key ("... WHERE key = ?1") never sees them. One statement
// stepped once through replaces one statement run per key, which the commit
// and the analysis otherwise pay for every key of a file.
//
// Contract: the statement is prepared by the caller, has no parameters, skips
// rows whose key is NULL and orders its rows by key first; keys are asked in
// ascending order on the thread of the statement's connection. A failed step
// or a first column that is not text is the storage failure `kStorage`.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "application/import/analysis/contacts_sql.h"
#include "base/sqlite_statement.h"

namespace tovren::analysis {

template <typename E, E kStorage>
class KeyOrderedRows {
 public:
  using Sql = detail::SqlSteps<E, kStorage>;
  template <typename T>
  using Result = typename Sql::template Result<T>;

  explicit KeyOrderedRows(sqlite::Statement rows) : rows_(std::move(rows)) {}

  // True when the next unread row is of `key`, after passing over the rows
  // of smaller keys.
  Result<bool> at(std::string_view key) {
    for (;;) {
      if (!held_) {
        if (ended_) return false;
        auto row = Sql::next(rows_);
        if (!row) return Sql::storage();
        if (!*row) {
          ended_ = true;
          return false;
        }
        if (rows_.column_type(0) != sqlite::ColumnType::Text) return Sql::storage();
        key_.assign(rows_.column_text(0));
        held_ = true;
      }
      const int order = std::string_view(key_).compare(key);
      if (order == 0) return true;
      if (order > 0) return false;
      held_ = false;
    }
  }
  // The row `at` stands on; `take` moves past it.
  const sqlite::Statement& row() const { return rows_; }
  void take() { held_ = false; }

 private:
  sqlite::Statement rows_;
  std::string key_;
  bool held_ = false;
  bool ended_ = false;
};

}  // namespace tovren::analysis
