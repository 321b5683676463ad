// One worksheet of a workbook being written. Rows stream: a row stays open
// while cells of it are written (in any column order) and goes into the
// sheet's compressed body as soon as a cell of a later row is written, so
// rows must come in increasing order and memory holds one row only. What a
// worksheet keeps besides (view, frozen panes, columns, the autofilter and
// the ranges not to flag) is written around the rows when the workbook is
// saved.
//
// Contract: obtained from XlsxWorkbook::add_worksheet and owned by the
// workbook; one thread. Rows and columns count from 0. A refused call (a
// text or value the cell cannot hold, a position out of range or out of
// order, an unknown format) adds nothing to the sheet; a refused cell of a
// later row still ends the rows before it. After a failure of the scratch
// file the workbook cannot be saved.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/xlsx_export/xlsx_writer/cell_format.h"
#include "infrastructure/xlsx_export/xlsx_writer/cell_reference.h"
#include "infrastructure/xlsx_export/xlsx_writer/sheet_body.h"
#include "infrastructure/xlsx_export/xlsx_writer/style_table.h"
#include "infrastructure/xlsx_export/xlsx_writer/write_error.h"

namespace tovren::xlsx_export {

// The width a column of `width` character units is stored with: the column
// is round(7 × width) + 5 pixels wide (7 pixels the digit width, halves
// away from zero), stored as floor(pixels × 256 / 7) / 256. `width` must
// lie between 1 and 255.
double stored_column_width(double width);

class XlsxWorksheet {
 public:
  XlsxWorksheet(std::string name, std::uint32_t index, const StyleTable& styles, std::unique_ptr<SheetBody> body);
  XlsxWorksheet(const XlsxWorksheet&) = delete;
  XlsxWorksheet& operator=(const XlsxWorksheet&) = delete;

  const std::string& name() const { return name_; }
  // The position among the workbook's sheets, from 0.
  std::uint32_t index() const { return index_; }

  void set_right_to_left() { right_to_left_ = true; }
  // Freezes the rows above `row` and the columns left of `column` (0, 0
  // freezes nothing).
  WriteStatus freeze_panes(std::uint32_t row, std::uint32_t column);
  // Width in character units, 1 to 255.
  WriteStatus set_column_width(std::uint32_t column, double width);
  // The format of the column's cells that have none of their own.
  WriteStatus set_column_format(std::uint32_t column, FormatId format);
  // Height in points, 0 to 409, of a row not yet written.
  WriteStatus set_row_height(std::uint32_t row, double points);

  // A text cell (an inline string), never read as a number or formula.
  WriteStatus write_string(std::uint32_t row, std::uint32_t column, std::string_view text, FormatId format);
  // A number cell; the value must be finite.
  WriteStatus write_number(std::uint32_t row, std::uint32_t column, double value, FormatId format);
  // A cell with a format and no value.
  WriteStatus write_blank(std::uint32_t row, std::uint32_t column, FormatId format);

  // The sheet's one autofilter (a later call replaces it).
  WriteStatus set_autofilter(const CellRange& range);
  const std::optional<CellRange>& autofilter() const { return autofilter_; }
  // Marks a range whose text cells a spreadsheet must not flag as numbers
  // stored as text. Ranges are kept in call order.
  WriteStatus ignore_number_stored_as_text(const CellRange& range);

  // For the workbook's save: ends the rows, then the part's head and tail
  // around the body.
  WriteStatus finish_rows();
  std::string head_xml(bool selected) const;
  std::string tail_xml() const;
  const SheetBody& body() const { return *body_; }

 private:
  struct CellSlot {
    std::uint32_t column = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  struct ColumnSettings {
    std::optional<double> width;  // as stored
    std::optional<FormatId> format;
    friend bool operator==(const ColumnSettings&, const ColumnSettings&) = default;
  };

  WriteStatus check_cell(std::uint32_t row, std::uint32_t column, FormatId format) const;
  WriteStatus open_row(std::uint32_t row);
  WriteStatus flush_open_row();
  void emit_row(std::uint32_t row, std::optional<double> height, bool with_cells);
  WriteStatus emit_height_rows_before(std::uint64_t limit);
  // Opens the cell's row and starts the cell's XML in it; end_cell records
  // the cell, drop_cell takes a refused cell back out.
  enum class CellKind : std::uint8_t { Text, Number, Blank };
  WriteStatus begin_cell(std::uint32_t row, std::uint32_t column, CellKind kind, FormatId format);
  void end_cell(std::uint32_t row, std::uint32_t column);
  void drop_cell() { row_cells_.resize(cell_begin_); }
  // `<c r="AB` of a column, and the rest of a cell's start up to its value
  // (`" s="12" t="inlineStr">`), made once and kept.
  const std::string& cell_head(std::uint32_t column);
  const std::string& cell_tail(CellKind kind, FormatId format);

  std::string name_;
  std::uint32_t index_;
  const StyleTable& styles_;
  std::unique_ptr<SheetBody> body_;

  bool right_to_left_ = false;
  std::uint32_t freeze_row_ = 0;
  std::uint32_t freeze_column_ = 0;
  std::map<std::uint32_t, ColumnSettings> columns_;
  std::optional<CellRange> autofilter_;
  std::string ignored_ranges_;

  // The open row: its number, its cells' XML and where each cell lies.
  std::optional<std::uint32_t> open_row_;
  std::string open_row_number_;
  std::string row_cells_;
  std::size_t cell_begin_ = 0;
  std::vector<std::string> cell_heads_;
  std::array<std::vector<std::string>, 3> cell_tails_;
  std::vector<CellSlot> slots_;
  // The first row that may still be opened.
  std::uint32_t next_row_ = 0;
  // Heights of the open row and of rows not reached yet.
  std::map<std::uint32_t, double> row_heights_;
  // The written cells' extent, for the dimension.
  std::optional<CellRange> extent_;
  bool rows_finished_ = false;
};

}  // namespace tovren::xlsx_export
