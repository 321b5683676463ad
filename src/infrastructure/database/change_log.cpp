// Listing the digest tables and installing the change log. Every generated
// statement quotes each name with quote_sql_identifier, so a name with an
// embedded double quote stays one identifier.
#include "infrastructure/database/change_log.h"

#include <charconv>
#include <string_view>

#include "infrastructure/database/connection.h"

namespace tovren::database {
namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool has_column(const std::vector<std::string>& columns, std::string_view name) {
  for (const std::string& column : columns) {
    if (iequals_ascii(column, name)) return true;
  }
  return false;
}

std::string decimal(std::size_t value) {
  char buffer[24];
  // A 64-bit value has at most 20 digits, so 24 characters suffice and the conversion cannot fail.
  // No terminator is written, hence the end pointer.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  return std::string(buffer, end);
}

// The single integer of a pragma read; R5_WRITE_FAILED when it cannot be read.
std::expected<std::int64_t, R5Error> read_pragma_integer(sqlite::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(R5Error::R5WriteFailed);
  auto stepped = statement->step();
  // The type is checked because SQLite would read a NULL or non-numeric text as 0, which could
  // pass for a real setting.
  if (!stepped || *stepped != sqlite::StepResult::Row ||
      statement->column_type(0) != sqlite::ColumnType::Integer) {
    return std::unexpected(R5Error::R5WriteFailed);
  }
  return statement->column_int64(0);
}

// Describes one of the three triggers of a logged table. The suffix becomes the end of the
// trigger's name, which judge_row_change checks before it lets the trigger write.
struct TriggerShape {
  std::string_view suffix;
  std::string_view event;
  // The images written, in order: (op, source).
  std::vector<std::pair<std::string_view, std::string_view>> images;
};

}  // namespace

std::expected<std::vector<DigestTable>, R5Error> list_digest_tables(sqlite::Connection& connection) {
  if (auto objects = check_no_foreign_sqlite_objects(connection); !objects) {
    return std::unexpected(objects.error());
  }
  std::vector<std::string> names;
  {
    // substr compares the prefix literally, whereas in LIKE the underscore would match any
    // character. The binary order fixes each table's position, and with it the number in its log
    // table's name.
    auto statement = connection.prepare(
        "SELECT name FROM main.sqlite_schema WHERE type='table' AND substr(name,1,7) != 'sqlite_' "
        "ORDER BY name COLLATE BINARY");
    if (!statement) return std::unexpected(R5Error::DigestReadFailed);
    for (;;) {
      auto stepped = statement->step();
      if (!stepped) return std::unexpected(R5Error::DigestReadFailed);
      if (*stepped == sqlite::StepResult::Done) break;
      names.emplace_back(statement->column_text(0));
    }
  }

  std::vector<DigestTable> tables;
  tables.reserve(names.size());
  for (std::string& name : names) {
    {
      auto kind = connection.prepare("SELECT type, wr FROM pragma_table_list WHERE schema='main' AND name=?1");
      if (!kind || !kind->bind_text(1, name)) return std::unexpected(R5Error::DigestReadFailed);
      auto stepped = kind->step();
      if (!stepped) return std::unexpected(R5Error::DigestReadFailed);
      if (*stepped != sqlite::StepResult::Row || kind->column_text(0) != "table" ||
          kind->column_type(1) != sqlite::ColumnType::Integer || kind->column_int64(1) != 0) {
        return std::unexpected(R5Error::DigestUnsupportedSchema);
      }
    }
    DigestTable table;
    {
      auto columns = connection.prepare("PRAGMA main.table_xinfo(" + quote_sql_identifier(name) + ")");
      if (!columns) return std::unexpected(R5Error::DigestReadFailed);
      // Result columns: cid, name, type, notnull, dflt_value, pk, hidden.
      for (;;) {
        auto stepped = columns->step();
        if (!stepped) return std::unexpected(R5Error::DigestReadFailed);
        if (*stepped == sqlite::StepResult::Done) break;
        table.columns.emplace_back(columns->column_text(1));
      }
    }
    // A real column named rowid hides SQLite's row identifier under that name, so a free alias is
    // chosen. With columns "RowId" and "a" the result is "_rowid_".
    if (!has_column(table.columns, "rowid")) {
      table.rowid_name = "rowid";
    } else if (!has_column(table.columns, "_rowid_")) {
      table.rowid_name = "_rowid_";
    } else if (!has_column(table.columns, "oid")) {
      table.rowid_name = "oid";
    } else {
      return std::unexpected(R5Error::DigestUnsupportedSchema);
    }
    table.name = std::move(name);
    tables.push_back(std::move(table));
  }
  return tables;
}

// With the setting off, SQLite does not fire delete triggers for rows that REPLACE removes, so the
// log would lack their -1 images.
std::expected<void, R5Error> check_recursive_triggers(sqlite::Connection& connection) {
  auto value = read_pragma_integer(connection, "PRAGMA recursive_triggers");
  if (!value) return std::unexpected(value.error());
  if (*value != 1) return std::unexpected(R5Error::WorkspaceTampered);
  return {};
}

std::expected<std::vector<durability::ChangeLogTable>, R5Error> install_change_log(
    sqlite::Connection& connection) {
  // This comes before any temporary object is created, because SQLite drops the existing ones when
  // temp_store changes. The value is read back as 2, its code for MEMORY.
  if (!connection.exec("PRAGMA temp_store=MEMORY;")) return std::unexpected(R5Error::R5WriteFailed);
  auto store = read_pragma_integer(connection, "PRAGMA temp_store");
  if (!store) return std::unexpected(store.error());
  if (*store != 2) return std::unexpected(R5Error::WorkspaceTampered);

  // Emptying the marker table before the insert leaves exactly one row even if the table already
  // existed. The log tables below have no IF NOT EXISTS, so installing over existing ones fails.
  if (!connection.exec("PRAGMA recursive_triggers=ON; CREATE TEMP TABLE IF NOT EXISTS __r5_owner(owned); "
                       "DELETE FROM __r5_owner; INSERT INTO __r5_owner VALUES(1);")) {
    return std::unexpected(R5Error::R5WriteFailed);
  }
  if (auto recursive = check_recursive_triggers(connection); !recursive) {
    return std::unexpected(recursive.error());
  }
  auto tables = list_digest_tables(connection);
  if (!tables) return std::unexpected(tables.error());

  // An update is logged as a removal plus an addition. Changing a value from 5 to 7 writes (-1,
  // rowid, 5) and then (1, rowid, 7).
  const TriggerShape shapes[] = {
      {"i", "INSERT", {{"1", "NEW"}}},
      {"d", "DELETE", {{"-1", "OLD"}}},
      {"u", "UPDATE", {{"-1", "OLD"}, {"1", "NEW"}}},
  };

  // SQLite resolves a trigger's table names when the trigger runs, so one naming a missing
  // kBulkRowsTable would make every change to its table fail. The filter is therefore added only
  // if that table exists.
  bool bulk_rows = false;
  for (const DigestTable& table : *tables) bulk_rows = bulk_rows || table.name == kBulkRowsTable;

  std::vector<durability::ChangeLogTable> logs;
  logs.reserve(tables->size());
  for (std::size_t k = 0; k < tables->size(); ++k) {
    const DigestTable& table = (*tables)[k];
    const std::string log = "__r5_log_" + decimal(k);
    const std::string quoted_log = quote_sql_identifier(log);
    const std::string quoted_table = quote_sql_identifier(table.name);

    // The numbered names cannot clash with op or rid, whatever the source columns are called.
    // Without declared types the columns have no affinity, so values are stored unconverted. Two
    // source columns give (op,rid,v0,v1).
    std::string create = "CREATE TEMP TABLE " + quoted_log + "(op,rid";
    for (std::size_t c = 0; c < table.columns.size(); ++c) create += ",v" + decimal(c);
    create += ");";
    if (!connection.exec(create)) return std::unexpected(R5Error::R5WriteFailed);

    bool bulk = false;
    if (bulk_rows) {
      for (const std::string_view name : kBulkRowTables) bulk = bulk || table.name == name;
    }
    for (const TriggerShape& shape : shapes) {
      // For the first table t with one column a, the insert trigger reads: CREATE TEMP TRIGGER
      // "__r5_log_0_i" AFTER INSERT ON main."t" BEGIN INSERT INTO "__r5_log_0"
      // VALUES(1,NEW."rowid",NEW."a"); END; It has to be an AFTER trigger, since before an insert
      // NEW's rowid may not be settled yet.
      std::string trigger = "CREATE TEMP TRIGGER " + quote_sql_identifier(log + "_" + std::string(shape.suffix)) +
                            " AFTER " + std::string(shape.event) + " ON main." + quoted_table + " BEGIN ";
      for (const auto& [op, source] : shape.images) {
        const std::string rowid = std::string(source) + "." + quote_sql_identifier(table.rowid_name);
        // A bulk table needs the SELECT form because VALUES cannot carry a WHERE clause.
        trigger += "INSERT INTO " + quoted_log + (bulk ? " SELECT " : " VALUES(") + std::string(op) + "," + rowid;
        for (const std::string& column : table.columns) {
          trigger += "," + std::string(source) + "." + quote_sql_identifier(column);
        }
        // A row the write folds from its table is not logged.
        if (bulk) {
          // The test uses the rowid of the image being written. With first_rowid 100, row 99 is
          // logged and row 100 is not; an update that moves row 99 to 100 logs only the -1 image.
          trigger += " WHERE NOT EXISTS(SELECT 1 FROM main." + quote_sql_identifier(kBulkRowsTable) +
                     " b WHERE b.table_name=" + quote_sql_text(table.name) + " AND " + rowid + ">=b.first_rowid);";
        } else {
          trigger += ");";
        }
      }
      trigger += "END;";
      if (!connection.exec(trigger)) return std::unexpected(R5Error::R5WriteFailed);
    }
    // The log's name is recorded next to its table because set_workspace_authorizer passes these
    // names to the callback.
    logs.push_back(durability::ChangeLogTable{table.name, log, table.columns});
  }
  return logs;
}

}  // namespace tovren::database
