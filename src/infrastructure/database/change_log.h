// The per-write change log of the session connection: for every table of
// "main" a temporary log table and three temporary triggers that record each
// inserted, deleted and updated row image, so that a write folds only the
// rows it changed into the workspace digest and the connection check can
// prove that nothing changed outside a write. Also the list of the tables the
// digest covers, which the log mirrors one for one.
//
// Invariants:
// - log tables and triggers live only in the connection's temporary database,
//   which is kept in memory (installation refuses otherwise);
// - the log table of the k-th digest table (counting from 0) is "__r5_log_k";
//   its columns are op (1 an image that now exists, -1 one that no longer
//   does), rid, then v0..v(n-1) in the mirrored table's column order;
// - the set of logged tables is fixed when the log is installed, so it must be
//   installed after the schema is complete.
//
// Threads: the connection's single user.
#pragma once

#include <array>
#include <expected>
#include <string_view>
#include <string>
#include <vector>

#include "base/sqlite_connection.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/workspace_connection.h"

namespace tovren::database {

using durability::R5Error;

// One table covered by the workspace digest.
struct DigestTable {
  std::string name;
  // Every column reported by "PRAGMA main.table_xinfo", in column order
  // (hidden and generated columns included).
  std::vector<std::string> columns;
  // "rowid", or "_rowid_" when a column is named rowid, or "oid" when rowid
  // and _rowid_ are both taken (ASCII case-insensitive).
  std::string rowid_name;
};

// The tables of "main" whose names do not begin with "sqlite_", in byte order
// of name, after check_no_foreign_sqlite_objects. A view-like, virtual,
// shadow or WITHOUT ROWID table, or one on which rowid, _rowid_ and oid are
// all column names, is DIGEST_UNSUPPORTED_SCHEMA; statement failures are
// DIGEST_READ_FAILED. Reads only.
std::expected<std::vector<DigestTable>, R5Error> list_digest_tables(sqlite::Connection& connection);

// The table whose rows name, each, a table whose rows from a first rowid on
// the write in progress folds from the table itself (fold_bulk_rows), and
// the tables it may name. While a row names one of them, that table's log
// triggers leave out every image of a row at or past its first rowid (an
// update logs the image on each side that lies before it). The table is
// empty between writes; a workspace before it has no such table and logs
// every row.
inline constexpr std::string_view kBulkRowsTable = "change_log_bulk_rows";
inline constexpr std::array<std::string_view, 5> kBulkRowTables = {
    "business_transaction", "transaction_occurrence", "phone_entry", "phone_evaluation", "match_result"};

// "PRAGMA recursive_triggers" must read 1: WORKSPACE_TAMPERED for any other
// value, R5_WRITE_FAILED when the statement fails.
std::expected<void, R5Error> check_recursive_triggers(sqlite::Connection& connection);

// Installs the change log on the session's read-write connection (temporary
// storage switched to memory, recursive triggers on, the owner marker
// temp.__r5_owner holding 1, then one log table and three triggers per digest
// table) and answers the list in digest-table order, for the record's
// `change_log`. R5_WRITE_FAILED for statement failures, WORKSPACE_TAMPERED
// when temporary storage is not in memory, the codes of list_digest_tables.
// A failure leaves whatever temporary objects were created; the caller then
// does not use the connection. Call it with the authorizer in mode Open.
std::expected<std::vector<durability::ChangeLogTable>, R5Error> install_change_log(
    sqlite::Connection& connection);

}  // namespace tovren::database
