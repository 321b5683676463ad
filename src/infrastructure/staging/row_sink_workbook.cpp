// Adapters between the workbook reader's row views and the row sink.
#include "infrastructure/staging/row_sink_workbook.h"

namespace tovren::staging {

domain::interpretation::StatementRow to_statement_row(const xlsx::StatementRow& row) {
  domain::interpretation::StatementRow out;
  for (std::size_t i = 0; i < out.cells.size(); ++i) out.cells[i].assign(row.cells[i]);
  out.row_number = row.row;
  out.present = row.present;
  out.hidden = row.hidden;
  if (row.trailing_content) out.out_of_range_column = row.trailing_column;
  return out;
}

XlsxResult<void> StagingRowSink::accept_row(const xlsx::StatementRow& row, xlsx::StatementSheetState& state) {
  xlsx::count_statement_row(row, state);
  if (!stage_statement_row(context_, to_statement_row(row), stats_))
    return std::unexpected(XlsxError::malformed("sink_abort", XlsxLocation::none()));
  return {};
}

XlsxResult<void> MetadataRowSink::accept_row(const xlsx::StatementRow& row, xlsx::StatementSheetState& state) {
  xlsx::count_statement_row(row, state);
  if (!count_metadata_row(context_, to_statement_row(row), stats_))
    return std::unexpected(XlsxError::malformed("sink_abort", XlsxLocation::none()));
  return {};
}

}  // namespace tovren::staging
