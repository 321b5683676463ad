// Plans and runs the per-index proof of one table. The plan is built from the
// table's own catalog (table_xinfo, index_list, index_xinfo, the schema's root
// pages and each index's CREATE INDEX text for its expressions and
// condition); the index's side reads its b-tree's pages in the SQLite file
// format (cells, overflow chains, records), the table's side rides on the
// digest's pass over the rows.
#include "infrastructure/workspace_files/index_entry_check.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "infrastructure/database/connection.h"

namespace tovren::r5 {
namespace {

using database::quote_sql_identifier;

// Folds only A to Z, so bytes of 0x80 and above must match exactly; SQLite folds keywords and
// names the same way.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// An empty part is found in any text. The length test up front answers for a part longer than the
// text.
bool contains_ascii_nocase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (equals_ascii_nocase(text.substr(at, part.size()), part)) return true;
  }
  return false;
}

// The result is a view into the caller's text, so it lives no longer than that text does.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Matches a whole word: "WHERE(a>0)" and a bare "WHERE" pass, "WHERE_x" does not. A byte of 0x80
// or above counts as part of a name, as in SQLite's tokenizer.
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
    // The item must be longer than the word, which leaves a column named just "desc" whole and
    // makes the index of the character before it valid.
    if (item.size() <= word.size() || !equals_ascii_nocase(item.substr(item.size() - word.size()), word)) continue;
    const char before = item[item.size() - word.size() - 1];
    // A name that merely ends in the word, such as "cdesc", stays whole, while "lower(a)DESC"
    // loses its direction because a parenthesis ends the expression.
    if (before == ' ' || before == '\t' || before == '\n' || before == '\r' || before == ')') {
      return trimmed(item.substr(0, item.size() - word.size()));
    }
  }
  return item;
}

// A CREATE INDEX statement as written: the items of its column list and, for
// a partial index, the expression after its WHERE.
struct IndexText {
  // In the order written, which is the order of the index's key columns; plan_index pairs the two
  // by position.
  std::vector<std::string> items;
  // Empty means that the statement has no WHERE clause; index_text refuses a clause with nothing
  // after it.
  std::string where;
};

// Nothing when the list cannot be read or anything but a WHERE clause
// follows it. An expression taken wrongly is not read from the index's
// column, which the plan's proof sees; a condition taken wrongly is not
// accepted as implying the index's.
std::optional<IndexText> index_text(std::string_view sql) {
  const std::size_t open = sql.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  IndexText text;
  std::size_t start = open + 1;
  // Counts the parentheses opened inside the list. For "CREATE INDEX i ON t(lower(a) DESC, b)
  // WHERE c>0" the comma at depth 0 ends "lower(a)", the next closing parenthesis ends "b", and
  // the condition becomes "c>0".
  int depth = 0;
  for (std::size_t i = open + 1; i < sql.size(); ++i) {
    const char c = sql[i];
    // Quoted strings and names are skipped whole, so that a comma or parenthesis inside them
    // neither splits an item nor changes the depth.
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const std::size_t end = sql.find(close, i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      // A doubled quote inside is found again as the next opening.
      i = end;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      // Closes a parenthesis inside an item. At depth 0 the same character falls through to the
      // next branch and ends the list.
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
  // The text ended before the list's closing parenthesis.
  return std::nullopt;
}

// Runs a statement with one bound text and gives the first column of its first row. No row, or a
// value that is not text (NULL included), gives nothing. The text is copied because SQLite keeps
// it only while the statement stays on that row.
std::optional<std::string> single_text(sqlite::Connection& connection, std::string_view sql, std::string_view bound) {
  auto statement = connection.prepare(sql);
  if (!statement || !statement->bind_text(1, bound)) return std::nullopt;
  auto stepped = statement->step();
  if (!stepped || *stepped != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Text) {
    return std::nullopt;
  }
  return std::string(statement->column_text(0));
}

// A column's affinity is REAL by SQLite's rules for its declared type: no
// "INT", "CHAR", "CLOB", "TEXT" or "BLOB" in it and one of "REAL", "FLOA",
// "DOUB" (a STRICT table's REAL column included).
bool real_affinity(std::string_view declared) {
  // The exclusions are tested first because they win: "FLOATING POINT" holds "FLOA" but also the
  // "INT" of "POINT", and so has INTEGER affinity. "DOUBLE PRECISION" passes on to the second
  // test.
  for (const std::string_view word : {"INT", "CHAR", "CLOB", "TEXT", "BLOB"}) {
    if (contains_ascii_nocase(declared, word)) return false;
  }
  if (declared.empty()) return false;
  return contains_ascii_nocase(declared, "REAL") || contains_ascii_nocase(declared, "FLOA") ||
         contains_ascii_nocase(declared, "DOUB");
}

// One line of a statement's program.
struct Op {
  // What the three operands mean depends on the opcode; reads_index_field interprets the ones it
  // needs.
  std::string opcode;
  std::int64_t p1 = 0, p2 = 0, p3 = 0;
};

// EXPLAIN lists the program without running the statement. Its columns are the address, the opcode
// and then p1 to p3, so at least five must be there. A statement that does not compile gives
// nothing.
std::optional<std::vector<Op>> program_of(sqlite::Connection& connection, const std::string& sql) {
  auto explained = connection.prepare("EXPLAIN " + sql);
  if (!explained || explained->column_count() < 5) return std::nullopt;
  std::vector<Op> ops;
  for (;;) {
    auto stepped = explained->step();
    if (!stepped) return std::nullopt;
    if (*stepped == sqlite::StepResult::Done) break;
    ops.push_back({std::string(explained->column_text(1)), explained->column_int64(2), explained->column_int64(3),
                   explained->column_int64(4)});
  }
  return ops;
}

// Whether the single result of `sql` is column `field` of the index whose
// root page is `root`, read from the index itself and computed from nothing.
bool reads_index_field(sqlite::Connection& connection, const std::string& sql, std::int64_t root, std::int64_t field) {
  // Looks for three instructions that fit together. With root page 7 and field 1, OpenRead p1=2
  // p2=7 p3=0 names cursor 2, ResultRow p1=5 p2=1 names register 5, and then Column p1=2 p2=1 p3=5
  // must be present. If SQLite computed the expression from the table's row instead, no such
  // Column would match.
  auto ops = program_of(connection, sql);
  if (!ops) return false;
  std::optional<std::int64_t> cursor;
  std::optional<std::int64_t> result;
  for (const Op& op : *ops) {
    // A function call in the program means that something is computed, even if the index is read
    // as well.
    if (op.opcode == "Function" || op.opcode == "PureFunc") return false;
    // p2 is the root page and p3 the database, where 0 is "main"; the same page number in another
    // database is a different b-tree.
    if (op.opcode == "OpenRead" && op.p2 == root && op.p3 == 0) cursor = op.p1;
    if (op.opcode == "ResultRow") {
      // One ResultRow with one register is required, otherwise it would be unclear which value the
      // Column instruction has to deliver.
      if (result || op.p2 != 1) return false;
      result = op.p1;
    }
  }
  if (!cursor || !result) return false;
  return std::any_of(ops->begin(), ops->end(), [&](const Op& op) {
    return op.opcode == "Column" && op.p1 == *cursor && op.p2 == field && op.p3 == *result;
  });
}

// Its position in the vector is the column's cid, which is how plan_index looks it up.
struct TableColumn {
  std::string name;
  bool real = false;
};

// Gives nothing as soon as some property of the index is outside what the walk and the projection
// can reproduce exactly; plan_index_checks then gives up the plan of the whole table.
std::optional<PlannedIndex> plan_index(sqlite::Connection& connection, const std::string& table,
                                       const std::vector<TableColumn>& columns, std::string name, bool unique,
                                       bool partial) {
  PlannedIndex planned{std::move(name), 0, {}, unique, {}};
  {
    auto root = connection.prepare("SELECT rootpage FROM main.sqlite_schema WHERE type='index' AND name=?1");
    if (!root || !root->bind_text(1, planned.name)) return std::nullopt;
    auto stepped = root->step();
    if (!stepped || *stepped != sqlite::StepResult::Row || root->column_type(0) != sqlite::ColumnType::Integer) {
      return std::nullopt;
    }
    planned.root_page = root->column_int64(0);
    // Page 1 holds the root of the schema table, so no index can start there.
    if (planned.root_page < 2) return std::nullopt;
  }
  std::vector<std::size_t> expressions;
  {
    // The rows come in the order of the fields in an entry. A cid of -1 stands for the rowid and
    // -2 for an expression; key is 0 for a field that is stored but is not part of the key.
    auto listed = connection.prepare(
        "SELECT cid, \"desc\", coll, key FROM pragma_index_xinfo(?1, 'main') ORDER BY seqno");
    if (!listed || !listed->bind_text(1, planned.name)) return std::nullopt;
    bool rowid_seen = false;
    for (;;) {
      auto stepped = listed->step();
      if (!stepped) return std::nullopt;
      if (*stepped == sqlite::StepResult::Done) break;
      const std::int64_t cid = listed->column_int64(0);
      if (listed->column_int64(3) == 0) {
        // A table with rowids ends every entry with the rowid, and only that.
        if (cid != -1 || rowid_seen) return std::nullopt;
        rowid_seen = true;
        continue;
      }
      // The walk compares text with memcmp, which is BINARY order; under another collation it
      // would judge correct entries to be out of order. A key column after the rowid would break
      // the expected layout of an entry.
      if (rowid_seen || listed->column_type(2) != sqlite::ColumnType::Text || listed->column_text(2) != "BINARY") {
        return std::nullopt;
      }
      IndexKeyColumn key;
      key.descending = listed->column_int64(1) != 0;
      if (cid >= 0) {
        // SQLite may store a whole number in a REAL column as an integer but reads it back as a
        // real. The walk would then encode the value under the integer tag and the projection
        // under the real tag, and equal entries would give different sums.
        if (static_cast<std::size_t>(cid) >= columns.size() || columns[static_cast<std::size_t>(cid)].real) {
          return std::nullopt;
        }
        key.column = cid;
      } else if (cid == -2) {
        // The position is noted before the key is appended, so it is the key's own. It serves both
        // as the place in the written list and as the field number in the entry.
        expressions.push_back(planned.keys.size());
      } else {
        return std::nullopt;
      }
      planned.keys.push_back(std::move(key));
    }
    // Without the rowid at its end an entry could not be matched to its row.
    if (!rowid_seen || planned.keys.empty()) return std::nullopt;
  }
  // An index on plain columns needs no SQL text. SQLite keeps NULL as the text for the indexes it
  // makes for UNIQUE and PRIMARY KEY, so reading it here would refuse them.
  if (expressions.empty() && !partial) return planned;

  auto sql = single_text(connection, "SELECT sql FROM main.sqlite_schema WHERE type='index' AND name=?1", planned.name);
  if (!sql) return std::nullopt;
  auto text = index_text(*sql);
  // The text must agree with the catalog: as many items as keys, and a WHERE exactly when the
  // index is partial. With partial true and an empty where, both sides of the last comparison are
  // true and the plan is refused.
  if (!text || text->items.size() != planned.keys.size() || text->where.empty() == partial) return std::nullopt;
  // INDEXED BY makes the prepare fail when SQLite cannot use this index, so a statement that
  // compiles is known to go through it.
  const std::string from =
      " FROM main." + quote_sql_identifier(table) + " AS x INDEXED BY " + quote_sql_identifier(planned.name);
  if (partial) {
    // The condition is kept as SQL text; the projection and count_partial_index put it into their
    // own statements.
    planned.condition = text->where;
    // SQLite uses a partial index only for a condition it proves implies the
    // index's own.
    if (!connection.prepare("SELECT 1" + from + " WHERE (" + planned.condition + ")")) return std::nullopt;
  }
  const std::string where = partial ? " WHERE (" + planned.condition + ")" : std::string();
  // Runs after the condition is settled, because a partial index can be used here only with its
  // condition in the WHERE clause.
  for (const std::size_t at : expressions) {
    planned.keys[at].expression = text->items[at];
    if (!reads_index_field(connection, "SELECT (" + planned.keys[at].expression + ")" + from + where,
                           planned.root_page, static_cast<std::int64_t>(at))) {
      return std::nullopt;
    }
  }
  return planned;
}

// One value of an entry, as SQLite orders it under BINARY collation.
struct Value {
  // The type says which of the other fields holds the value. The bytes are a view into the record
  // that was decoded, so that buffer must stay unchanged while the value is in use.
  sqlite::ColumnType type = sqlite::ColumnType::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::span<const std::uint8_t> bytes;
};

// SQLite's order between storage classes: NULL, then numbers, text and blobs. Integers and reals
// share a rank, which sends them on to a comparison by value.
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
  if (real != real) return 1;  // a NaN is stored as NULL; never here
  // Both bounds are powers of two that a double holds exactly. Together they keep the cast below
  // within the range of a 64-bit integer, outside which it would be undefined.
  if (real < -9223372036854775808.0) return 1;
  if (real >= 9223372036854775808.0) return -1;
  const auto truncated = static_cast<std::int64_t>(real);
  // Comparing as integers first keeps the precision a double lacks: 9007199254740993 against
  // 9007199254740992.0 gives 1, while both are the same once converted to double.
  if (integer != truncated) return three_way(integer, truncated);
  // Here the integer equals the real's whole part, so only the fraction decides: 5 against 5.5
  // gives -1, and -5 against -5.5 gives 1.
  return three_way(static_cast<double>(integer), real);
}

// The result is exactly -1, 0 or 1, so the caller can negate it for a descending column.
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
      // The helper takes the integer first, so the operands are swapped and the sign is turned
      // back.
      return b.type == sqlite::ColumnType::Float ? three_way(a.real, b.real) : -compare_integer_real(b.integer, a.real);
    case sqlite::ColumnType::Text:
    case sqlite::ColumnType::Blob: {
      const std::size_t common = std::min(a.bytes.size(), b.bytes.size());
      // An empty value may have a null data pointer, which memcmp must not be given even for a
      // length of zero.
      const int bytes = common == 0 ? 0 : std::memcmp(a.bytes.data(), b.bytes.data(), common);
      if (bytes != 0) return bytes < 0 ? -1 : 1;
      // When one value is a prefix of the other, the shorter comes first: "ab" before "abc".
      return three_way(a.bytes.size(), b.bytes.size());
    }
  }
  return 0;
}

enum : std::uint8_t { kNullTag = 0, kIntegerTag = 1, kRealTag = 2, kTextTag = 3, kBlobTag = 4 };

// Appends `size` bytes to `out` and answers where they start.
std::uint8_t* grow(std::vector<std::uint8_t>& out, std::size_t size) {
  // The returned pointer holds only until the vector grows again.
  const std::size_t at = out.size();
  out.resize(at + size);
  return out.data() + at;
}

// Always nine bytes, the tag and then the highest byte first: the integer 258 becomes 01, six zero
// bytes, 01 and 02.
void put_tagged_be64(std::vector<std::uint8_t>& out, std::uint8_t tag, std::uint64_t value) {
  std::uint8_t* p = grow(out, 9);
  p[0] = tag;
  for (int i = 0; i < 8; ++i) p[1 + i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
}

void put_bytes(std::vector<std::uint8_t>& out, std::uint8_t tag, std::span<const std::uint8_t> bytes) {
  std::uint8_t* p = grow(out, 5 + bytes.size());
  p[0] = tag;
  // The length goes before the bytes so that neighbouring values cannot run together: "a" followed
  // by "bc" encodes differently from "ab" followed by "c".
  const auto length = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) p[1 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  if (!bytes.empty()) std::memcpy(p + 5, bytes.data(), bytes.size());
}

// Sends a decoded value through the same encode_entry functions that TableEntryProjection::visit
// uses for a row, which is what makes the two sides comparable.
void encode_value(std::vector<std::uint8_t>& out, const Value& value) {
  switch (value.type) {
    case sqlite::ColumnType::Null:
      encode_entry_null(out);
      return;
    case sqlite::ColumnType::Integer:
      encode_entry_integer(out, value.integer);
      return;
    case sqlite::ColumnType::Float:
      encode_entry_real(out, value.real);
      return;
    case sqlite::ColumnType::Text:
      encode_entry_text(out, value.bytes);
      return;
    case sqlite::ColumnType::Blob:
      encode_entry_blob(out, value.bytes);
      return;
  }
}

// --- The SQLite file format of index b-trees ---

std::uint32_t be16(const std::uint8_t* p) { return (static_cast<std::uint32_t>(p[0]) << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before the shift; a byte promoted to int and shifted by 24
  // could reach the sign bit.
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// A varint at `at` of `bytes`: its value and length; nothing when it runs
// past the end.
std::optional<std::pair<std::uint64_t, std::size_t>> varint(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    if (at + i >= bytes.size()) return std::nullopt;
    const std::uint8_t byte = bytes[at + i];
    // The ninth byte gives all its eight bits, the eight before it seven each, which makes 64 in
    // all. A shorter case: the bytes 0x81 0x00 give (1 << 7) | 0 = 128 with a length of 2.
    if (i == 8) return std::pair{(value << 8) | byte, std::size_t{9}};
    value = (value << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) return std::pair{value, i + 1};
  }
  return std::nullopt;
}

// Decodes a record into `values`: false when it is not a well-formed record
// (its header, serial types and body exactly fill it).
bool decode_record(std::span<const std::uint8_t> record, std::vector<Value>& values) {
  // The vector is reused from one record to the next. Text and blob values will point into the
  // record and are not copied.
  values.clear();
  auto header = varint(record, 0);
  // The header's size counts its own varint, so it cannot be less than that varint's length.
  if (!header || header->first < header->second || header->first > record.size()) return false;
  const std::size_t header_end = static_cast<std::size_t>(header->first);
  std::size_t at = header->second;
  // Two positions advance together: one over the serial types in the header, one over the values
  // in the body.
  std::size_t body = header_end;
  while (at < header_end) {
    // Limited to the header, so that a type cut off at its end is refused and not completed with
    // bytes of the body.
    auto type = varint(record.first(header_end), at);
    if (!type) return false;
    at += type->second;
    const std::uint64_t serial = type->first;
    Value value;
    std::size_t size = 0;
    switch (serial) {
      case 0:
        break;
      case 1:
      case 2:
      case 3:
      case 4:
        // Serial types 1 to 4 are integers of as many bytes; 5 and 6 take six and eight bytes.
        size = static_cast<std::size_t>(serial);
        break;
      case 5:
        size = 6;
        break;
      case 6:
      case 7:
        size = 8;
        break;
      case 8:
      case 9:
        // Types 8 and 9 are the constants 0 and 1 and take no bytes of the body.
        value.type = sqlite::ColumnType::Integer;
        value.integer = serial == 9 ? 1 : 0;
        break;
      case 10:
      case 11:
        // SQLite reserves these two types, and they do not occur in a well-formed file.
        return false;
      default:
        if (serial > 0xffffffffULL) return false;
        // Even types from 12 are blobs and odd ones from 13 are text: 17 is text of (17 - 12) / 2
        // = 2 bytes, 18 a blob of 3.
        size = static_cast<std::size_t>((serial - 12) / 2);
        value.type = serial % 2 == 0 ? sqlite::ColumnType::Blob : sqlite::ColumnType::Text;
        break;
    }
    // The body position never passes the end of the record, so the subtraction cannot wrap.
    if (size > record.size() - body) return false;
    const std::uint8_t* p = record.data() + body;
    if (serial >= 1 && serial <= 6) {
      // Big-endian two's complement of `size` bytes.
      std::uint64_t bits = (p[0] & 0x80) != 0 ? ~std::uint64_t{0} : 0;
      // Starting from all ones extends the sign of a negative number: the single byte 0xFE ends as
      // -2. A first byte below 0x80 starts from zero.
      for (std::size_t i = 0; i < size; ++i) bits = (bits << 8) | p[i];
      value.type = sqlite::ColumnType::Integer;
      value.integer = static_cast<std::int64_t>(bits);
    } else if (serial == 7) {
      std::uint64_t bits = 0;
      for (std::size_t i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
      value.type = sqlite::ColumnType::Float;
      value.real = std::bit_cast<double>(bits);
      // SQLite reads a stored NaN as NULL.
      if (value.real != value.real) value.type = sqlite::ColumnType::Null;
    } else if (serial >= 12) {
      value.bytes = record.subspan(body, size);
    }
    body += size;
    values.push_back(value);
  }
  // Bytes left over after the last value make the record malformed as well.
  return at == header_end && body == record.size();
}

// Reads pages of "main" as the pager gives them, through "sqlite_dbpage".
class PageReader {
 public:
  // Preparing fails when SQLite was built without the sqlite_dbpage table, and the callers then
  // have no reader. The one statement serves all later reads.
  static std::optional<PageReader> open(sqlite::Connection& connection) {
    auto statement = connection.prepare("SELECT data FROM sqlite_dbpage('main') WHERE pgno=?1");
    if (!statement) return std::nullopt;
    return PageReader(std::move(*statement));
  }

  // Page `number` into `out` (`size` bytes); an error for a failed step, a
  // false for a page that is not there or not of that size.
  std::expected<bool, R5Error> read(std::int64_t number, std::int64_t size, std::vector<std::uint8_t>& out) {
    // SQLite does not accept a new binding while the statement is still on a row, so the reset
    // comes first.
    if (!statement_.reset() || !statement_.bind_int64(1, number)) return std::unexpected(R5Error::R5WriteFailed);
    auto stepped = statement_.step();
    if (!stepped) return std::unexpected(R5Error::R5WriteFailed);
    if (*stepped != sqlite::StepResult::Row || statement_.column_type(0) != sqlite::ColumnType::Blob) return false;
    const std::span<const std::uint8_t> data = statement_.column_blob(0);
    if (static_cast<std::int64_t>(data.size()) != size) return false;
    // Copied because SQLite's blob is gone with the next reset, while the walk still needs parent
    // pages after reading their children.
    out.assign(data.begin(), data.end());
    return true;
  }

 private:
  explicit PageReader(sqlite::Statement statement) : statement_(std::move(statement)) {}
  sqlite::Statement statement_;
};

// The first byte of a page tells its kind; those of table b-trees have other values and are
// refused by push.
constexpr std::uint8_t kInteriorIndexPage = 0x02;
constexpr std::uint8_t kLeafIndexPage = 0x0a;
// Deeper than any b-tree of a file SQLite can address.
constexpr std::size_t kMaxDepth = 40;

// The walk of one index's b-tree in key order, each entry handed to the
// entry check as it is read.
class IndexWalk {
 public:
  // Keeps references to its arguments, which must outlive the walk. With 4096 usable bytes the two
  // limits below come to 4084 * 64 / 255 - 23 = 1002 and 4084 * 32 / 255 - 23 = 489; the divisions
  // must stay whole-number ones, as the file format defines them.
  IndexWalk(PageReader& reader, const PlannedIndex& index, const PageGeometry& geometry, const EntryHasher& hasher)
      : reader_(reader), index_(index), geometry_(geometry), hasher_(hasher) {
    const std::int64_t usable = geometry.usable_size;
    max_local_ = (usable - 12) * 64 / 255 - 23;
    min_local_ = (usable - 12) * 32 / 255 - 23;
  }

  // Goes through the tree with its own stack. On an interior page each cell's left subtree comes
  // first, then the cell itself, and after the last cell the rightmost subtree. cell_entry relies
  // on this order when it compares neighbours.
  std::expected<EntrySum, R5Error> run() {
    std::vector<Frame> stack;
    stack.reserve(8);
    if (auto pushed = push(stack, index_.root_page); !pushed || !*pushed) return fail(pushed);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next < frame.cells) {
        if (frame.interior && !frame.child_done) {
          // Set before push, because push may move the frames to new memory and leave this
          // reference dangling. For the same reason the loop starts again afterwards and fetches
          // the top frame anew.
          frame.child_done = true;
          const std::uint32_t offset = frame.cell_offsets[frame.next];
          // An interior cell starts with the four-byte number of its left child.
          const std::int64_t child = be32(frame.page.data() + offset);
          if (auto pushed = push(stack, child); !pushed || !*pushed) return fail(pushed);
          continue;
        }
        // Reached on a leaf, or on an interior page once the cell's left subtree is done. Cells of
        // interior pages are entries of their own and count too.
        if (auto entry = cell_entry(frame); !entry || !*entry) return fail(entry);
        ++frame.next;
        frame.child_done = false;
        continue;
      }
      if (frame.interior && !frame.right_done) {
        frame.right_done = true;
        // The rightmost child is kept in the page header and not in a cell; it holds the keys
        // after the last cell.
        const std::int64_t right = be32(frame.page.data() + 8);
        if (auto pushed = push(stack, right); !pushed || !*pushed) return fail(pushed);
        continue;
      }
      stack.pop_back();
    }
    return sum_;
  }

 private:
  // The state of one page on the path from the root. It owns a copy of the page and remembers the
  // current cell, and whether that cell's left subtree and the rightmost subtree have been
  // entered.
  struct Frame {
    std::vector<std::uint8_t> page;
    std::vector<std::uint32_t> cell_offsets;
    std::uint32_t cells = 0;
    std::uint32_t next = 0;
    bool interior = false;
    bool child_done = false;
    bool right_done = false;
  };

  static std::expected<EntrySum, R5Error> fail(const std::expected<bool, R5Error>& why) {
    // The test asks whether there is a result, not whether it is true. A result of false means
    // that the index is malformed and becomes RecoveryVerifyFailed; an error passes through
    // unchanged. Callers come here only with one of these two.
    return std::unexpected(why ? R5Error::RecoveryVerifyFailed : why.error());
  }

  // Reads page `number` onto the stack: false when it is not an index
  // b-tree page with a sound cell pointer array.
  std::expected<bool, R5Error> push(std::vector<Frame>& stack, std::int64_t number) {
    // The depth limit also ends a walk whose child pointers lead back to an ancestor. Page 1 is
    // excluded, so the b-tree header can be taken to start at byte 0.
    if (number < 2 || number > geometry_.page_count || stack.size() >= kMaxDepth) return false;
    stack.emplace_back();
    Frame& frame = stack.back();
    auto read = reader_.read(number, geometry_.page_size, frame.page);
    // A failure leaves the new frame on the stack, which is harmless only because run gives up at
    // once.
    if (!read || !*read) return read;
    const std::uint8_t* page = frame.page.data();
    if (page[0] != kInteriorIndexPage && page[0] != kLeafIndexPage) return false;
    frame.interior = page[0] == kInteriorIndexPage;
    frame.cells = be16(page + 3);
    // The header of an interior page is four bytes longer, for its rightmost child.
    const std::uint32_t pointers = frame.interior ? 12 : 8;
    const auto usable = static_cast<std::uint32_t>(geometry_.usable_size);
    if (pointers + 2 * frame.cells > usable) return false;
    frame.cell_offsets.resize(frame.cells);
    for (std::uint32_t i = 0; i < frame.cells; ++i) {
      // The pointers are in key order, while the cells themselves may lie anywhere in the page.
      const std::uint32_t offset = be16(page + pointers + 2 * i);
      // Every cell starts after the pointer array and holds at least its
      // child pointer (interior) and a one-byte payload size.
      if (offset < pointers + 2 * frame.cells || offset + (frame.interior ? 5 : 1) > usable) return false;
      frame.cell_offsets[i] = offset;
    }
    return true;
  }

  // The payload of the frame's current cell into payload_, overflow pages
  // followed.
  std::expected<bool, R5Error> read_payload(const Frame& frame) {
    const auto usable = static_cast<std::size_t>(geometry_.usable_size);
    // Ends at the usable size, so that a varint cannot run on into the bytes reserved at the
    // page's end.
    const std::span<const std::uint8_t> page(frame.page.data(), usable);
    std::size_t at = frame.cell_offsets[frame.next] + (frame.interior ? 4 : 0);
    auto size = varint(page, at);
    if (!size) return false;
    at += size->second;
    const std::uint64_t total = size->first;
    // No payload can hold more than the file's pages do. This bounds the buffer and makes the
    // signed conversion below exact.
    if (total > static_cast<std::uint64_t>(geometry_.page_count) * usable) return false;
    const auto payload_size = static_cast<std::int64_t>(total);
    std::int64_t local = payload_size;
    if (payload_size > max_local_) {
      // A payload over the limit is split so that the last overflow page is filled if possible.
      // With 4096 usable bytes, 5000 gives 489 + 4511 % 4092 = 908 local bytes and one full
      // overflow page; 2000 gives 2000, which is over 1002, so 489 stay local.
      local = min_local_ + (payload_size - min_local_) % static_cast<std::int64_t>(usable - 4);
      if (local > max_local_) local = min_local_;
    }
    const auto local_size = static_cast<std::size_t>(local);
    const bool spills = local < payload_size;
    // A payload that spills is followed in the cell by the four-byte number of its first overflow
    // page.
    if (at + local_size + (spills ? 4 : 0) > usable) return false;
    payload_.assign(page.begin() + static_cast<std::ptrdiff_t>(at),
                    page.begin() + static_cast<std::ptrdiff_t>(at + local_size));
    if (!spills) return true;
    std::int64_t next = be32(page.data() + at + local_size);
    std::size_t left = static_cast<std::size_t>(payload_size) - local_size;
    std::int64_t pages = 0;
    while (left > 0) {
      // A chain that ends too early shows up here as page 0, and none can have more pages than the
      // file.
      if (next < 2 || next > geometry_.page_count || ++pages > geometry_.page_count) return false;
      auto read = reader_.read(next, geometry_.page_size, overflow_);
      if (!read || !*read) return read;
      const std::size_t taken = std::min(left, usable - 4);
      // The first four bytes of an overflow page name the next one; the payload follows them.
      payload_.insert(payload_.end(), overflow_.begin() + 4, overflow_.begin() + 4 + static_cast<std::ptrdiff_t>(taken));
      left -= taken;
      next = be32(overflow_.data());
    }
    // The chain must end together with the payload; a further page would belong to no entry.
    return next == 0;
  }

  // The frame's current cell as an entry: decoded, checked against the
  // previous one and added to the sum.
  std::expected<bool, R5Error> cell_entry(const Frame& frame) {
    if (auto payload = read_payload(frame); !payload || !*payload) return payload;
    const std::size_t keys = index_.keys.size();
    // An entry is its key values and then the rowid, as plan_index required of the catalog.
    if (!decode_record(payload_, values_) || values_.size() != keys + 1 ||
        values_[keys].type != sqlite::ColumnType::Integer) {
      return false;
    }
    // The previous entry belongs to the walk and not to a page, so the order is checked across
    // page boundaries too. The very first entry has nothing to be compared with.
    if (have_previous_) {
      // The first value that differs decides, the key's first, then the rowid.
      int order = 0;
      for (std::size_t i = 0; i < keys && order == 0; ++i) {
        order = compare(previous_values_[i], values_[i]);
        // In a descending column 5 followed by 3 compares as 1, which turns into -1 and is in
        // order.
        if (index_.keys[i].descending) order = -order;
      }
      const bool same_key = order == 0;
      if (same_key) order = three_way(previous_values_[keys].integer, values_[keys].integer);
      // The rowid breaks ties in ascending order, whatever the direction of the keys. Zero means
      // the same entry twice and is refused like a wrong order.
      if (order >= 0) return false;
      // A unique index may repeat a key only when a NULL is in it, because SQL treats NULLs as
      // distinct there.
      if (index_.unique && same_key &&
          std::none_of(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(keys),
                       [](const Value& v) { return v.type == sqlite::ColumnType::Null; })) {
        return false;
      }
    }
    entry_.clear();
    // Encoded from the decoded values, the rowid last, in the form that
    // TableEntryProjection::visit builds from a row.
    for (const Value& value : values_) encode_value(entry_, value);
    hasher_.add(entry_, sum_);
    // The previous entry's bytes are kept for the next comparison.
    std::swap(previous_payload_, payload_);
    // The swap exchanged the buffers without moving their bytes, so these spans now point into
    // previous_payload_. The next read_payload overwrites only the other buffer.
    previous_values_ = values_;
    have_previous_ = true;
    return true;
  }

  PageReader& reader_;
  const PlannedIndex& index_;
  const PageGeometry& geometry_;
  const EntryHasher& hasher_;
  // The largest payload that stays wholly in its page, and below it the least that stays when the
  // rest spills.
  std::int64_t max_local_ = 0;
  std::int64_t min_local_ = 0;
  // Backs the spans in values_ while an entry is decoded and compared.
  std::vector<std::uint8_t> payload_;
  std::vector<std::uint8_t> previous_payload_;
  std::vector<std::uint8_t> overflow_;
  std::vector<Value> values_;
  std::vector<Value> previous_values_;
  bool have_previous_ = false;
  std::vector<std::uint8_t> entry_;
  EntrySum sum_;
};

}  // namespace

void encode_entry_integer(std::vector<std::uint8_t>& out, std::int64_t value) {
  put_tagged_be64(out, kIntegerTag, static_cast<std::uint64_t>(value));
}

// Takes the real's exact bits, with no rounding: 1.5 becomes 02, 3F, F8 and six zero bytes.
void encode_entry_real(std::vector<std::uint8_t>& out, double value) {
  put_tagged_be64(out, kRealTag, std::bit_cast<std::uint64_t>(value));
}

void encode_entry_text(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  put_bytes(out, kTextTag, bytes);
}

void encode_entry_blob(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  put_bytes(out, kBlobTag, bytes);
}

// The tag alone is enough, since NULL has no content.
void encode_entry_null(std::vector<std::uint8_t>& out) { out.push_back(kNullTag); }

// Adding the hashes makes the sum independent of order, so the index can deliver its entries in
// key order and the table in the order of its rows. Unlike with XOR, two equal entries do not
// cancel each other.
void EntryHasher::add(std::span<const std::uint8_t> entry, EntrySum& to) const noexcept {
  const std::array<std::uint64_t, 2> words = hash_.hash_words(entry);
  to.count += 1;
  to.sum += (static_cast<EntrySum::Wide>(words[1]) << 64) | words[0];
}

// All or nothing: a plan covers each index that the catalog lists for the table, or there is none.
std::optional<IndexCheckPlan> plan_index_checks(sqlite::Connection& connection, std::string_view table) {
  {
    auto kind = connection.prepare("SELECT type, wr FROM pragma_table_list WHERE schema='main' AND name=?1");
    if (!kind || !kind->bind_text(1, table)) return std::nullopt;
    auto stepped = kind->step();
    // Refuses views, virtual tables and, by the wr flag, WITHOUT ROWID tables, whose index entries
    // do not end with a rowid.
    if (!stepped || *stepped != sqlite::StepResult::Row || kind->column_text(0) != "table" ||
        kind->column_int64(1) != 0) {
      return std::nullopt;
    }
  }
  std::vector<TableColumn> columns;
  {
    // "rowid" in the statements must be the rowid.
    auto listed = connection.prepare("SELECT name, type FROM pragma_table_xinfo(?1, 'main') ORDER BY cid");
    if (!listed || !listed->bind_text(1, table)) return std::nullopt;
    for (;;) {
      auto stepped = listed->step();
      if (!stepped) return std::nullopt;
      if (*stepped == sqlite::StepResult::Done) break;
      const std::string_view name = listed->column_text(0);
      if (equals_ascii_nocase(name, "rowid") || equals_ascii_nocase(name, "_rowid_") ||
          equals_ascii_nocase(name, "oid")) {
        return std::nullopt;
      }
      columns.push_back({std::string(name), real_affinity(listed->column_text(1))});
    }
  }
  struct Listed {
    std::string name;
    bool unique = false;
    bool partial = false;
  };
  std::vector<Listed> listed;
  {
    // Sorting by name fixes the order of plan.indexes, and the projection keeps its sums by
    // position in that order.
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
  // A table without indexes gives the same answer as one that cannot be planned.
  if (listed.empty()) return std::nullopt;

  IndexCheckPlan plan;
  plan.table = std::string(table);
  for (Listed& each : listed) {
    auto index = plan_index(connection, plan.table, columns, std::move(each.name), each.unique, each.partial);
    if (!index) return std::nullopt;
    plan.indexes.push_back(std::move(*index));
  }
  return plan;
}

// Takes the page count and size from the connection and the usable size from the header on page 1.
// The walk's bounds rest on these numbers, so they are checked before being handed out.
std::optional<PageGeometry> read_page_geometry(sqlite::Connection& connection) {
  auto count = connection.prepare("PRAGMA main.page_count");
  auto size = connection.prepare("PRAGMA main.page_size");
  if (!count || !size) return std::nullopt;
  auto counted = count->step();
  auto sized = size->step();
  if (!counted || !sized || *counted != sqlite::StepResult::Row || *sized != sqlite::StepResult::Row) {
    return std::nullopt;
  }
  PageGeometry geometry{count->column_int64(0), size->column_int64(0), 0};
  // SQLite's page sizes run from 512 to 65536 bytes; a database without pages has no header to
  // read.
  if (geometry.page_count < 1 || geometry.page_size < 512 || geometry.page_size > 65536) return std::nullopt;
  auto reader = PageReader::open(connection);
  if (!reader) return std::nullopt;
  std::vector<std::uint8_t> first;
  auto read = reader->read(1, geometry.page_size, first);
  if (!read || !*read) return std::nullopt;
  // The header's page size (1 stands for 65536) and the bytes each page
  // keeps for the cipher at its end.
  const std::uint32_t stated = be16(first.data() + 16);
  if ((stated == 1 ? 65536 : static_cast<std::int64_t>(stated)) != geometry.page_size) return std::nullopt;
  // Byte 20 of the header is the reserved size: 4096 with 16 reserved bytes leaves 4080.
  geometry.usable_size = geometry.page_size - first[20];
  // The least usable size the file format allows. At 480 the walk's lower limit is still 468 * 32
  // / 255 - 23 = 35, so it stays positive.
  if (geometry.usable_size < 480) return std::nullopt;
  return geometry;
}

// Follows the list of free pages from the header and reads each page on it, then answers how many
// there are. The contents of the listed pages are not examined; it matters that they can be read.
std::expected<std::int64_t, R5Error> read_free_pages(sqlite::Connection& connection, const PageGeometry& geometry) {
  auto reader = PageReader::open(connection);
  if (!reader) return std::unexpected(R5Error::R5WriteFailed);
  std::vector<std::uint8_t> page;
  const auto read = [&](std::int64_t number) -> std::expected<void, R5Error> {
    // A number outside the file means that the list is wrong, which is a different error from a
    // page that could not be read.
    if (number < 1 || number > geometry.page_count) return std::unexpected(R5Error::RecoveryVerifyFailed);
    auto got = reader->read(number, geometry.page_size, page);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(R5Error::R5WriteFailed);
    return {};
  };
  if (auto first = read(1); !first) return std::unexpected(first.error());
  // The header holds the first trunk page at byte 32 and the total of free pages at byte 36. The
  // total includes the trunk pages themselves.
  std::int64_t trunk = be32(page.data() + 32);
  const std::int64_t stated = be32(page.data() + 36);
  // Each trunk page holds the next trunk's number, its count and the free
  // pages it lists.
  const std::int64_t most_listed = geometry.usable_size / 4 - 2;
  std::int64_t left = stated;
  std::vector<std::int64_t> listed;
  while (trunk != 0) {
    // More trunks than the stated total allows. Each trunk lowers the number left, so a chain that
    // loops also ends here.
    if (left == 0) return std::unexpected(R5Error::RecoveryVerifyFailed);
    if (auto got = read(trunk); !got) return std::unexpected(got.error());
    --left;
    const std::int64_t count = be32(page.data() + 4);
    // Checked before the numbers are read, which keeps the reads within the page and the remainder
    // from going below zero.
    if (count > most_listed || count > left) return std::unexpected(R5Error::RecoveryVerifyFailed);
    listed.clear();
    // The numbers and the next trunk are copied out first, because reading a free page overwrites
    // the same buffer.
    for (std::int64_t i = 0; i < count; ++i) listed.push_back(be32(page.data() + 8 + 4 * i));
    trunk = be32(page.data());
    for (const std::int64_t free_page : listed) {
      if (auto got = read(free_page); !got) return std::unexpected(got.error());
    }
    left -= count;
  }
  // The header promised more pages than the list holds.
  if (left != 0) return std::unexpected(R5Error::RecoveryVerifyFailed);
  return stated;
}

// Gives the count and sum of the index's entries in the same form as the projection builds from
// the rows. Each call opens its own reader, and the walk ends before the reader goes away.
std::expected<EntrySum, R5Error> scan_index_entries(sqlite::Connection& connection, const PlannedIndex& index,
                                                    const PageGeometry& geometry, const EntryHasher& hasher) {
  auto reader = PageReader::open(connection);
  if (!reader) return std::unexpected(R5Error::R5WriteFailed);
  return IndexWalk(*reader, index, geometry, hasher).run();
}

TableEntryProjection::TableEntryProjection(const IndexCheckPlan& plan, std::size_t table_columns,
                                           const EntryHasher& hasher)
    : hasher_(hasher), sums_(plan.indexes.size()) {
  // The row's columns: the rowid, the table's columns, then these. Each
  // column a key takes is read and encoded once per row, however many
  // indexes take it.
  int next = static_cast<int>(table_columns) + 1;
  const auto slot_of = [this](int column) {
    const auto found = std::find(columns_.begin(), columns_.end(), column);
    if (found != columns_.end()) return static_cast<std::size_t>(found - columns_.begin());
    columns_.push_back(column);
    return columns_.size() - 1;
  };
  for (const PlannedIndex& index : plan.indexes) {
    Source source;
    for (const IndexKeyColumn& key : index.keys) {
      if (key.column >= 0) {
        // One is added to the cid because the rowid takes column 0 of the row.
        source.slots.push_back(slot_of(static_cast<int>(key.column) + 1));
      } else {
        extra_.push_back("(" + key.expression + ")");
        // The number taken here must match the expression's place in extra_, so the two always
        // advance together.
        source.slots.push_back(slot_of(next++));
      }
    }
    if (!index.condition.empty()) {
      // SQLite's own truth of the condition: a row is in the index when it
      // is true, not when it is false or NULL.
      extra_.push_back("CASE WHEN (" + index.condition + ") THEN 1 ELSE 0 END");
      // Kept apart from the slots, because the condition decides whether there is an entry but is
      // not part of it. visit takes a negative number for no condition.
      source.condition = next++;
    }
    sources_.push_back(std::move(source));
  }
  // Sized after the last slot is given out; visit writes one end for each slot.
  encoded_ends_.resize(columns_.size());
}

// Starts with a comma when there is anything to add, so it can follow the table's columns in a
// SELECT list. The caller must keep this order, since the constructor numbered the columns by it.
std::string TableEntryProjection::extra_columns() const {
  std::string columns;
  for (const std::string& column : extra_) columns += "," + column;
  return columns;
}

// Adds one row to the sum of each index that should hold it. The row must have the layout the
// constructor assumed; a first column that is not an integer gives false, and nothing is added.
bool TableEntryProjection::visit(const sqlite::Statement& row) {
  if (row.column_type(0) != sqlite::ColumnType::Integer) return false;
  const std::int64_t rowid = row.column_int64(0);
  encoded_.clear();
  for (std::size_t slot = 0; slot < columns_.size(); ++slot) {
    const int column = columns_[slot];
    switch (row.column_type(column)) {
      case sqlite::ColumnType::Null:
        encode_entry_null(encoded_);
        break;
      case sqlite::ColumnType::Integer:
        encode_entry_integer(encoded_, row.column_int64(column));
        break;
      case sqlite::ColumnType::Float:
        encode_entry_real(encoded_, row.column_double(column));
        break;
      case sqlite::ColumnType::Text: {
        const std::string_view text = row.column_text(column);
        encode_entry_text(encoded_, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        break;
      }
      case sqlite::ColumnType::Blob:
        encode_entry_blob(encoded_, row.column_blob(column));
        break;
    }
    // A slot's bytes run from the previous slot's end to its own: an integer and then a NULL give
    // the ends 9 and 10.
    encoded_ends_[slot] = encoded_.size();
  }
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const Source& source = sources_[i];
    // The row does not meet the index's condition, so the index must have no entry for it.
    if (source.condition >= 0 && row.column_int64(source.condition) == 0) continue;
    entry_.clear();
    for (const std::size_t slot : source.slots) {
      const std::size_t begin = slot == 0 ? 0 : encoded_ends_[slot - 1];
      entry_.insert(entry_.end(), encoded_.begin() + static_cast<std::ptrdiff_t>(begin),
                    encoded_.begin() + static_cast<std::ptrdiff_t>(encoded_ends_[slot]));
    }
    // The rowid goes last, where the walk finds it in an entry.
    encode_entry_integer(entry_, rowid);
    hasher_.add(entry_, sums_[i]);
  }
  return true;
}

// Counts the entries and the matching rows without comparing them, which is left to the caller. An
// index without a condition gives nothing.
std::optional<PartialIndexCounts> count_partial_index(sqlite::Connection& connection, std::string_view table,
                                                      const PlannedIndex& index) {
  if (index.condition.empty()) return std::nullopt;
  PartialIndexCounts counts;
  {
    // Every cell of an index b-tree, interior or leaf, is an entry.
    auto cells = connection.prepare("SELECT coalesce(sum(ncell), 0) FROM dbstat('main') WHERE name=?1");
    if (!cells || !cells->bind_text(1, index.name)) return std::nullopt;
    auto stepped = cells->step();
    if (!stepped || *stepped != sqlite::StepResult::Row) return std::nullopt;
    counts.entries = cells->column_int64(0);
  }
  // NOT INDEXED keeps SQLite from answering out of an index, including the one being counted. Rows
  // whose condition is NULL are left out, as they are in the index.
  auto rows = connection.prepare("SELECT count(*) FROM main." + quote_sql_identifier(table) + " NOT INDEXED WHERE (" +
                                 index.condition + ")");
  if (!rows) return std::nullopt;
  auto stepped = rows->step();
  if (!stepped || *stepped != sqlite::StepResult::Row) return std::nullopt;
  counts.rows = rows->column_int64(0);
  return counts;
}

}  // namespace tovren::r5
