// The freshness of a snapshot's active transactions, worked out once and
// kept in memory, so that the many counts and pages of one read do not
// each evaluate the freshness predicate (a dozen joins per transaction)
// again.
//
// A table holds, for every active transaction of its scope (every account,
// or the transactions of some accounts), the is_current value of the fresh
// table's row: the rows of
//   <the fresh table's text> SELECT transaction_id, is_current FROM fresh
// read on the snapshot's own connection. Queries see it through the SQL
// function "tovren_snapshot_fresh"(transaction_id), installed on that
// connection: the stored 0 or 1, and NULL for an id outside the table.
//
// A scope whose rows do not fit this form (a transaction id twice, an
// is_current that is not 0 or 1, an id that is not an integer) gives no
// table: the caller keeps the per-statement form, which is always right.
//
// Threads: a table is read only by the statements of its connection, on the
// reading thread; once installed it never changes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sqlite_connection.h"
#include "domain/view_error.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {

// The name of the SQL function that reads an installed table, and of the one
// that walks its transaction ids upwards: "tovren_snapshot_fresh_next"(NULL)
// is the smallest id of the table, (id) the smallest id above `id`, NULL
// after the last.
inline constexpr std::string_view kSnapshotFreshFunction = "tovren_snapshot_fresh";
inline constexpr std::string_view kSnapshotFreshNextFunction = "tovren_snapshot_fresh_next";

class FreshnessTable {
 public:
  // 0 or 1 for a transaction of the table; none for any other id.
  std::optional<int> state_of(std::int64_t transaction_id) const;
  // The smallest transaction id of the table above `after` (the smallest of
  // all without one); none after the last.
  std::optional<std::int64_t> next_after(std::optional<std::int64_t> after) const;
  std::size_t size() const { return size_; }
  // The number of transactions of the table whose state is 0.
  std::size_t not_current() const { return not_current_; }

  // Builds a table from (transaction id, is_current) pairs in any order;
  // none when an id repeats or a value is not 0 or 1.
  static std::optional<FreshnessTable> of(std::vector<std::pair<std::int64_t, std::int64_t>> rows);

 private:
  // Dense when the ids lie close together: states_[id - base_] is -1 for an
  // id outside the table. Otherwise sorted_ holds the pairs by id.
  std::int64_t base_ = 0;
  std::vector<std::int8_t> states_;
  std::vector<std::pair<std::int64_t, std::int8_t>> sorted_;
  bool dense_ = true;
  std::size_t size_ = 0;
  std::size_t not_current_ = 0;
};

// Reads the table of `sql` (which selects transaction_id and is_current, ?n
// bound from `params`) on `connection`: none when the rows do not fit (see
// above), PERSISTENCE_UNAVAILABLE when the statement fails.
std::expected<std::optional<FreshnessTable>, domain::ViewError> read_freshness_table(sqlite::Connection& connection,
                                                                                     std::string_view sql,
                                                                                     const SqlParams& params);

// Installs `table` as what both functions read on `connection` (replacing
// an earlier one); false when the library refuses.
bool install_freshness_table(sqlite::Connection& connection, std::shared_ptr<const FreshnessTable> table);

}  // namespace tovren::committed
