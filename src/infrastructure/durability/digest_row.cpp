// Row and value encodings of the workspace digest.
#include "infrastructure/durability/digest_row.h"

#include <algorithm>
#include <bit>

#include "base/framing.h"

namespace tovren::durability {
namespace {

void put(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) { put(out, be_u64(value)); }

}  // namespace

void encode_digest_value(std::vector<std::uint8_t>& out, const sqlite::Statement& row, int column) {
  switch (row.column_type(column)) {
    case sqlite::ColumnType::Null:
      out.push_back(0x00);
      put_u64(out, 0);
      return;
    case sqlite::ColumnType::Integer:
      out.push_back(0x01);
      put_u64(out, 8);
      put_u64(out, static_cast<std::uint64_t>(row.column_int64(column)));
      return;
    case sqlite::ColumnType::Float:
      out.push_back(0x02);
      put_u64(out, 8);
      put_u64(out, std::bit_cast<std::uint64_t>(row.column_double(column)));
      return;
    case sqlite::ColumnType::Text: {
      const std::string_view text = row.column_text(column);
      out.push_back(0x03);
      put_u64(out, text.size());
      put(out, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      return;
    }
    case sqlite::ColumnType::Blob: {
      const std::span<const std::uint8_t> blob = row.column_blob(column);
      out.push_back(0x04);
      put_u64(out, blob.size());
      put(out, blob);
      return;
    }
  }
}

std::expected<std::vector<std::uint8_t>, R5Error> encode_row_for_digest(std::string_view table,
                                                                        const sqlite::Statement& row,
                                                                        int rowid_column,
                                                                        std::uint64_t column_count) {
  const auto available = static_cast<std::uint64_t>(std::max(row.column_count(), 0));
  if (rowid_column < 0 || static_cast<std::uint64_t>(rowid_column) >= available ||
      column_count > available - static_cast<std::uint64_t>(rowid_column) - 1) {
    return std::unexpected(R5Error::DigestReadFailed);
  }
  if (row.column_type(rowid_column) != sqlite::ColumnType::Integer) {
    return std::unexpected(R5Error::DigestReadFailed);
  }
  std::vector<std::uint8_t> out;
  out.reserve(1 + 8 + table.size() + 8 + 8 + 17 * column_count);
  out.push_back(kRowItemTag);
  put_u64(out, table.size());
  put(out, {reinterpret_cast<const std::uint8_t*>(table.data()), table.size()});
  put_u64(out, static_cast<std::uint64_t>(row.column_int64(rowid_column)));
  put_u64(out, column_count);
  for (std::uint64_t i = 0; i < column_count; ++i) {
    encode_digest_value(out, row, rowid_column + 1 + static_cast<int>(i));
  }
  return out;
}

}  // namespace tovren::durability
