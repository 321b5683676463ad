// DUP-15 digests. Items: presence item (0 empty | 1 framed raw); money item
// (0 empty | 1 framed minor digits | 2 framed raw); column B (0 empty |
// 1 u16 year, month, day, hour, minute | 2 framed raw).
#include "domain/staging/dup15_digest.h"

#include "domain/money.h"
#include "domain/staging/labelled_digest.h"
#include "domain/statement_time.h"

namespace tovren::domain::staging {
namespace {

namespace col = interpretation::column;

// Tag 0 stands alone for an empty cell; otherwise the length-framed text follows tag 1. The cell
// is not trimmed or parsed, so a cell holding one blank counts as present and differs from an
// empty one.
void presence_item(LabelledDigest& d, const std::string& cell) {
  if (cell.empty()) {
    d.put_byte(0);
    return;
  }
  d.put_byte(1);
  d.put_framed(cell);
}

void money_item(LabelledDigest& d, const std::string& cell) {
  if (cell.empty()) {
    d.put_byte(0);
    return;
  }
  // Cells that parse to the same minor digits encode alike, however they were typed. Tag 2 keeps
  // unparsed text apart from parsed digits, even when the framed bytes would match.
  if (auto money = parse_money(cell)) {
    d.put_byte(1);
    d.put_framed(money->minor.digits());
    return;
  }
  d.put_byte(2);
  d.put_framed(cell);
}

}  // namespace

Sha256Digest dup15_raw_hash(const interpretation::StatementRow& row, std::vector<std::uint8_t>* transcript) {
  LabelledDigest d(kDup15RawLabel, transcript);
  // Starting at column B leaves the identifier out. An empty cell still adds its eight zero length
  // bytes, so a text moved to the next column changes the digest.
  for (std::size_t c = col::B; c < interpretation::kStatementColumnCount; ++c) d.put_framed(row.cells[c]);
  return d.finish();
}

Sha256Digest dup15_value_hash(const interpretation::StatementRow& row, std::vector<std::uint8_t>* transcript) {
  LabelledDigest d(kDup15ValueLabel, transcript);
  const auto& cells = row.cells;
  if (cells[col::B].empty()) {
    d.put_byte(0);
  } else if (auto time = parse_statement_timestamp(cells[col::B])) {
    // The time parts have fixed widths and need no framing: 2024-03-05 14:07 becomes 01 07 E8 03
    // 05 0E 07.
    d.put_byte(1);
    d.put_u16(time->year);
    d.put_byte(time->month);
    d.put_byte(time->day);
    d.put_byte(time->hour);
    d.put_byte(time->minute);
  } else {
    d.put_byte(2);
    d.put_framed(cells[col::B]);
  }
  presence_item(d, cells[col::C]);
  presence_item(d, cells[col::D]);
  money_item(d, cells[col::E]);
  money_item(d, cells[col::F]);
  presence_item(d, cells[col::G]);
  // The order of these calls is the digest's format; moving a column or switching its item kind
  // changes the digest.
  for (const std::size_t c : {col::H, col::I, col::J, col::K, col::L, col::M}) money_item(d, cells[c]);
  for (std::size_t c = col::N; c <= col::AB; ++c) presence_item(d, cells[c]);
  money_item(d, cells[col::AC]);
  for (std::size_t c = col::AD; c <= col::AK; ++c) presence_item(d, cells[c]);
  return d.finish();
}

}  // namespace tovren::domain::staging
