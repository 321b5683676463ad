// Plans and runs the per-index checks of one table. Every statement is built
// from the table's own catalog (table_xinfo, index_list, index_xinfo and the
// index's CREATE INDEX text for an expression); a plan that SQLite would run
// other than as meant shows in its query plan and is not made.
#include "infrastructure/workspace_files/index_entry_check.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "infrastructure/database/connection.h"

namespace tovren::r5 {
namespace {

using database::quote_sql_identifier;

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool starts_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size() || !equals_ascii_nocase(text.substr(0, word.size()), word)) return false;
  if (text.size() == word.size()) return true;
  const char next = text[word.size()];
  return !((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9') ||
           next == '_' || static_cast<unsigned char>(next) >= 0x80);
}

// An item of a column list without its ASC or DESC (the direction is read
// from the catalog).
std::string_view without_direction(std::string_view item) {
  for (const std::string_view word : {std::string_view("ASC"), std::string_view("DESC")}) {
    if (item.size() <= word.size() || !equals_ascii_nocase(item.substr(item.size() - word.size()), word)) continue;
    const char before = item[item.size() - word.size() - 1];
    if (before == ' ' || before == '\t' || before == '\n' || before == '\r' || before == ')') {
      return trimmed(item.substr(0, item.size() - word.size()));
    }
  }
  return item;
}

// A CREATE INDEX statement as written: the items of its column list and, for
// a partial index, the expression after its WHERE.
struct IndexText {
  std::vector<std::string> items;
  std::string where;
};

// Nothing when the list cannot be read or anything but a WHERE clause
// follows it. An item or a condition taken wrongly cannot pass: the search
// built from it would not use the index's column, or the index itself, which
// the query plan shows.
std::optional<IndexText> index_text(std::string_view sql) {
  const std::size_t open = sql.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  IndexText text;
  std::size_t start = open + 1;
  int depth = 0;
  for (std::size_t i = open + 1; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const std::size_t end = sql.find(close, i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      // A doubled quote inside is found again as the next opening.
      i = end;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (c == ')' || (c == ',' && depth == 0)) {
      text.items.emplace_back(without_direction(trimmed(sql.substr(start, i - start))));
      start = i + 1;
      if (c == ')') {
        const std::string_view rest = trimmed(sql.substr(i + 1));
        if (rest.empty()) return text;
        if (!starts_with_word(rest, "WHERE")) return std::nullopt;
        text.where = std::string(trimmed(rest.substr(5)));
        if (text.where.empty()) return std::nullopt;
        return text;
      }
    }
  }
  return std::nullopt;
}

struct KeyColumn {
  std::string inner;  // on the index's own alias
  std::string outer;  // on the table, unqualified
  std::string column;  // the table column's own name; empty for an expression
};

struct PlannedIndex {
  std::string name;
  std::vector<KeyColumn> keys;
  std::vector<bool> descending;
  bool unique = false;
  // A partial index's condition, unqualified (inside a search the names bind
  // to the search's own alias first); empty for a full index.
  std::string where;
};

std::optional<std::string> single_text(sqlite::Connection& connection, std::string_view sql, std::string_view bound) {
  auto statement = connection.prepare(sql);
  if (!statement || !statement->bind_text(1, bound)) return std::nullopt;
  auto stepped = statement->step();
  if (!stepped || *stepped != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Text) {
    return std::nullopt;
  }
  return std::string(statement->column_text(0));
}

// One index's key, on alias `alias`; nothing outside the plain cases.
std::optional<PlannedIndex> plan_index(sqlite::Connection& connection, std::string name, bool unique, bool partial,
                                       const std::string& alias) {
  PlannedIndex planned{std::move(name), {}, {}, unique, {}};
  std::vector<std::size_t> expressions;
  {
    auto columns = connection.prepare(
        "SELECT cid, name, \"desc\", coll, key FROM pragma_index_xinfo(?1, 'main') ORDER BY seqno");
    if (!columns || !columns->bind_text(1, planned.name)) return std::nullopt;
    bool rowid_seen = false;
    for (;;) {
      auto stepped = columns->step();
      if (!stepped) return std::nullopt;
      if (*stepped == sqlite::StepResult::Done) break;
      const std::int64_t cid = columns->column_int64(0);
      if (columns->column_int64(4) == 0) {
        // A table with rowids ends every entry with the rowid, and only that.
        if (cid != -1 || rowid_seen) return std::nullopt;
        rowid_seen = true;
        continue;
      }
      if (rowid_seen || columns->column_type(3) != sqlite::ColumnType::Text || columns->column_text(3) != "BINARY") {
        return std::nullopt;
      }
      planned.descending.push_back(columns->column_int64(2) != 0);
      if (cid >= 0 && columns->column_type(1) == sqlite::ColumnType::Text) {
        const std::string column = quote_sql_identifier(columns->column_text(1));
        planned.keys.push_back({alias + "." + column, column, std::string(columns->column_text(1))});
      } else if (cid == -2) {
        expressions.push_back(planned.keys.size());
        planned.keys.push_back({});
      } else {
        return std::nullopt;
      }
    }
    if (!rowid_seen || planned.keys.empty()) return std::nullopt;
  }
  if (!expressions.empty() || partial) {
    auto sql = single_text(connection, "SELECT sql FROM main.sqlite_schema WHERE type='index' AND name=?1",
                           planned.name);
    if (!sql) return std::nullopt;
    auto text = index_text(*sql);
    if (!text || text->items.size() != planned.keys.size() || text->where.empty() == partial) return std::nullopt;
    for (std::size_t at : expressions) {
      // Unqualified: inside the search the names bind to its own alias first.
      planned.keys[at] = {"(" + text->items[at] + ")", "(" + text->items[at] + ")", {}};
    }
    if (partial) planned.where = "(" + text->where + ")";
  }
  return planned;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}


std::optional<std::vector<std::string>> query_plan(sqlite::Connection& connection, const std::string& sql) {
  auto plan = connection.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!plan || plan->column_count() < 4) return std::nullopt;
  std::vector<std::string> details;
  for (;;) {
    auto stepped = plan->step();
    if (!stepped) return std::nullopt;
    if (*stepped == sqlite::StepResult::Done) break;
    details.emplace_back(plan->column_text(3));
  }
  return details;
}

// The lookups of `group` over one scan of `table`, or nothing when SQLite
// would not search each index on its whole key.
std::optional<std::string> lookup_statement(sqlite::Connection& connection, const std::string& table,
                                            const std::vector<PlannedIndex>& group) {
  std::string rows = "SELECT rowid AS r";
  std::string missing;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const PlannedIndex& index = group[i];
    const std::string alias = "x" + std::to_string(i);
    std::string search = "NOT EXISTS (SELECT 1 FROM main." + table + " AS " + alias + " INDEXED BY " +
                         quote_sql_identifier(index.name) + " WHERE ";
    for (std::size_t j = 0; j < index.keys.size(); ++j) {
      const std::string value = "k" + std::to_string(i) + "_" + std::to_string(j);
      rows += ", " + index.keys[j].outer + " AS " + value;
      search += index.keys[j].inner + " IS t." + value + " AND ";
    }
    // The rowid is searched as the last key column and read back from the
    // entry found, which must end with it.
    search += alias + ".rowid=t.r AND +" + alias + ".rowid=t.r";
    if (!index.where.empty()) {
      // A partial index holds the rows its condition is true of (not false,
      // not NULL), and only those are searched; the search repeats the
      // condition, which is what lets SQLite use the index at all.
      const std::string holds = "w" + std::to_string(i);
      rows += ", " + index.where + " AS " + holds;
      search = "(t." + holds + " AND " + search + " AND " + index.where + "))";
    } else {
      search += ")";
    }
    missing += (i == 0 ? "" : " OR ") + search;
  }
  const std::string sql = "SELECT count(*) FROM (" + rows + " FROM main." + table +
                          " NOT INDEXED WHERE rowid BETWEEN ?1 AND ?2) AS t WHERE " + missing;

  auto plan = query_plan(connection, sql);
  if (!plan) return std::nullopt;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const std::string expected = "SEARCH x" + std::to_string(i) + " USING COVERING INDEX " + group[i].name + " (";
    std::size_t found = 0;
    for (const std::string& detail : *plan) {
      if (!detail.starts_with(expected)) continue;
      // The whole key with the rowid; a unique index may be searched on its
      // key alone, the rowid then compared on each entry of that key.
      const std::size_t terms = count_of(detail, "=?");
      const bool whole = detail.ends_with("rowid=?)") && terms == group[i].keys.size() + 1;
      const bool unique_key = group[i].unique && detail.ends_with("=?)") && !detail.ends_with("rowid=?)") &&
                              terms == group[i].keys.size();
      if (!whole && !unique_key) return std::nullopt;
      ++found;
    }
    if (found != 1) return std::nullopt;
  }
  // Anything else the plan searches or builds would not be the scan meant.
  for (const std::string& detail : *plan) {
    if (detail.find("AUTOMATIC") != std::string::npos || detail.find("USE TEMP B-TREE") != std::string::npos) {
      return std::nullopt;
    }
  }
  return sql;
}

std::optional<IndexOrderCheck> order_check(sqlite::Connection& connection, const std::string& table,
                                           const PlannedIndex& index) {
  std::string sql = "SELECT ";
  for (const KeyColumn& key : index.keys) sql += key.inner + ", ";
  sql += "x.rowid FROM main." + table + " AS x INDEXED BY " + quote_sql_identifier(index.name);
  if (!index.where.empty()) sql += " WHERE " + index.where;
  auto plan = query_plan(connection, sql);
  if (!plan || plan->size() != 1) return std::nullopt;
  const std::string& detail = plan->front();
  // A whole scan of the index, in its order. A partial index whose condition
  // is that its first key column is not NULL is scanned from its first entry
  // with a value there: an entry with a NULL would be skipped, one that
  // SQLite's check does not look for either (it counts nothing against a
  // partial index).
  const bool whole = detail == "SCAN x USING COVERING INDEX " + index.name || detail == "SCAN x USING INDEX " + index.name;
  const bool not_null = !index.where.empty() && !index.keys.front().column.empty() &&
                        (detail == "SEARCH x USING COVERING INDEX " + index.name + " (" + index.keys.front().column + ">?)" ||
                         detail == "SEARCH x USING INDEX " + index.name + " (" + index.keys.front().column + ">?)");
  if (!whole && !not_null) return std::nullopt;
  return IndexOrderCheck{index.name, std::move(sql), index.descending, index.unique};
}

// One value of an entry, as SQLite orders it under BINARY collation.
struct Value {
  sqlite::ColumnType type = sqlite::ColumnType::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

void read_value(const sqlite::Statement& statement, int column, Value& value) {
  value.type = statement.column_type(column);
  switch (value.type) {
    case sqlite::ColumnType::Integer:
      value.integer = statement.column_int64(column);
      break;
    case sqlite::ColumnType::Float:
      value.real = statement.column_double(column);
      break;
    case sqlite::ColumnType::Text:
      value.bytes.assign(statement.column_text(column));
      break;
    case sqlite::ColumnType::Blob: {
      const std::span<const std::uint8_t> blob = statement.column_blob(column);
      value.bytes.assign(reinterpret_cast<const char*>(blob.data()), blob.size());
      break;
    }
    case sqlite::ColumnType::Null:
      break;
  }
}

int rank_of(sqlite::ColumnType type) {
  switch (type) {
    case sqlite::ColumnType::Null:
      return 0;
    case sqlite::ColumnType::Integer:
    case sqlite::ColumnType::Float:
      return 1;
    case sqlite::ColumnType::Text:
      return 2;
    case sqlite::ColumnType::Blob:
      return 3;
  }
  return 4;
}

template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// An integer against a real exactly, as SQLite compares them.
int compare_integer_real(std::int64_t integer, double real) {
  if (real < -9223372036854775808.0) return 1;
  if (real >= 9223372036854775808.0) return -1;
  const auto truncated = static_cast<std::int64_t>(real);
  if (integer != truncated) return three_way(integer, truncated);
  return three_way(static_cast<double>(integer), real);
}

int compare(const Value& a, const Value& b) {
  const int rank = three_way(rank_of(a.type), rank_of(b.type));
  if (rank != 0) return rank;
  switch (a.type) {
    case sqlite::ColumnType::Null:
      return 0;
    case sqlite::ColumnType::Integer:
      return b.type == sqlite::ColumnType::Integer ? three_way(a.integer, b.integer)
                                                   : compare_integer_real(a.integer, b.real);
    case sqlite::ColumnType::Float:
      return b.type == sqlite::ColumnType::Float ? three_way(a.real, b.real) : -compare_integer_real(b.integer, a.real);
    case sqlite::ColumnType::Text:
    case sqlite::ColumnType::Blob: {
      const std::size_t common = std::min(a.bytes.size(), b.bytes.size());
      const int bytes = common == 0 ? 0 : std::memcmp(a.bytes.data(), b.bytes.data(), common);
      if (bytes != 0) return bytes < 0 ? -1 : 1;
      return three_way(a.bytes.size(), b.bytes.size());
    }
  }
  return 0;
}

}  // namespace

std::optional<IndexCheckPlan> plan_index_checks(sqlite::Connection& connection, std::string_view table,
                                                std::size_t indexes_per_lookup) {
  if (indexes_per_lookup == 0) return std::nullopt;
  {
    auto kind = connection.prepare("SELECT type, wr FROM pragma_table_list WHERE schema='main' AND name=?1");
    if (!kind || !kind->bind_text(1, table)) return std::nullopt;
    auto stepped = kind->step();
    if (!stepped || *stepped != sqlite::StepResult::Row || kind->column_text(0) != "table" ||
        kind->column_int64(1) != 0) {
      return std::nullopt;
    }
  }
  {
    // "rowid" in the statements must be the rowid.
    auto columns = connection.prepare("SELECT name FROM pragma_table_xinfo(?1, 'main')");
    if (!columns || !columns->bind_text(1, table)) return std::nullopt;
    for (;;) {
      auto stepped = columns->step();
      if (!stepped) return std::nullopt;
      if (*stepped == sqlite::StepResult::Done) break;
      const std::string_view name = columns->column_text(0);
      if (equals_ascii_nocase(name, "rowid") || equals_ascii_nocase(name, "_rowid_") ||
          equals_ascii_nocase(name, "oid")) {
        return std::nullopt;
      }
    }
  }
  struct Listed {
    std::string name;
    bool unique = false;
    bool partial = false;
  };
  std::vector<Listed> listed;
  {
    auto indexes = connection.prepare(
        "SELECT name, \"unique\", partial FROM pragma_index_list(?1, 'main') ORDER BY name COLLATE BINARY");
    if (!indexes || !indexes->bind_text(1, table)) return std::nullopt;
    for (;;) {
      auto stepped = indexes->step();
      if (!stepped) return std::nullopt;
      if (*stepped == sqlite::StepResult::Done) break;
      listed.push_back(
          {std::string(indexes->column_text(0)), indexes->column_int64(1) != 0, indexes->column_int64(2) != 0});
    }
  }
  if (listed.empty()) return std::nullopt;

  IndexCheckPlan plan;
  plan.table = std::string(table);
  const std::string quoted = quote_sql_identifier(table);
  std::vector<PlannedIndex> group;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    auto index =
        plan_index(connection, listed[i].name, listed[i].unique, listed[i].partial, "x" + std::to_string(group.size()));
    if (!index) return std::nullopt;
    auto order = plan_index(connection, listed[i].name, listed[i].unique, listed[i].partial, "x");
    if (!order) return std::nullopt;
    auto scan = order_check(connection, quoted, *order);
    if (!scan) return std::nullopt;
    plan.orders.push_back(std::move(*scan));
    group.push_back(std::move(*index));
    if (group.size() == indexes_per_lookup || i + 1 == listed.size()) {
      auto lookups = lookup_statement(connection, quoted, group);
      if (!lookups) return std::nullopt;
      plan.lookups.push_back(std::move(*lookups));
      group.clear();
    }
  }
  return plan;
}

std::expected<void, R5Error> run_index_lookups(sqlite::Connection& connection, std::string_view sql,
                                               RowidRange rows) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(R5Error::R5WriteFailed);
  if (statement->parameter_count() != 2 || !statement->bind_int64(1, rows.first) ||
      !statement->bind_int64(2, rows.last)) {
    return std::unexpected(R5Error::R5WriteFailed);
  }
  auto first = statement->step();
  if (!first) return std::unexpected(R5Error::R5WriteFailed);
  if (*first != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Integer ||
      statement->column_int64(0) != 0) {
    return std::unexpected(R5Error::RecoveryVerifyFailed);
  }
  auto second = statement->step();
  if (!second) return std::unexpected(R5Error::R5WriteFailed);
  if (*second != sqlite::StepResult::Done) return std::unexpected(R5Error::RecoveryVerifyFailed);
  return {};
}

std::expected<void, R5Error> run_index_order(sqlite::Connection& connection, const IndexOrderCheck& check) {
  auto statement = connection.prepare(check.sql);
  if (!statement) return std::unexpected(R5Error::R5WriteFailed);
  const std::size_t keys = check.descending.size();
  if (statement->column_count() != static_cast<int>(keys + 1)) return std::unexpected(R5Error::R5WriteFailed);
  std::vector<Value> previous(keys + 1);
  std::vector<Value> current(keys + 1);
  bool first = true;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(R5Error::R5WriteFailed);
    if (*stepped == sqlite::StepResult::Done) break;
    for (std::size_t column = 0; column <= keys; ++column) {
      read_value(*statement, static_cast<int>(column), current[column]);
    }
    if (current[keys].type != sqlite::ColumnType::Integer) return std::unexpected(R5Error::RecoveryVerifyFailed);
    if (!first) {
      // The first column that differs decides; the key first, then the rowid.
      int order = 0;
      std::size_t column = 0;
      for (; column < keys && order == 0; ++column) {
        order = compare(previous[column], current[column]);
        if (check.descending[column]) order = -order;
      }
      const bool same_key = order == 0;
      if (same_key) order = three_way(previous[keys].integer, current[keys].integer);
      if (order >= 0) return std::unexpected(R5Error::RecoveryVerifyFailed);
      if (check.unique && same_key) {
        const bool has_null = std::any_of(previous.begin(), previous.begin() + static_cast<std::ptrdiff_t>(keys),
                                          [](const Value& v) { return v.type == sqlite::ColumnType::Null; });
        if (!has_null) return std::unexpected(R5Error::RecoveryVerifyFailed);
      }
    }
    std::swap(previous, current);
    first = false;
  }
  return {};
}

}  // namespace tovren::r5
