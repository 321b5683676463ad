// The one entry into the statement workbook reader: reads a statement
// workbook (a title row, the Arabic header row, then one transaction per
// row on its only worksheet) from a random-access source and hands every data
// row, as the 37 raw texts of columns A to AK, to a row sink. The import runs
// it twice over the same file with different sinks (a counting metadata pass
// and the staging pass); both passes read, check and fail identically up to
// the sink calls.
//
// Contract:
// - One pass owns its MemoryBudget (the limit of `limits`, unless the caller
//   hands one in), the archive, the entry readers and the sheet state from
//   its start to its return; nothing survives the call but the result.
//   Every read seeks before it reads, so the pass does not depend on the
//   source's position.
// - Rows stream: only the current worksheet row and the shared-strings table
//   are in memory; StatementRow texts are views valid during the sink call.
// - The first failure ends the pass. A failure while the sink reports itself
//   cancelled is answered as a cancellation, never as a read failure.
// - Content classification of the source file (whether it is a workbook at
//   all) is the caller's step before the pass; a source that is not a ZIP
//   archive is refused here with "not_zip" by the archive layer.
// - The staging pass's commit, findings and probe steps belong to the
//   staging sink's owner, which runs them around this call.
// One thread; the sink may consult a cancel flag set from another thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "parser/common/memory_budget.h"
#include "parser/common/reader_limits.h"
#include "parser/common/xlsx_error.h"
#include "parser/xlsx/sheet_reader.h"
#include "parser/xlsx/statement_row.h"
#include "parser/xlsx/statement_sheet_state.h"
#include "parser/zip/zip_input.h"

namespace tovren::xlsx {

// Receives the data rows of one pass, in row order, gap rows included.
class StatementRowSink {
 public:
  virtual ~StatementRowSink() = default;
  // Counts the row (count_statement_row) and handles it. Answers Ok, or an
  // XlsxError that ends the pass; a sink that stops for a cancel request
  // answers MALFORMED_FILE "sink_abort" (no location) and from then on
  // reports cancelled().
  virtual XlsxResult<void> accept_row(const StatementRow& row, StatementSheetState& state) = 0;
  virtual bool cancelled() const = 0;
};

// What a successful pass learned about the workbook.
struct StatementWorkbook {
  std::string title;                        // cell A1
  std::array<std::string, 37> raw_headers;  // row 2, columns A to AK, untrimmed
  std::optional<std::string> application;   // document properties, as written
  std::optional<std::string> created;
  std::optional<std::string> modified;
  std::uint64_t memory_peak = 0;
  std::uint32_t trailing_empty_header_cells = 0;
  std::uint32_t records = 0;
  std::uint32_t empty_rows = 0;
  std::uint32_t gap_rows = 0;
  std::uint32_t trailing_content_rows = 0;
  std::uint32_t hidden_rows = 0;
  std::uint32_t hidden_columns = 0;    // hidden statement columns A to AK
  bool rows_hidden_by_default = false;  // the sheet's zero-height default

  // `records` when rows default to zero height, else `hidden_rows`.
  std::uint32_t hidden_data_rows() const { return rows_hidden_by_default ? records : hidden_rows; }
  // Whether the file-level HIDDEN_CONTENT finding applies.
  bool has_hidden_content() const {
    return hidden_data_rows() != 0 || hidden_columns != 0 || (rows_hidden_by_default && records != 0);
  }
};

struct StatementReadFailure {
  bool cancelled = false;  // the sink stopped the pass for a cancel request
  XlsxError error;         // the failure (the sink's "sink_abort" when cancelled)
};

std::expected<StatementWorkbook, StatementReadFailure> read_statement_workbook(
    zip::RandomAccessInput& source, StatementRowSink& sink,
    const ReaderLimits& limits = ReaderLimits::import_defaults());

// The same pass charged to the caller's budget instead of one of
// limits.memory_budget bytes made for it. A successful pass has returned
// every charge; a failed one may leave the charges of the readers it had
// open, and its budget is then dropped with it.
std::expected<StatementWorkbook, StatementReadFailure> read_statement_workbook(
    zip::RandomAccessInput& source, StatementRowSink& sink, const ReaderLimits& limits, MemoryBudget& budget);

}  // namespace tovren::xlsx
