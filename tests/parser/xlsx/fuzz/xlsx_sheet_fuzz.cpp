// Fuzz target of the worksheet reader on its own: the input is the bytes of
// a worksheet part as the sheet reader consumes them (the XML part opener
// over the part's bytes, then open_worksheet, next_sheet_row to the end of
// the sheet data and finish_worksheet), so the search spends its time on the
// prelude, the rows and the cells, not on the archive and the package.
// Besides never crashing:
//   - rows come in increasing row order, at most the row limit of them; a
//     row's cells come in strictly increasing column order within the
//     column limit, at most the cell limit over the sheet; inline texts are
//     UTF-8 within the value limit; the budget covers the row's charges;
//   - a failed row poisons the reader (the next call answers
//     "reader_poisoned"); once the reader is released, after a success or a
//     failure, every charge is back, and the peak never passed the limit;
//   - under tighter limits (tighter_limits) the read ends the same way, or
//     fails with a limit, having delivered the same rows up to there: the
//     cells the reader takes in one step from its buffer when the budget
//     has room for them, and through the events otherwise, read alike.
// (Feeding the part in other read sizes changes nothing above the XML
// input, which fills its buffer whole; xml_fuzz compares those.)
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "layer_fuzz.h"
#include "parser/xlsx/sheet_reader.h"
#include "parser/xml/memory_byte_source.h"

namespace {

using namespace tovren;
using namespace tovren::xlsx;
using fuzzing::require;

struct CellCopy {
  std::uint32_t column = 0;
  CellValue::Kind kind = CellValue::Kind::Blank;
  std::uint32_t index = 0;
  std::string text;
  bool operator==(const CellCopy&) const = default;
};

struct RowCopy {
  std::uint32_t row = 0;
  bool hidden = false;
  std::vector<CellCopy> cells;
  bool operator==(const RowCopy&) const = default;
};

struct Outcome {
  std::vector<RowCopy> rows;
  std::optional<XlsxError> error;
  WorksheetSummary summary;
  std::uint64_t peak = 0;
};

// Checks one row against the previous one and the limits, and copies it.
RowCopy check_row(const SheetRow& row, const RowCopy* previous, const ReaderLimits& limits,
                  const MemoryBudget& budget) {
  require(row.row >= 1 && row.row <= 1'048'576);
  require(previous == nullptr || row.row > previous->row);
  require(row.cells_charged_bytes >= row.cells.size() * SheetCell::kChargedBytes);
  require(budget.used >= row.cells_charged_bytes + row.text_charged_bytes);
  RowCopy copy{row.row, row.hidden, {}};
  std::uint64_t text_bytes = 0;
  for (const SheetCell& cell : row.cells) {
    require(cell.column >= 1 && cell.column <= limits.columns);
    require(copy.cells.empty() || cell.column > copy.cells.back().column);
    CellCopy c{cell.column, cell.value.kind, 0, {}};
    if (cell.value.kind == CellValue::Kind::SharedIndex) c.index = cell.value.index;
    if (cell.value.kind == CellValue::Kind::Text) {
      fuzzing::require_text(cell.value.text.view(), limits.value_utf16_units);
      require(cell.value.text.charged_bytes == 0);  // the row holds the charge
      c.text.assign(cell.value.text.view());
      text_bytes += cell.value.text.text.size();
    } else {
      require(cell.value.text.text.empty());
    }
    copy.cells.push_back(std::move(c));
  }
  require(row.text_charged_bytes >= text_bytes);
  return copy;
}

Outcome read_sheet(fuzzing::Input input, const ReaderLimits& limits) {
  MemoryBudget budget(limits.memory_budget);
  xml::MemoryByteSource source(input);
  Outcome out;
  auto finish = [&](const XlsxError& error) {
    out.error = error;
    fuzzing::require_settled(budget);
    out.peak = budget.peak;
    return out;
  };
  auto part = xml::open_xml_part(source, "xl/worksheets/sheet1.xml", budget);
  if (!part) return finish(part.error());
  auto sheet = open_worksheet(std::move(*part), budget, limits);
  if (!sheet) return finish(sheet.error());
  std::uint64_t cells = 0;
  for (;;) {
    auto row = next_sheet_row(*sheet, budget);
    if (!row) {
      require(sheet->poisoned());
      auto again = next_sheet_row(*sheet, budget);
      require(!again && again.error().is_reason("reader_poisoned"));
      release_sheet_reader(*sheet, budget);
      return finish(row.error());
    }
    if (*row == nullptr) break;
    out.rows.push_back(check_row(**row, out.rows.empty() ? nullptr : &out.rows.back(), limits, budget));
    cells += (*row)->cells.size();
  }
  require(sheet->data_ended());
  require(sheet->rows_seen() == out.rows.size() && sheet->rows_seen() <= limits.rows);
  require(sheet->cells_seen() == cells && cells <= limits.cells);
  auto summary = finish_worksheet(*sheet, budget);
  if (!summary) return finish(summary.error());
  require(summary->hidden_columns <= kStatementColumns);
  fuzzing::require_settled(budget);
  out.summary = *summary;
  out.peak = budget.peak;
  return out;
}

bool same_summary(const WorksheetSummary& a, const WorksheetSummary& b) {
  return a.hidden_columns == b.hidden_columns && a.zero_height == b.zero_height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzing::Input input(data, size);
  const Outcome whole = read_sheet(input, ReaderLimits::import_defaults());

  const auto tight = fuzzing::tighter_limits(input, whole.peak);
  if (!tight) return 0;
  const Outcome limited = read_sheet(input, *tight);
  if (limited.error && limited.error != whole.error) {
    require(fuzzing::is_limit(*limited.error));
    require(fuzzing::agree_on_common_rows(whole.rows, limited.rows));
  } else {
    require(limited.error == whole.error);
    require(whole.error ? fuzzing::agree_on_common_rows(whole.rows, limited.rows) : whole.rows == limited.rows);
    if (!whole.error) require(same_summary(whole.summary, limited.summary));
  }
  return 0;
}
