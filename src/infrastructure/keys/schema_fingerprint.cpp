// The independent schema fingerprint (see schema_fingerprint.h). The input is
// built in one pass: label, schema items, table sections, header integers.
// Lengths and counts are u64 big-endian. Buffers holding row content are
// wiped before they are released.
#include "infrastructure/keys/schema_fingerprint.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "base/secret.h"

namespace tovren::keys {
namespace {

// Reduces the schema, the rows of every table and two header integers of the main database to one
// SHA-256 digest. schema_fingerprint runs the pass over a single running hash, and feed_table adds
// one table at a time. Schema items and rows share encode_value, which writes each value with a
// type tag and a length. The order of feeding is part of the result, so moving a step changes the
// digest. The first SQLite error ends the pass and no digest is returned.
constexpr int kSqliteMisuse = 21;
constexpr int kSqliteRange = 25;
constexpr std::string_view kCompatTable = "tovren_compat";
constexpr std::string_view kGenerationColumn = "dek_generation";

// A byte buffer that is wiped before it is freed.
struct WipedBytes {
  std::vector<std::uint8_t> bytes;
  WipedBytes() = default;
  WipedBytes(WipedBytes&&) noexcept = default;
  // A defaulted move would free the old bytes unwiped, so they are wiped first. The sort in
  // feed_table relies on moves like this.
  WipedBytes& operator=(WipedBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes = std::move(other.bytes);
    }
    return *this;
  }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { wipe(); }
  // Covers size() bytes only, so the vector must not be shortened before this runs.
  void wipe() noexcept { secure_wipe(std::span<std::uint8_t>(bytes.data(), bytes.size())); }
};

// Most significant byte first: 300 becomes 00 00 00 00 00 00 01 2C. feed_u64 must keep the same
// layout.
void append_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void feed_u64(Sha256& hash, std::uint64_t value) {
  std::array<std::uint8_t, 8> be{};
  for (std::size_t i = 0; i < 8; ++i) be[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  hash.update(be);
}

void feed_byte(Sha256& hash, std::uint8_t byte) { hash.update(std::span<const std::uint8_t>(&byte, 1)); }

// The length keeps neighbours apart, so 'ab','c' and 'a','bc' encode differently. The tag
// separates types: an empty text and a null both have length 0 but differ in their first byte.
void append_tagged(std::vector<std::uint8_t>& out, std::uint8_t tag,
                   std::span<const std::uint8_t> payload) {
  out.push_back(tag);
  append_u64(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
}

// Takes 17 bytes whatever the value; -1 is written as eight FF bytes.
void append_integer(std::vector<std::uint8_t>& out, std::int64_t value) {
  out.push_back(1);
  append_u64(out, 8);
  append_u64(out, static_cast<std::uint64_t>(value));
}

// Folds ASCII letters only, as SQLite does for identifiers, and does not depend on the locale.
// Other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Table names come from the database and may hold any character. Doubling an inner quote keeps the
// name whole: a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

sqlite::SqliteResult<sqlite::Statement> prepare_without_parameters(sqlite::Connection& connection,
                                                                   std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // SQLite reads an unbound parameter as null, which would change the result without an error, so
  // such a statement is refused.
  if (statement->parameter_count() != 0) {
    return std::unexpected(sqlite::make_sqlite_error(kSqliteMisuse, "statement expects parameters"));
  }
  return statement;
}

struct TableEntry {
  std::string name;
  bool without_rowid = false;
};

sqlite::SqliteResult<std::vector<TableEntry>> read_table_list(sqlite::Connection& connection) {
  auto statement = prepare_without_parameters(
      connection,
      "SELECT s.name, coalesce(p.wr,0) FROM main.sqlite_schema AS s LEFT JOIN pragma_table_list "
      "AS p ON p.schema='main' AND p.name=s.name WHERE s.type='table' ORDER BY s.name COLLATE "
      "BINARY");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (statement->column_count() < 2) {
    return std::unexpected(sqlite::make_sqlite_error(kSqliteRange, "column index out of range"));
  }
  std::vector<TableEntry> tables;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(std::move(step.error()));
    if (*step == sqlite::StepResult::Done) break;
    tables.push_back({std::string(statement->column_text(0)), statement->column_int64(1) != 0});
  }
  return tables;
}

// Feeds one table section: 0x02, name length, name, row count, rows.
sqlite::SqliteResult<void> feed_table(sqlite::Connection& connection, Sha256& hash,
                                      const TableEntry& table, bool substitute,
                                      std::uint32_t dek_generation) {
  feed_byte(hash, 0x02);
  feed_u64(hash, table.name.size());
  hash.update(std::string_view(table.name));

  const std::string quoted = quote_identifier(table.name);
  std::vector<std::string> columns;
  {
    // LIMIT 0 yields the column names without reading a row. They are needed before the real query
    // can be built.
    auto probe = prepare_without_parameters(connection, "SELECT * FROM main." + quoted + " LIMIT 0");
    if (!probe) return std::unexpected(std::move(probe.error()));
    for (int i = 0; i < probe->column_count(); ++i) columns.emplace_back(probe->column_name(i));
  }

  std::string_view alias;
  // A declared column named like an alias hides the rowid under that name, so the first free alias
  // is taken: a table with a column "RowID" uses _rowid_. If all three are taken, alias stays
  // empty and the table is read without its rowid.
  for (std::string_view candidate : {"rowid", "_rowid_", "oid"}) {
    bool taken = std::any_of(columns.begin(), columns.end(),
                             [&](const std::string& c) { return ascii_iequal(c, candidate); });
    if (!taken) {
      alias = candidate;
      break;
    }
  }
  const bool with_rowid = !alias.empty() && !table.without_rowid;

  // Only the dek_generation column of tovren_compat is replaced. Two databases that differ just
  // there get equal digests when called with the same substitute value.
  const bool substitute_table = substitute && ascii_iequal(table.name, kCompatTable);
  std::vector<bool> substituted(columns.size(), false);
  if (substitute_table) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      substituted[i] = ascii_iequal(columns[i], kGenerationColumn);
    }
  }

  std::string sql;
  if (with_rowid) {
    const std::string quoted_alias = quote_identifier(alias);
    sql = "SELECT " + quoted_alias + ",* FROM main." + quoted + " ORDER BY " + quoted_alias;
  } else {
    sql = "SELECT * FROM main." + quoted;
  }
  auto rows_statement = prepare_without_parameters(connection, sql);
  if (!rows_statement) return std::unexpected(std::move(rows_statement.error()));
  // The rowid, when selected, sits at index 0 and moves the table's own columns up by one.
  const int offset = with_rowid ? 1 : 0;
  const int expected_columns = static_cast<int>(columns.size()) + offset;
  if (rows_statement->column_count() < expected_columns) {
    return std::unexpected(sqlite::make_sqlite_error(kSqliteRange, "column index out of range"));
  }

  std::vector<WipedBytes> rows;
  for (;;) {
    auto step = rows_statement->step();
    if (!step) return std::unexpected(std::move(step.error()));
    if (*step == sqlite::StepResult::Done) break;
    WipedBytes row;
    // The count includes the rowid. A row with rowid 7 and one text column 'ab' starts with the
    // count 2 and takes 8 + 17 + 11 = 36 bytes.
    append_u64(row.bytes, static_cast<std::uint64_t>(expected_columns));
    if (with_rowid) encode_value(row.bytes, *rows_statement, 0);
    for (std::size_t j = 0; j < columns.size(); ++j) {
      // The stored value is not looked at, so even a null there is encoded as an integer.
      if (substituted[j]) {
        append_integer(row.bytes, static_cast<std::int64_t>(dek_generation));
      } else {
        encode_value(row.bytes, *rows_statement, static_cast<int>(j) + offset);
      }
    }
    rows.push_back(std::move(row));
  }
  if (!with_rowid) {
    // Without a rowid the query sets no order, so the encoded bytes decide it. Duplicates stay in
    // and are counted; being identical, their relative order does not matter.
    std::sort(rows.begin(), rows.end(),
              [](const WipedBytes& a, const WipedBytes& b) { return a.bytes < b.bytes; });
  }
  // The row count goes in ahead of the rows but is known only after the last step, so a whole
  // table is held in memory until here.
  feed_u64(hash, rows.size());
  for (const WipedBytes& row : rows) {
    feed_u64(hash, row.bytes.size());
    hash.update(row.bytes);
  }
  return {};
}

sqlite::SqliteResult<std::int64_t> read_header_pragma(sqlite::Connection& connection,
                                                      std::string_view name) {
  auto statement = prepare_without_parameters(connection, "PRAGMA main." + std::string(name));
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto step = statement->step();
  if (!step) return std::unexpected(std::move(step.error()));
  if (*step != sqlite::StepResult::Row || statement->column_count() < 1) {
    return std::unexpected(sqlite::make_sqlite_error(kSqliteRange, "pragma answered no value"));
  }
  return statement->column_int64(0);
}

}  // namespace

// Appends to item without clearing it. The column must exist in the row; both callers check
// column_count before they step.
void encode_value(std::vector<std::uint8_t>& item, const sqlite::Statement& row, int column) {
  switch (row.column_type(column)) {
    case sqlite::ColumnType::Null:
      append_tagged(item, 0, {});
      break;
    case sqlite::ColumnType::Integer:
      append_integer(item, row.column_int64(column));
      break;
    case sqlite::ColumnType::Float: {
      // Stores the bit pattern, so no rounding or text form is involved: 1.0 is 3FF0000000000000
      // under tag 2, and thus differs from the integer 1 under tag 1.
      item.push_back(2);
      append_u64(item, 8);
      append_u64(item, std::bit_cast<std::uint64_t>(row.column_double(column)));
      break;
    }
    case sqlite::ColumnType::Text: {
      std::string_view text = row.column_text(column);
      append_tagged(item, 3,
                    {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      break;
    }
    case sqlite::ColumnType::Blob:
      append_tagged(item, 4, row.column_blob(column));
      break;
  }
}

// dek_generation has no effect unless substitute is true. No transaction is opened here, so the
// separate statements see one state only if the caller keeps the database from changing meanwhile.
sqlite::SqliteResult<Sha256Digest> schema_fingerprint(sqlite::Connection& connection,
                                                      bool substitute,
                                                      std::uint32_t dek_generation) {
  Sha256 hash;
  hash.update(kSchemaFingerprintLabel);

  {
    // Sorting makes the order in which objects were created irrelevant, and the root page is not
    // selected. The sql column is null for automatic indexes, which encode_value handles like any
    // other null.
    auto schema = prepare_without_parameters(
        connection,
        "SELECT type,name,tbl_name,sql FROM main.sqlite_schema ORDER BY type COLLATE BINARY,name "
        "COLLATE BINARY,tbl_name COLLATE BINARY,sql COLLATE BINARY");
    if (!schema) return std::unexpected(std::move(schema.error()));
    if (schema->column_count() < 4) {
      return std::unexpected(sqlite::make_sqlite_error(kSqliteRange, "column index out of range"));
    }
    for (;;) {
      auto step = schema->step();
      if (!step) return std::unexpected(std::move(step.error()));
      if (*step == sqlite::StepResult::Done) break;
      // Built in a buffer of its own because the item's total length is hashed before its bytes.
      WipedBytes item;
      item.bytes.push_back(0x01);
      for (int column = 0; column < 4; ++column) encode_value(item.bytes, *schema, column);
      feed_u64(hash, item.bytes.size());
      hash.update(item.bytes);
    }
  }

  auto tables = read_table_list(connection);
  if (!tables) return std::unexpected(std::move(tables.error()));
  for (const TableEntry& table : *tables) {
    auto fed = feed_table(connection, hash, table, substitute, dek_generation);
    if (!fed) return std::unexpected(std::move(fed.error()));
  }

  // The names are not hashed, so this fixed order alone tells the two integers apart.
  for (std::string_view name : {"user_version", "application_id"}) {
    auto value = read_header_pragma(connection, name);
    if (!value) return std::unexpected(std::move(value.error()));
    feed_byte(hash, 0x03);
    feed_u64(hash, static_cast<std::uint64_t>(*value));
  }
  return hash.finish();
}

}  // namespace tovren::keys
