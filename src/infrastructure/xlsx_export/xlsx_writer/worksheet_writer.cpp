// A streamed worksheet (see worksheet_writer.h). The part is laid out as
// SpreadsheetML orders a worksheet's children: dimension, sheetViews,
// sheetFormatPr, cols, sheetData, autoFilter, ignoredErrors.
#include "infrastructure/xlsx_export/xlsx_writer/worksheet_writer.h"

#include <algorithm>
#include <cmath>

#include "infrastructure/xlsx_export/xlsx_writer/number_text.h"
#include "infrastructure/xlsx_export/xlsx_writer/xml_part.h"
#include "parser/xlsx/package_names.h"
#include "infrastructure/xlsx_export/xlsx_writer/xml_text.h"

namespace tovren::xlsx_export {

using namespace std::string_view_literals;

namespace {

// Streams a worksheet's rows into a SheetBody and builds the XML around them on request. A checked
// cell is appended to the text of the one open row and noted as a slot; a cell in a later row, or
// finish_rows(), sends the open row to the body. Rows must therefore come in rising order, while
// the cells of the open row may come in any order. Panes, columns, filter, ignored ranges and the
// written extent wait in fields for head_xml() and tail_xml(). The head states the extent, so it
// must be built after the last cell.
std::string row_text(std::uint32_t row) {
  std::string out;
  append_decimal(out, std::uint64_t{row} + 1);
  return out;
}

// Positions are reported 1-based. They are widened before the addition, so the largest 32-bit
// value does not wrap to 0.
std::unexpected<WriteError> out_of_range(std::uint32_t row, std::uint32_t column) {
  std::string message = "the cell at row ";
  append_decimal(message, std::uint64_t{row} + 1);
  message.append(", column ");
  append_decimal(message, std::uint64_t{column} + 1);
  message.append(" lies outside the worksheet (1,048,576 rows, 16,384 columns)");
  return write_error(WriteError::Kind::OutOfRange, std::move(message));
}

std::unexpected<WriteError> row_written(std::uint32_t row) {
  return write_error(WriteError::Kind::RowOrder,
                     "row " + row_text(row) + " was already written; a streamed worksheet takes rows in order");
}

WriteStatus check_range(const CellRange& r) {
  // Checking the last corner is enough for the limits, because the next test keeps the first
  // corner from lying beyond it.
  if (r.last_row >= kMaxRows || r.last_column >= kMaxColumns) return out_of_range(r.last_row, r.last_column);
  if (r.first_row > r.last_row || r.first_column > r.last_column) {
    return write_error(WriteError::Kind::InvalidArgument, "a range must not end before it starts");
  }
  return {};
}

void widen(std::optional<CellRange>& extent, std::uint32_t row, std::uint32_t column) {
  // The first cell becomes the whole extent; starting from a zeroed range would always include A1.
  if (!extent) {
    extent = CellRange{row, column, row, column};
    return;
  }
  extent->first_row = std::min(extent->first_row, row);
  extent->last_row = std::max(extent->last_row, row);
  extent->first_column = std::min(extent->first_column, column);
  extent->last_column = std::max(extent->last_column, column);
}

}  // namespace

// Converts a width in characters to the stored width: 7 pixels a character plus 5, rounded down to
// 1/256 of a character. A width of 10 gives 75 pixels, 75 * 256 / 7 = 2742.86, and 2742 / 256 =
// 10.7109375.
double stored_column_width(double width) {
  const double pixels = std::round(7.0 * width) + 5.0;
  return std::floor(pixels * 256.0 / 7.0) / 256.0;
}

XlsxWorksheet::XlsxWorksheet(std::string name, std::uint32_t index, const StyleTable& styles,
                             std::unique_ptr<SheetBody> body)
    : name_(std::move(name)), index_(index), styles_(styles), body_(std::move(body)) {}

// The position is the first cell that scrolls, so it equals the numbers of frozen rows and
// columns: (1, 0) freezes the top row, and (0, 0) removes the freeze.
WriteStatus XlsxWorksheet::freeze_panes(std::uint32_t row, std::uint32_t column) {
  if (row >= kMaxRows || column >= kMaxColumns) return out_of_range(row, column);
  freeze_row_ = row;
  freeze_column_ = column;
  return {};
}

WriteStatus XlsxWorksheet::set_column_width(std::uint32_t column, double width) {
  if (column >= kMaxColumns) return out_of_range(0, column);
  // Negated so that NaN is refused as well.
  if (!(width >= 1.0 && width <= 255.0)) {
    return write_error(WriteError::Kind::InvalidArgument, "a column width must lie between 1 and 255 characters");
  }
  // Width and format share one entry per column, and setting one leaves the other as it was.
  columns_[column].width = stored_column_width(width);
  return {};
}

WriteStatus XlsxWorksheet::set_column_format(std::uint32_t column, FormatId format) {
  if (column >= kMaxColumns) return out_of_range(0, column);
  if (format >= styles_.size()) return write_error(WriteError::Kind::InvalidArgument, "the cell format is unknown");
  columns_[column].format = format;
  return {};
}

WriteStatus XlsxWorksheet::set_row_height(std::uint32_t row, double points) {
  if (rows_finished_) return write_error(WriteError::Kind::State, "the worksheet's rows are complete");
  if (row >= kMaxRows) return out_of_range(row, 0);
  if (!(points >= 0.0 && points <= 409.0)) {
    return write_error(WriteError::Kind::InvalidArgument, "a row height must lie between 0 and 409 points");
  }
  // A height may be set for the open row or a later one. With row 5 open, row 3 is refused even if
  // it has no cells, because its place in the stream has passed.
  if (row < next_row_ || (open_row_ && row < *open_row_)) return row_written(row);
  row_heights_[row] = points;
  return {};
}

WriteStatus XlsxWorksheet::set_autofilter(const CellRange& range) {
  if (auto r = check_range(range); !r) return r;
  autofilter_ = range;
  return {};
}

WriteStatus XlsxWorksheet::ignore_number_stored_as_text(const CellRange& range) {
  if (auto r = check_range(range); !r) return r;
  // The ranges collect as the space-separated list that sqref takes; repeated or overlapping ones
  // are kept as given.
  if (!ignored_ranges_.empty()) ignored_ranges_.push_back(' ');
  append_range_reference(ignored_ranges_, range, true);
  return {};
}

// Runs before any state changes, so a cell refused here neither opens a row nor flushes the
// current one. The format must already be in the style table.
WriteStatus XlsxWorksheet::check_cell(std::uint32_t row, std::uint32_t column, FormatId format) const {
  if (rows_finished_) return write_error(WriteError::Kind::State, "the worksheet's rows are complete");
  if (row >= kMaxRows || column >= kMaxColumns) return out_of_range(row, column);
  if (format >= styles_.size()) return write_error(WriteError::Kind::InvalidArgument, "the cell format is unknown");
  if (row < next_row_ || (open_row_ && row < *open_row_)) return row_written(row);
  return {};
}

// Writes one row element into the body's text. A row without cells becomes a self-closing element
// that carries just its height.
void XlsxWorksheet::emit_row(std::uint32_t row, std::optional<double> height, bool with_cells) {
  std::string& out = body_->text();
  out.append("<row r=\"");
  append_decimal(out, std::uint64_t{row} + 1);
  out.push_back('"');
  if (height) {
    out.append(" ht=\"");
    append_number_text(out, *height);
    out.append("\" customHeight=\"1\"");
  }
  if (!with_cells) {
    out.append("/>");
    return;
  }
  out.push_back('>');
  // Looks for a column that is not greater than the one before it. None means strictly rising
  // columns, so the buffer can be copied whole; a repeated column counts as unordered and takes
  // the slower path.
  const bool ordered = std::adjacent_find(slots_.begin(), slots_.end(), [](const CellSlot& a, const CellSlot& b) {
                         return a.column >= b.column;
                       }) == slots_.end();
  if (ordered) {
    out.append(row_cells_);
  } else {
    // Columns written out of order: sort them, and of a column written
    // more than once keep the last write.
    std::stable_sort(slots_.begin(), slots_.end(),
                     [](const CellSlot& a, const CellSlot& b) { return a.column < b.column; });
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      // The stable sort keeps equal columns in write order, so a slot followed by its own column
      // is outdated. Writes to columns 2, 0, 2 give column 0 and then the second write to 2.
      if (i + 1 < slots_.size() && slots_[i + 1].column == slots_[i].column) continue;
      out.append(row_cells_, slots_[i].begin, slots_[i].end - slots_[i].begin);
    }
  }
  out.append("</row>");
}

// Emits the rows that have a height but no cells, lowest first because the map is ordered. With
// heights for rows 3 and 7, opening row 5 writes row 3 and leaves 7 waiting.
WriteStatus XlsxWorksheet::emit_height_rows_before(std::uint64_t limit) {
  while (!row_heights_.empty() && row_heights_.begin()->first < limit) {
    emit_row(row_heights_.begin()->first, row_heights_.begin()->second, false);
    row_heights_.erase(row_heights_.begin());
    if (auto r = body_->compress_if_full(); !r) return r;
  }
  return {};
}

WriteStatus XlsxWorksheet::flush_open_row() {
  if (!open_row_) return {};
  const std::uint32_t row = *open_row_;
  std::optional<double> height;
  if (auto h = row_heights_.find(row); h != row_heights_.end()) {
    height = h->second;
    // Taken out of the map so that emit_height_rows_before() does not write the same row a second
    // time.
    row_heights_.erase(h);
  }
  // A row opened by a refused cell only holds nothing.
  if (!slots_.empty() || height) emit_row(row, height, !slots_.empty());
  open_row_.reset();
  row_cells_.clear();
  slots_.clear();
  // The row counts as passed even if nothing was emitted for it. The addition cannot overflow,
  // since check_cell() keeps rows below kMaxRows.
  next_row_ = row + 1;
  return body_->compress_if_full();
}

// The order keeps the rows rising: first the previous row, then the height-only rows in between,
// then the new one. The row number's text is made once, because every cell of the row repeats it.
WriteStatus XlsxWorksheet::open_row(std::uint32_t row) {
  if (open_row_ && *open_row_ == row) return {};
  if (auto r = flush_open_row(); !r) return r;
  if (auto r = emit_height_rows_before(row); !r) return r;
  open_row_ = row;
  open_row_number_.clear();
  append_decimal(open_row_number_, std::uint64_t{row} + 1);
  return {};
}

// Caches the text between a cell's reference and its content, by kind and format, beginning with
// the quote that closes the reference. An empty string marks an entry not built yet, as a built
// tail is never empty. The reference lasts until a later call resizes the list, so it must be used
// at once.
const std::string& XlsxWorksheet::cell_tail(CellKind kind, FormatId format) {
  auto& tails = cell_tails_[static_cast<std::size_t>(kind)];
  if (format >= tails.size()) tails.resize(std::size_t{format} + 1);
  std::string& tail = tails[format];
  if (tail.empty()) {
    tail.push_back('"');
    if (format != 0) {
      tail.append(" s=\""sv);
      append_decimal(tail, format);
      tail.push_back('"');
    }
    // Each opening fixes what the writer must add after the content: Text needs the cell closed,
    // Number the value and the cell, while Blank is already closed.
    switch (kind) {
      case CellKind::Text: tail.append(" t=\"inlineStr\">"sv); break;
      case CellKind::Number: tail.append("><v>"sv); break;
      case CellKind::Blank: tail.append("/>"sv); break;
    }
  }
  return tail;
}

// Caches a cell's opening up to its column letters. The quote stays open so that begin_cell() can
// add the row number and then the tail.
const std::string& XlsxWorksheet::cell_head(std::uint32_t column) {
  if (column >= cell_heads_.size()) cell_heads_.resize(std::size_t{column} + 1);
  std::string& head = cell_heads_[column];
  if (head.empty()) {
    head = "<c r=\"";
    append_column_letters(head, column);
  }
  return head;
}

WriteStatus XlsxWorksheet::begin_cell(std::uint32_t row, std::uint32_t column, CellKind kind, FormatId format) {
  if (auto r = open_row(row); !r) return r;
  // Must follow open_row(), which may have emptied row_cells_ while flushing the previous row.
  cell_begin_ = row_cells_.size();
  row_cells_.append(cell_head(column));
  row_cells_.append(open_row_number_);
  row_cells_.append(cell_tail(kind, format));
  return {};
}

// Called once a cell's text is complete, so an abandoned cell has no slot and does not widen the
// extent.
void XlsxWorksheet::end_cell(std::uint32_t row, std::uint32_t column) {
  slots_.push_back(CellSlot{column, cell_begin_, row_cells_.size()});
  widen(extent_, row, column);
}

WriteStatus XlsxWorksheet::write_string(std::uint32_t row, std::uint32_t column, std::string_view text,
                                        FormatId format) {
  if (auto r = check_cell(row, column, format); !r) return r;
  if (auto r = begin_cell(row, column, CellKind::Text, format); !r) return r;
  // A text refused here has already opened its row; flush_open_row() allows for a row left without
  // slots.
  if (auto r = append_inline_string(row_cells_, text); !r) {
    drop_cell();
    return r;
  }
  row_cells_.append("</c>"sv);
  end_cell(row, column);
  return {};
}

WriteStatus XlsxWorksheet::write_number(std::uint32_t row, std::uint32_t column, double value, FormatId format) {
  // append_number_text() needs a finite value, and testing first leaves the open row untouched.
  if (!std::isfinite(value)) return write_error(WriteError::Kind::InvalidArgument, "a cell number must be finite");
  if (auto r = check_cell(row, column, format); !r) return r;
  if (auto r = begin_cell(row, column, CellKind::Number, format); !r) return r;
  append_number_text(row_cells_, value);
  row_cells_.append("</v></c>"sv);
  end_cell(row, column);
  return {};
}

WriteStatus XlsxWorksheet::write_blank(std::uint32_t row, std::uint32_t column, FormatId format) {
  if (auto r = check_cell(row, column, format); !r) return r;
  if (auto r = begin_cell(row, column, CellKind::Blank, format); !r) return r;
  end_cell(row, column);
  return {};
}

WriteStatus XlsxWorksheet::finish_rows() {
  if (rows_finished_) return {};
  if (auto r = flush_open_row(); !r) return r;
  // kMaxRows lies above every row that set_row_height() accepts, so no height stays behind.
  if (auto r = emit_height_rows_before(kMaxRows); !r) return r;
  rows_finished_ = true;
  return body_->finish();
}

// Returns everything up to the opening sheetData tag; the body's rows and then tail_xml() follow
// it.
std::string XlsxWorksheet::head_xml(bool selected) const {
  std::string out(kXmlDeclaration);
  out.append("<worksheet xmlns=\"");
  out.append(xlsx::kMainNamespace);
  out.append("\" xmlns:r=\"");
  out.append(xlsx::kOfficeRelationshipsNamespace);
  out.append("\"><dimension ref=\"");
  if (extent_) {
    append_range_reference(out, *extent_, true);
  } else {
    out.append("A1");
  }
  out.append("\"/><sheetViews><sheetView");
  if (right_to_left_) out.append(" rightToLeft=\"1\"");
  if (selected) out.append(" tabSelected=\"1\"");
  out.append(" workbookViewId=\"0\"");
  if (freeze_row_ == 0 && freeze_column_ == 0) {
    out.append("/>");
  } else {
    out.push_back('>');
    // The active pane is the one that scrolls. Freezing at (1, 0) gives ySplit 1, topLeftCell A2
    // and bottomLeft.
    std::string_view pane = freeze_row_ > 0 && freeze_column_ > 0 ? "bottomRight"
                            : freeze_row_ > 0                     ? "bottomLeft"
                                                                  : "topRight";
    out.append("<pane");
    if (freeze_column_ > 0) {
      out.append(" xSplit=\"");
      append_decimal(out, freeze_column_);
      out.push_back('"');
    }
    if (freeze_row_ > 0) {
      out.append(" ySplit=\"");
      append_decimal(out, freeze_row_);
      out.push_back('"');
    }
    out.append(" topLeftCell=\"");
    append_cell_reference(out, freeze_row_, freeze_column_);
    out.append("\" activePane=\"");
    out.append(pane);
    out.append("\" state=\"frozen\"/><selection pane=\"");
    out.append(pane);
    out.append("\"/></sheetView>");
  }
  out.append("</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>");
  if (!columns_.empty()) {
    out.append("<cols>");
    for (auto it = columns_.begin(); it != columns_.end();) {
      // One element for a run of adjacent columns with equal settings.
      auto last = it;
      // A gap or a different setting ends the run: equal settings on columns 0, 1, 2 and 4 give
      // one element for 1 to 3 and another for 5.
      for (auto next = std::next(it); next != columns_.end() && next->first == last->first + 1 &&
                                      next->second == it->second;
           ++next) {
        last = next;
      }
      out.append("<col min=\"");
      append_decimal(out, std::uint64_t{it->first} + 1);
      out.append("\" max=\"");
      append_decimal(out, std::uint64_t{last->first} + 1);
      out.push_back('"');
      if (it->second.width) {
        out.append(" width=\"");
        append_number_text(out, *it->second.width);
        out.push_back('"');
      }
      if (it->second.format && *it->second.format != 0) {
        out.append(" style=\"");
        append_decimal(out, *it->second.format);
        out.push_back('"');
      }
      if (it->second.width) out.append(" customWidth=\"1\"");
      out.append("/>");
      it = std::next(last);
    }
    out.append("</cols>");
  }
  out.append("<sheetData>");
  return out;
}

// The filter and the ignored ranges are first read here, so they may still be set after
// finish_rows(). A one-cell filter is written with both corners, as in A1:A1.
std::string XlsxWorksheet::tail_xml() const {
  std::string out = "</sheetData>";
  if (autofilter_) {
    out.append("<autoFilter ref=\"");
    append_range_reference(out, *autofilter_, false);
    out.append("\"/>");
  }
  if (!ignored_ranges_.empty()) {
    out.append("<ignoredErrors><ignoredError sqref=\"");
    out.append(ignored_ranges_);
    out.append("\" numberStoredAsText=\"1\"/></ignoredErrors>");
  }
  out.append("</worksheet>");
  return out;
}

}  // namespace tovren::xlsx_export
