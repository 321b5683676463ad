// A prepared SQLite statement owned by one handle. An uncached statement is
// finalized when its handle is destroyed; a statement taken from its
// connection's cache goes back to the cache instead, reset and with every
// binding cleared, so the next user starts from a fresh statement.
//
// Contract: a Statement is used on the thread that uses its connection, and
// is destroyed before its connection where possible (a statement that
// outlives its connection stays valid to destroy, nothing more). Texts and
// blobs read from columns are valid until the next step, reset or
// destruction. Bound texts and blobs are copied by the library.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/sqlite_error.h"

struct sqlite3_stmt;

namespace tovren::sqlite {

class Connection;

namespace detail {
struct CacheEntry;
// Returns a cached statement to its cache, or finalizes it when the cache has
// let go of it (flushed, evicted or closed while the statement was out).
void release_cached_statement(CacheEntry* entry) noexcept;
}  // namespace detail

enum class StepResult { Row, Done };

// SQLite's fundamental datatypes, with the library's numbers.
enum class ColumnType { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. A failure (index out of range, a value
  // too large) leaves the other bindings as they were.
  SqliteResult<void> bind_int64(int index, std::int64_t value);
  SqliteResult<void> bind_double(int index, double value);
  SqliteResult<void> bind_text(int index, std::string_view value);
  SqliteResult<void> bind_blob(int index, std::span<const std::uint8_t> value);
  SqliteResult<void> bind_null(int index);
  // The same without a copy: the statement reads the caller's bytes, which
  // must stay where they are, unchanged, until the statement's last step
  // with this binding (a later reset and rebinding before the next step
  // is fine; the statement never reads a binding outside a step).
  SqliteResult<void> bind_text_unowned(int index, std::string_view value);
  SqliteResult<void> bind_blob_unowned(int index, std::span<const std::uint8_t> value);

  // Named parameters, by their full token (":name", "@name", "$name" or
  // "?NNN"). An unknown name is a Range error.
  SqliteResult<void> bind_int64(std::string_view name, std::int64_t value);
  SqliteResult<void> bind_double(std::string_view name, double value);
  SqliteResult<void> bind_text(std::string_view name, std::string_view value);
  SqliteResult<void> bind_blob(std::string_view name, std::span<const std::uint8_t> value);
  SqliteResult<void> bind_null(std::string_view name);
  // 0 when the statement has no parameter of that name.
  int parameter_index(std::string_view name) const;
  int parameter_count() const noexcept;

  // Runs the statement to its next row. After an error the statement must be
  // reset before it is stepped again.
  SqliteResult<StepResult> step();
  // Back to the start; bindings are kept. Answers the error of the last step.
  SqliteResult<void> reset();
  void clear_bindings() noexcept;

  // Column access, valid after step() answered Row. Indices count from 0; an
  // index out of range reads as NULL.
  int column_count() const noexcept;
  std::string_view column_name(int index) const noexcept;
  ColumnType column_type(int index) const noexcept;
  bool column_is_null(int index) const noexcept;
  std::int64_t column_int64(int index) const noexcept;
  double column_double(int index) const noexcept;
  std::string_view column_text(int index) const noexcept;
  std::span<const std::uint8_t> column_blob(int index) const noexcept;
  // A column's type with, for an integer, its value and, for a text, its
  // bytes (valid until the statement steps, resets or is released), read in
  // one call: for loops over many rows that look at each column once.
  struct ColumnRead {
    ColumnType type = ColumnType::Null;
    std::int64_t integer = 0;
    std::string_view text;
  };
  ColumnRead column_read(int index) const noexcept;

  // The statement's SQL text as prepared.
  std::string_view sql() const noexcept;
  // True when the statement makes no direct change to the database file.
  bool is_read_only() const noexcept;
  // True when releasing the handle returns the statement to a cache.
  bool is_cached() const noexcept { return entry_ != nullptr; }
  sqlite3_stmt* native_handle() const noexcept { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, detail::CacheEntry* entry) noexcept
      : stmt_(stmt), entry_(entry) {}
  void release() noexcept;
  SqliteResult<void> check_bind(int rc);
  SqliteResult<int> named_index(std::string_view name) const;

  sqlite3_stmt* stmt_ = nullptr;
  detail::CacheEntry* entry_ = nullptr;
};

}  // namespace tovren::sqlite
