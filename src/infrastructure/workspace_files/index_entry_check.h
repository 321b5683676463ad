// The index part of SQLite's full integrity check of one table, proved index
// by index so that the indexes of a large table can be checked on several
// connections at once.
//
// For a table with rowids, "PRAGMA integrity_check(T)" checks beyond
// "PRAGMA quick_check" (b-tree structure of every page, each full index's
// entry count against the table's row count, the types, NOT NULL and CHECK
// constraints of every row) only this, for every row and every index of T:
// an entry equal to the row's key (the index's columns and expressions, then
// the rowid) is found by a search of the index, it ends with the row's rowid,
// and for a unique index the entry after it has a greater key unless a key
// value is NULL. These checks prove, together with the quick check:
// - lookups: for every row, a search of the index on the row's whole key,
//   rowid included, finds an entry whose own rowid is the row's;
// - order: the entries, read in the index's own order, strictly increase in
//   the index's order (columns, their directions, then the rowid), and for a
//   unique index two neighbours without a NULL key value differ in their key.
// With the quick check's count the index then holds exactly one entry per
// row, in order, so every search SQLite makes finds its row's entry, and the
// entry after it is the next greater key: each check of the full integrity
// check passes. The order is more than SQLite's search alone proves.
//
// A partial index (CREATE INDEX ... WHERE) holds the rows its condition is
// true of. SQLite's full check searches it for those rows only, as for a
// full index, and counts nothing against it (neither check does: the quick
// check compares the counts of full indexes alone). The lookups then search
// it for the rows whose condition holds, each search repeating the
// condition, and the order is proved as for a full index: again each check
// of the full integrity check passes.
//
// Only plain cases are planned: a table with rowids and no column named
// rowid, _rowid_ or oid, whose indexes have BINARY collation on every key
// column and key columns that are table columns or expressions, full or
// partial. The planner answers nothing otherwise, and nothing when a search
// or an ordered scan would not use its index as meant (its whole key, or
// all of it: shown by SQLite's own query plan), so such a table is checked
// by "PRAGMA integrity_check(T)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite_connection.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/workspace_files/rowid_range.h"

namespace tovren::r5 {

using durability::R5Error;

// The ordered scan of one index: its key values and rowid in its own order.
struct IndexOrderCheck {
  std::string index;
  std::string sql;
  // Per key column, whether it sorts descending.
  std::vector<bool> descending;
  bool unique = false;
};

struct IndexCheckPlan {
  std::string table;
  // Each statement answers one row: the number of rows of the table, of those
  // whose rowid lies in the range bound to ?1 and ?2, one of whose indexes
  // (of the statement's group) has no entry for it although it should (a
  // partial index: the row meets its condition); 0 passes.
  std::vector<std::string> lookups;
  std::vector<IndexOrderCheck> orders;
};

// Plans the checks of `table` of "main" on `connection` with at most
// `indexes_per_lookup` indexes per lookup statement (one scan of the table
// each). No plan for a table outside the plain cases above, or on any
// statement failure.
std::optional<IndexCheckPlan> plan_index_checks(sqlite::Connection& connection, std::string_view table,
                                                std::size_t indexes_per_lookup);

// The lookups of the rows in `rows`: RECOVERY_VERIFY_FAILED when a row has
// no entry; R5_WRITE_FAILED when the statement fails.
std::expected<void, R5Error> run_index_lookups(sqlite::Connection& connection, std::string_view sql,
                                               RowidRange rows = {});

// RECOVERY_VERIFY_FAILED when two neighbouring entries are out of order, or
// equal in a unique key; R5_WRITE_FAILED when the statement fails.
std::expected<void, R5Error> run_index_order(sqlite::Connection& connection, const IndexOrderCheck& check);

}  // namespace tovren::r5
