// One ordered read of rows whose first column is a key, walked alongside
// another walk of keys in the same ascending order: each key of the walk
// takes the rows of its own key, and the rows of keys the walk never asks for
// are passed over, as a read per key ("... WHERE key = ?1") never sees them.
// One statement stepped once through replaces one statement run per key,
// which the commit and the analysis otherwise pay for every key of a file.
// The keys are normalized phone keys (text, in the byte order of SQLite's
// BINARY collation) or card ordinals (integers).
//
// Contract: the statement has no parameters, skips rows whose key is NULL
// and orders its rows by key first; keys are asked in ascending order on the
// thread of the statement's connection. A failed step or a first column of
// another type than the key's is the storage failure `kStorage`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "application/import/analysis/contacts_sql.h"
#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"

namespace tovren::analysis {

template <typename Key, typename E, E kStorage>
class OrderedRows {
  static constexpr bool kText = std::is_same_v<Key, std::string>;
  using Asked = std::conditional_t<kText, std::string_view, Key>;

 public:
  using Sql = detail::SqlSteps<E, kStorage>;
  template <typename T>
  using Result = typename Sql::template Result<T>;

  explicit OrderedRows(sqlite::Statement rows) : rows_(std::move(rows)) {}

  // The read of `sql`, prepared directly; the storage failure when it
  // cannot be prepared or takes a parameter.
  static std::expected<OrderedRows, E> open(sqlite::Connection& connection, std::string_view sql) {
    auto rows = connection.prepare(sql);
    if (!rows || rows->parameter_count() != 0) return Sql::storage();
    return OrderedRows(std::move(*rows));
  }

  // True when the next unread row is of `key`, after passing over the rows
  // of smaller keys.
  Result<bool> at(Asked key) {
    for (;;) {
      if (!held_) {
        if (ended_) return false;
        auto row = Sql::next(rows_);
        if (!row) return Sql::storage();
        if (!*row) {
          ended_ = true;
          return false;
        }
        if constexpr (kText) {
          if (rows_.column_type(0) != sqlite::ColumnType::Text) return Sql::storage();
          key_.assign(rows_.column_text(0));
        } else {
          auto read = Sql::integer(rows_, 0);
          if (!read) return Sql::storage();
          key_ = *read;
        }
        held_ = true;
      }
      int order = 0;
      if constexpr (kText) {
        order = std::string_view(key_).compare(key);
      } else {
        order = key_ < key ? -1 : (key_ > key ? 1 : 0);
      }
      if (order == 0) return true;
      if (order > 0) return false;
      held_ = false;
    }
  }
  // The integers of column 1 of the rows of `key` into `out`, cleared first;
  // with `distinct`, each run of one id once.
  Result<void> ids_of(Asked key, std::vector<std::int64_t>& out, bool distinct = false) {
    out.clear();
    for (;;) {
      auto here = at(key);
      if (!here) return std::unexpected(here.error());
      if (!*here) return {};
      auto id = Sql::integer(rows_, 1);
      if (!id) return std::unexpected(id.error());
      take();
      if (!distinct || out.empty() || out.back() != *id) out.push_back(*id);
    }
  }
  // The row `at` stands on; `take` moves past it.
  const sqlite::Statement& row() const { return rows_; }
  void take() { held_ = false; }

 private:
  sqlite::Statement rows_;
  Key key_{};
  bool held_ = false;
  bool ended_ = false;
};

// Rows by normalized phone key, and rows by card ordinal.
template <typename E, E kStorage>
using KeyOrderedRows = OrderedRows<std::string, E, kStorage>;
template <typename E, E kStorage>
using CardOrderedRows = OrderedRows<std::int64_t, E, kStorage>;

}  // namespace tovren::analysis
