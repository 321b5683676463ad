// The statement workbook read (see statement_workbook.h): archive, package,
// shared strings, worksheet, header recognition, then the data rows to the
// sink, with the entries drained so that their size and CRC checks run.
#include "parser/xlsx/statement_workbook.h"

#include <memory>

#include "parser/common/xlsx_budget.h"
#include "parser/xlsx/cell_text.h"
#include "parser/xlsx/opc_package.h"
#include "parser/xlsx/package_part.h"
#include "parser/xlsx/shared_strings.h"
#include "parser/xlsx/statement_header.h"
#include "parser/zip/zip_archive.h"

namespace tovren::xlsx {
namespace {

using Failure = std::unexpected<XlsxError>;

// Maps one worksheet row onto the 37 statement columns. A shared string is
// looked up in the table's pool directly (cell_text's lookup, without its
// result wrapping per cell).
XlsxResult<void> map_row(const SheetRow& sheet_row, const SharedStringTable* table, StatementRow& out) {
  // `out` is the same object for each worksheet row, so it is reset first; otherwise a column
  // without a cell would keep the view left by the previous row.
  out = StatementRow{};
  out.row = sheet_row.row;
  out.present = true;
  out.hidden = sheet_row.hidden;
  // Without a table both pointers are null and `items` is 0, so no index passes the bounds test
  // below and neither pointer is dereferenced.
  const char* const pool = table != nullptr ? table->pool.data() : nullptr;
  const std::uint64_t* const ends = table != nullptr ? table->ends.data() : nullptr;
  const std::uint64_t items = table != nullptr ? table->ends.size() : 0;
  for (const auto& cell : sheet_row.cells) {
    std::string_view text;
    // An index at or past the end of the table is not read here; it goes to cell_text, whose
    // error, if it gives one, ends the row.
    if (cell.value.kind == CellValue::Kind::SharedIndex && cell.value.index < items) {
      const std::uint64_t i = cell.value.index;
      // ends[i] is the exclusive end of string i in the pool, and a string starts where the one
      // before it ends. With ends {3, 3, 8}, index 0 covers bytes 0 to 2, index 1 is empty and
      // index 2 covers bytes 3 to 7.
      const std::uint64_t begin = i == 0 ? 0 : ends[i - 1];
      text = std::string_view(pool + begin, static_cast<std::size_t>(ends[i] - begin));
    } else {
      auto other = cell_text(cell, table, sheet_row.row);
      if (!other) return Failure(other.error());
      text = *other;
    }
    // Columns count from 1, so column 1 fills cells[0] and column 37 fills cells[36]. The lower
    // bound keeps a column of 0 from wrapping the subtraction; such a cell falls into the trailing
    // branch.
    if (cell.column >= 1 && cell.column <= kStatementColumns) {
      out.cells[cell.column - 1] = text;
    } else if (!text.empty() && !out.trailing_content) {
      // Only the first hit is recorded, in cell order and not by lowest number: non-empty cells in
      // columns 39 and then 38 give 39.
      out.trailing_content = true;
      out.trailing_column = cell.column;
    }
  }
  return {};
}

// Holds what one read needs: run() drives the steps, handle_row() sorts each worksheet row into
// header, gap or data, and deliver() is the only path to the sink. Source, sink and budget are
// references and must outlive the object.
class Pass {
 public:
  Pass(zip::RandomAccessInput& source, StatementRowSink& sink, const ReaderLimits& limits, MemoryBudget& budget)
      : source_(source), sink_(sink), limits_(limits), budget_(budget) {}

  XlsxResult<StatementWorkbook> run() {
    auto archive = zip::open_zip_archive(source_, budget_, limits_);
    if (!archive) return Failure(archive.error());
    auto package = open_workbook_package(*archive, budget_);
    if (!package) return Failure(package.error());

    std::optional<SharedStringTable> table;
    if (package->shared_strings_part) {
      auto read = read_table(*archive, package->shared_strings_entry, *package->shared_strings_part);
      if (!read) return Failure(read.error());
      table = std::move(*read);
    }

    // `entry` is declared before `part` and `sheet` because the XML reader is opened over it and
    // pulls its bytes from it while rows are read.
    auto entry = open_package_entry(*archive, package->worksheet_entry);
    if (!entry) return Failure(entry.error());
    auto part = xml::open_xml_part(**entry, package->worksheet_part, budget_);
    if (!part) return Failure(part.error());
    auto sheet = open_worksheet(std::move(*part), budget_, limits_);
    if (!sheet) return Failure(sheet.error());

    StatementSheetState state;
    // Clamped before narrowing: a limit of 4,294,967,296 would otherwise become 0 and refuse row
    // 1.
    state.max_row = static_cast<std::uint32_t>(std::min<std::uint64_t>(limits_.rows, UINT32_MAX));
    const SharedStringTable* lookup = table ? &*table : nullptr;
    for (;;) {
      auto row = next_sheet_row(*sheet, budget_);
      if (!row) return Failure(row.error());
      // A null row pointer is the normal end of the worksheet, not a failure.
      if (*row == nullptr) break;
      if (auto handled = handle_row(**row, lookup, state); !handled) {
        // The worksheet is still open when a row is refused, so its reader is released here;
        // finish_worksheet is reached only after the last row.
        release_sheet_reader(*sheet, budget_);
        return Failure(handled.error());
      }
    }
    auto summary = finish_worksheet(*sheet, budget_);
    if (!summary) return Failure(summary.error());
    release_budget_charge(budget_, state.held_bytes);
    // Reached with no title when the worksheet yields no rows. If its first row is 2 or later,
    // handle_row has already answered with the same reason.
    if (!state.title) {
      return Failure(XlsxError::with_reason(FindingCode::LayoutMismatch, "missing_title_row", XlsxLocation::at_row(1)));
    }
    if (!state.header) {
      return Failure(
          XlsxError::with_reason(FindingCode::LayoutMismatch, "missing_header_row", XlsxLocation::at_row(2)));
    }
    // Drained after the two layout checks, so a missing title or header row is reported ahead of a
    // failure found in the rest of the entry.
    if (auto drained = drain_package_entry(**entry, package->worksheet_part); !drained) {
      return Failure(drained.error());
    }
    // Nothing may read through `sheet` from here on, since its reader was opened over this entry.
    entry->reset();

    StatementWorkbook out;
    // The document properties are moved out before release_opc_package gives the package up.
    out.application = std::move(package->application);
    out.created = std::move(package->created);
    out.modified = std::move(package->modified);
    release_opc_package(*package, budget_);
    if (table) release_shared_strings(*table, budget_);
    archive->release(budget_);
    out.title = std::move(*state.title);
    out.raw_headers = std::move(*state.header);
    out.memory_peak = budget_.peak;
    out.trailing_empty_header_cells = state.trailing_empty_header_cells;
    out.records = state.records;
    out.empty_rows = state.empty_rows;
    out.gap_rows = state.gap_rows;
    out.trailing_content_rows = state.trailing_content_rows;
    out.hidden_rows = state.hidden_rows;
    out.hidden_columns = summary->hidden_columns;
    out.rows_hidden_by_default = summary->zero_height;
    return out;
  }

 private:
  XlsxResult<SharedStringTable> read_table(zip::ZipArchive& archive, std::uint64_t index, const std::string& name) {
    auto entry = open_package_entry(archive, static_cast<std::size_t>(index));
    if (!entry) return Failure(entry.error());
    auto part = xml::open_xml_part(**entry, name, budget_);
    if (!part) return Failure(part.error());
    auto table = read_shared_strings(*part, budget_, limits_.value_utf16_units);
    if (!table) return table;
    if (auto drained = drain_package_entry(**entry, name); !drained) {
      // The caller never receives this table when the drain fails, so its charge must be returned
      // here.
      release_shared_strings(*table, budget_);
      return Failure(drained.error());
    }
    return table;
  }

  XlsxResult<void> deliver(const StatementRow& row, StatementSheetState& state) {
    if (auto r = sink_.accept_row(row, state); !r) return r;
    // The sinks advance next_row; keep it right even for one that does not.
    if (state.next_row <= row.row) state.next_row = saturating_increment(row.row);
    return {};
  }

  XlsxResult<void> handle_row(const SheetRow& sheet_row, const SharedStringTable* table, StatementSheetState& state) {
    const std::uint32_t r = sheet_row.row;
    // Checked before the gap loop, so a huge row number is refused at once and does not first send
    // a gap row for each number below it.
    if (r > state.max_row) {
      return Failure(XlsxError::limit_reached(state.max_row, LimitKind::Rows, XlsxLocation::at_row(r)));
    }
    // A jump over row 1 or 2 is a layout error and not a gap. If the first row is 3, the error
    // names row 1; if row 5 follows row 1, it names row 2.
    if (r > state.next_row && state.next_row < 3) {
      const bool title = state.next_row == 1;
      return Failure(XlsxError::with_reason(FindingCode::LayoutMismatch,
                                            title ? "missing_title_row" : "missing_header_row",
                                            XlsxLocation::at_row(state.next_row)));
    }
    // These rows never reach the sink, so next_row, which the sink path otherwise advances, is
    // moved on here.
    if (r == 1 || r == 2) {
      if (auto h = recognize_statement_header(sheet_row, table, state, budget_); !h) return h;
      state.next_row = saturating_increment(r);
      return {};
    }
    // With next_row 5 and a worksheet row 8, rows 5, 6 and 7 are delivered as absent before row 8.
    // The loop counts in its own variable because each delivery also moves next_row. Row numbers
    // after the last existing row produce nothing.
    for (std::uint32_t gap = state.next_row; gap < r; ++gap) {
      StatementRow absent;
      absent.row = gap;
      absent.present = false;
      if (auto d = deliver(absent, state); !d) return d;
    }
    if (auto mapped = map_row(sheet_row, table, row_); !mapped) return mapped;
    return deliver(row_, state);
  }

  zip::RandomAccessInput& source_;
  StatementRowSink& sink_;
  ReaderLimits limits_;
  MemoryBudget& budget_;
  StatementRow row_;
};

}  // namespace

std::expected<StatementWorkbook, StatementReadFailure> read_statement_workbook(zip::RandomAccessInput& source,
                                                                               StatementRowSink& sink,
                                                                               const ReaderLimits& limits) {
  // This budget lives only for the call, so charges left behind by a failed pass disappear with
  // it.
  MemoryBudget budget(limits.memory_budget);
  return read_statement_workbook(source, sink, limits, budget);
}

std::expected<StatementWorkbook, StatementReadFailure> read_statement_workbook(zip::RandomAccessInput& source,
                                                                               StatementRowSink& sink,
                                                                               const ReaderLimits& limits,
                                                                               MemoryBudget& budget) {
  Pass pass(source, sink, limits, budget);
  auto result = pass.run();
  // The sink is asked after the pass has failed, whichever step failed, so a read error that
  // occurs once the sink is cancelled is also flagged as cancelled.
  if (!result) return std::unexpected(StatementReadFailure{sink.cancelled(), std::move(result.error())});
  return std::move(*result);
}

}  // namespace tovren::xlsx
