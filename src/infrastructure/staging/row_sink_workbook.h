// The two row sinks of a statement workbook read, as the workbook reader
// calls them: the counting sink of the metadata pass and the staging sink
// that writes the scratch database. Each advances the reader's row counters
// and hands the row, copied out of the reader's views, to the row sink.
//
// Both are used on the attempt's import host thread for one pass each; the
// contexts they wrap must outlive them. A stopped pass answers MALFORMED_FILE
// "sink_abort"; the staging context's flags say whether it was cancelled or
// failed.
#pragma once

#include "parser/xlsx/statement_workbook.h"
#include "infrastructure/staging/row_sink.h"

namespace tovren::staging {

domain::interpretation::StatementRow to_statement_row(const xlsx::StatementRow& row);

class StagingRowSink final : public xlsx::StatementRowSink {
 public:
  explicit StagingRowSink(SinkContext& context) : context_(context) {}
  XlsxResult<void> accept_row(const xlsx::StatementRow& row, xlsx::StatementSheetState& state) override;
  bool cancelled() const override { return context_.was_cancelled; }
  bool failed() const { return context_.failed; }
  const SheetRowStats& stats() const { return stats_; }

 private:
  SinkContext& context_;
  SheetRowStats stats_;
};

class MetadataRowSink final : public xlsx::StatementRowSink {
 public:
  explicit MetadataRowSink(MetadataContext& context) : context_(context) {}
  XlsxResult<void> accept_row(const xlsx::StatementRow& row, xlsx::StatementSheetState& state) override;
  bool cancelled() const override { return context_.stopped; }
  const SheetRowStats& stats() const { return stats_; }

 private:
  MetadataContext& context_;
  SheetRowStats stats_;
};

}  // namespace tovren::staging
