// The canonical byte string of one table row that the keyed workspace digest
// is taken over. Whole-table digests and the per-write change-log fold both
// encode through encode_row_for_digest, so a row gives the same bytes
// whichever path reads it.
//
// Row item (big-endian): 0x01, u64 name length, the table's own name (for a
// change-log row the mirrored table's name), the rowid as i64, u64 column
// count, then each value column as a digest value. Digest value: NULL 00 and
// eight zero bytes; INTEGER 01, u64 8, i64; REAL 02, u64 8, the IEEE-754 bits;
// TEXT 03, u64 length, UTF-8 bytes; BLOB 04, u64 length, bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "base/sqlite_statement.h"
#include "infrastructure/durability/r5_error.h"

namespace tovren::durability {

inline constexpr std::uint8_t kRowItemTag = 0x01;

// Appends the digest value of result column `column` of the current row.
void encode_digest_value(std::vector<std::uint8_t>& out, const sqlite::Statement& row, int column);

// The row item of the current row of `row`: the rowid from result column
// `rowid_column`, the values from the `column_count` columns after it.
// DIGEST_READ_FAILED when the rowid column does not hold an integer or the
// statement has fewer result columns than rowid_column + 1 + column_count;
// nothing partial is returned.
std::expected<std::vector<std::uint8_t>, R5Error> encode_row_for_digest(std::string_view table,
                                                                        const sqlite::Statement& row,
                                                                        int rowid_column,
                                                                        std::uint64_t column_count);

// The same item written into `out` (emptied first, its capacity kept), for
// readers that encode many rows in turn.
std::expected<void, R5Error> encode_row_for_digest_into(std::vector<std::uint8_t>& out, std::string_view table,
                                                        const sqlite::Statement& row, int rowid_column,
                                                        std::uint64_t column_count);

}  // namespace tovren::durability
