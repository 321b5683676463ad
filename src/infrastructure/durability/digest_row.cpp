// Row and value encodings of the workspace digest.
#include "infrastructure/durability/digest_row.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/framing.h"

namespace tovren::durability {
namespace {

void put(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Fills from the last byte backwards, so the lowest byte lands at the end: 0x0102 becomes six zero
// bytes, then 01 02. The caller must have eight bytes of room at `at`.
void write_be64(std::uint8_t* at, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    at[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  const std::size_t at = out.size();
  out.resize(at + 8);
  write_be64(out.data() + at, value);
}

// A value's tag byte and its big-endian u64 length, then `payload` bytes of
// room for the caller; answers where the room starts.
std::uint8_t* put_value_head(std::vector<std::uint8_t>& out, std::uint8_t tag, std::uint64_t length,
                             std::size_t payload) {
  // Head and payload are sized in one resize, so the returned pointer stays good while the caller
  // fills the room. The next growth of `out` may move the buffer and invalidate it.
  const std::size_t at = out.size();
  out.resize(at + 9 + payload);
  std::uint8_t* p = out.data() + at;
  p[0] = tag;
  write_be64(p + 1, length);
  return p + 9;
}

}  // namespace

void encode_digest_value(std::vector<std::uint8_t>& out, const sqlite::Statement& row, int column) {
  // The stored type picks both the tag and the matching accessor, so the integer 1 and the text
  // "1" give different bytes.
  switch (row.column_type(column)) {
    case sqlite::ColumnType::Null:
      put_value_head(out, 0x00, 0, 0);
      return;
    case sqlite::ColumnType::Integer:
      // The cast keeps the two's complement bits, so -1 is written as eight FF bytes.
      write_be64(put_value_head(out, 0x01, 8, 8), static_cast<std::uint64_t>(row.column_int64(column)));
      return;
    case sqlite::ColumnType::Float:
      // Takes the bits rather than the numeric value, so 0.0 and -0.0 encode differently although
      // they compare equal.
      write_be64(put_value_head(out, 0x02, 8, 8), std::bit_cast<std::uint64_t>(row.column_double(column)));
      return;
    case sqlite::ColumnType::Text: {
      const std::string_view text = row.column_text(column);
      std::uint8_t* at = put_value_head(out, 0x03, text.size(), text.size());
      // An empty view may carry a null pointer, which memcpy must not be given even for zero
      // bytes. The head with length 0 is already written by then.
      if (!text.empty()) std::memcpy(at, text.data(), text.size());
      return;
    }
    case sqlite::ColumnType::Blob: {
      const std::span<const std::uint8_t> blob = row.column_blob(column);
      std::uint8_t* at = put_value_head(out, 0x04, blob.size(), blob.size());
      if (!blob.empty()) std::memcpy(at, blob.data(), blob.size());
      return;
    }
  }
}

std::expected<std::vector<std::uint8_t>, R5Error> encode_row_for_digest(std::string_view table,
                                                                        const sqlite::Statement& row,
                                                                        int rowid_column,
                                                                        std::uint64_t column_count) {
  std::vector<std::uint8_t> out;
  if (auto encoded = encode_row_for_digest_into(out, table, row, rowid_column, column_count); !encoded) {
    return std::unexpected(encoded.error());
  }
  return out;
}

std::expected<void, R5Error> encode_row_for_digest_into(std::vector<std::uint8_t>& out, std::string_view table,
                                                        const sqlite::Statement& row, int rowid_column,
                                                        std::uint64_t column_count) {
  // Emptied before the checks, so a refused row leaves `out` empty instead of holding the previous
  // row's item.
  out.clear();
  const auto available = static_cast<std::uint64_t>(std::max(row.column_count(), 0));
  // The tests run left to right: the subtraction is reached only when rowid_column is below
  // `available`, so it cannot wrap, and no sum with a huge column_count is formed. With 5 result
  // columns and the rowid in column 2, at most 5 - 2 - 1 = 2 value columns are accepted.
  if (rowid_column < 0 || static_cast<std::uint64_t>(rowid_column) >= available ||
      column_count > available - static_cast<std::uint64_t>(rowid_column) - 1) {
    return std::unexpected(R5Error::DigestReadFailed);
  }
  // SQLite would convert another type on an integer read, NULL to 0 for instance, and the item
  // would then carry a rowid the row does not have.
  if (row.column_type(rowid_column) != sqlite::ColumnType::Integer) {
    return std::unexpected(R5Error::DigestReadFailed);
  }
  // 17 is the full size of an integer or real value: tag, length and eight bytes. Two integers in
  // table "ab" need 1 + 8 + 2 + 8 + 8 + 34 = 61 bytes; longer texts and blobs make the vector grow
  // further.
  out.reserve(1 + 8 + table.size() + 8 + 8 + 17 * column_count);
  out.push_back(kRowItemTag);
  // The length ahead of the name fixes where the name ends, so its bytes cannot be taken for part
  // of the rowid.
  put_u64(out, table.size());
  put(out, {reinterpret_cast<const std::uint8_t*>(table.data()), table.size()});
  put_u64(out, static_cast<std::uint64_t>(row.column_int64(rowid_column)));
  put_u64(out, column_count);
  for (std::uint64_t i = 0; i < column_count; ++i) {
    // The narrowing is harmless because column_count was checked against the statement's own int
    // column count.
    encode_digest_value(out, row, rowid_column + 1 + static_cast<int>(i));
  }
  return {};
}

}  // namespace tovren::durability
