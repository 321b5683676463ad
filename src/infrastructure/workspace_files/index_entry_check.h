// The index part of SQLite's full integrity check, proved for each index of a
// table with two passes in order instead of a search of the index per row.
//
// For a table with rowids, "PRAGMA integrity_check(T)" checks beyond
// "PRAGMA quick_check" (b-tree structure of every page, each full index's
// entry count against its table's row count, the types, NOT NULL and CHECK
// constraints of every row) only this, for every row and every index of T
// whose condition the row meets: an entry equal to the row's key (the
// index's columns and expressions as SQLite computes them from the row, then
// the rowid) is found by a search of the index, the entry's record ends with
// that rowid, and for a unique index the entry after it has another key
// unless a key value is NULL.
//
// Here each index is proved equal to its table instead:
// - the index's side (scan_index_entries): every entry of the index's
//   b-tree, interior and leaf cells, read from its pages in key order
//   ("sqlite_dbpage", inside the check's read transaction), each record
//   decoded as it is stored: it must hold exactly the key's values and an
//   integer rowid, the entries must strictly increase in the index's order
//   (its columns and their directions, then the rowid; BINARY collation),
//   neighbours of a unique index must differ in their key unless it holds a
//   NULL, and every entry is counted and added to a keyed sum;
// - the table's side (TableEntryProjection): every row of the table, read
//   in rowid order beside the full digest of the same pass, gives for each
//   index whose condition it meets (SQLite's own truth of the condition's
//   text) its key (the row's stored columns and SQLite's value of each
//   expression's text) and its rowid, counted and added to the same kind of
//   sum;
// - the two counts and sums must be equal.
// The sums add, modulo 2^128, the SipHash-2-4-128 of each entry's values
// (each encoded with its type, so that the integer 1 and the text '1'
// differ, text and blob with their length) under a key drawn at random for
// each check: a file cannot be made whose entries differ from its rows' and
// still give equal sums and counts, except by chance (about 2^-64 at worst).
// Equal sums and counts make the index's entries exactly the entries its
// rows give, each once (a missing entry, an entry more, a duplicate, a wrong
// rowid or a key that differs each change the multiset of entries); with the
// order, SQLite's search of each row's key finds exactly its entry, and the
// entry after it is the next greater key: every check of the full check
// passes. Beyond it, a partial index holds no entry for a row outside its
// condition (SQLite's full check counts nothing against a partial index).
//
// An index expression's text is taken from the CREATE INDEX statement and
// proved to be the index's own expression: SQLite reads it from the index's
// column instead of computing it (it does so only for an expression it
// parses as the same). A partial condition is the statement's own text after
// its column list, which SQLite must accept as implying the index's
// condition. Only plain cases are planned: a table with rowids and no column
// named rowid, _rowid_ or oid, whose indexes have BINARY collation on every
// key column and key columns that are table columns (not of REAL affinity,
// whose integer values SQLite stores in a compact form) or expressions, full
// or partial. Another table gets no plan and is checked by "PRAGMA
// integrity_check(T)".
//
// The index's pages are read as SQLite reads them, through the same pager
// (every page read is authenticated); a page, cell or record that does not
// have the form of an index b-tree's fails the scan, which only ever proves
// an index sound: the caller leaves a failure to SQLite's own check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/siphash.h"
#include "base/sqlite_connection.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/workspace_files/workspace_digest.h"

namespace tovren::r5 {

using durability::R5Error;

// One key column of an index: a column of its table or an expression.
struct IndexKeyColumn {
  // The column's position among the table's columns (as "PRAGMA
  // table_xinfo" lists them); -1 for an expression.
  std::int64_t column = -1;
  // The expression's text as the CREATE INDEX statement writes it.
  std::string expression;
  bool descending = false;
};

struct PlannedIndex {
  std::string name;
  std::int64_t root_page = 0;
  std::vector<IndexKeyColumn> keys;
  bool unique = false;
  // A partial index's condition as its statement writes it; empty for a
  // full index.
  std::string condition;
};

struct IndexCheckPlan {
  std::string table;
  // Every index of the table, in the order of their names.
  std::vector<PlannedIndex> indexes;
};

// The plan of `table` of "main" on `connection`, inside a read transaction.
// Nothing for a table outside the plain cases above, without an index, or on
// any statement failure.
std::optional<IndexCheckPlan> plan_index_checks(sqlite::Connection& connection, std::string_view table);

// A count of entries and the sum of their keyed hashes modulo 2^128.
struct EntrySum {
  __extension__ typedef unsigned __int128 Wide;
  std::uint64_t count = 0;
  Wide sum = 0;

  EntrySum& operator+=(const EntrySum& other) noexcept {
    count += other.count;
    sum += other.sum;
    return *this;
  }
  friend bool operator==(const EntrySum&, const EntrySum&) = default;
};

// The keyed hash of one entry's values; one key for both sides of a check.
class EntryHasher {
 public:
  explicit EntryHasher(std::span<const std::uint8_t, kSipHashKeySize> key) noexcept : hash_(key) {}

  // Adds the entry whose values `entry` encodes (encode_entry_value, then
  // the rowid) to `to`.
  void add(std::span<const std::uint8_t> entry, EntrySum& to) const noexcept;

 private:
  SipHash128 hash_;
};

// Appends one value to an entry's encoding: a type byte, then an integer's
// 8 bytes, a real's 8 bytes of its IEEE form, or a text's or blob's length
// (4 bytes) and bytes; nothing more for NULL.
void encode_entry_integer(std::vector<std::uint8_t>& out, std::int64_t value);
void encode_entry_real(std::vector<std::uint8_t>& out, double value);
void encode_entry_text(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
void encode_entry_blob(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
void encode_entry_null(std::vector<std::uint8_t>& out);

// The size of the pages of "main" and the bytes of each that b-trees use.
struct PageGeometry {
  std::int64_t page_count = 0;
  std::int64_t page_size = 0;
  std::int64_t usable_size = 0;
};

// Read from page 1 as the pager gives it; nothing when it cannot be read or
// does not agree with "PRAGMA page_size".
std::optional<PageGeometry> read_page_geometry(sqlite::Connection& connection);

// Reads every page of the freelist of "main" through the pager, its trunk
// pages and the free pages each lists (the pager authenticates every page it
// reads), following the list from page 1 as SQLite's own check does: the
// number of pages read, which is then the count page 1 states.
// RECOVERY_VERIFY_FAILED when the list is not what page 1 states (a page
// number outside the file, a trunk listing too many pages, more or fewer
// pages than stated), R5_WRITE_FAILED when a page cannot be read.
std::expected<std::int64_t, R5Error> read_free_pages(sqlite::Connection& connection, const PageGeometry& geometry);

// The index's side: RECOVERY_VERIFY_FAILED when a page, cell or record is not
// what an index b-tree holds, or the entries are out of order or repeat a
// unique key; R5_WRITE_FAILED when a statement fails.
std::expected<EntrySum, R5Error> scan_index_entries(sqlite::Connection& connection, const PlannedIndex& index,
                                                    const PageGeometry& geometry, const EntryHasher& hasher);

// The table's side for every index of one plan, fed the rows of the table's
// digest pass (the table's own columns after its rowid, then the columns
// this adds).
class TableEntryProjection final : public DigestRowVisitor {
 public:
  // `table_columns`: how many columns the table has.
  TableEntryProjection(const IndexCheckPlan& plan, std::size_t table_columns, const EntryHasher& hasher);

  std::string extra_columns() const override;
  bool visit(const sqlite::Statement& row) override;

  // Per index of the plan, in its order: the entries the rows read so far
  // give.
  const std::vector<EntrySum>& sums() const noexcept { return sums_; }

 private:
  struct Source {
    std::vector<std::size_t> slots;  // the key's values in columns_, in order
    int condition = -1;              // statement column of the condition's truth
  };
  const EntryHasher& hasher_;
  std::vector<std::string> extra_;
  std::vector<Source> sources_;
  // The statement columns the keys take, each read once per row; the row's
  // values encoded one after another and where each one ends.
  std::vector<int> columns_;
  std::vector<std::uint8_t> encoded_;
  std::vector<std::size_t> encoded_ends_;
  std::vector<EntrySum> sums_;
  std::vector<std::uint8_t> entry_;
};

// The number of entries of `index`'s b-tree as SQLite's own page statistics
// count its cells, and the number of rows of its table that meet its
// condition as SQLite evaluates it: a partial index with more entries than
// rows holds entries its rows do not give. Nothing on a statement failure.
struct PartialIndexCounts {
  std::int64_t entries = 0;
  std::int64_t rows = 0;
};
std::optional<PartialIndexCounts> count_partial_index(sqlite::Connection& connection, std::string_view table,
                                                      const PlannedIndex& index);

}  // namespace tovren::r5
