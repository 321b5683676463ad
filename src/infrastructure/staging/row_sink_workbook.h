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
// The same into `out`, whose strings keep their storage where it suffices.
void copy_statement_row(const xlsx::StatementRow& row, domain::interpretation::StatementRow& out);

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

// The staging pass's read: the workbook reader runs on a thread of its own
// and copies every row out of its views, a second thread counts, interprets
// and digests each copy in row order (prepare_statement_row, with the
// context's rules and kept findings), each up to a few hundred rows ahead,
// while the calling thread stores them in row order (store_prepared_row:
// the cancellation check, the insert, the progress report, all on the
// connection's own thread). The first row the store refuses stops the
// reader, which answers "sink_abort" as StagingRowSink would; a read that
// fails after its last row has the rows before the failure stored first, so
// every pass ends with the context's flags, stored rows and answer that
// StagingRowSink gives. An exception on either thread is thrown again on
// the calling thread once both have ended. `stats` receives the row counts
// of every row the reader handed over.
//
// With `read_past_store_failure`, the read that also stands for the metadata
// pass (statement_passes.h): a row the store refuses for a failure (not a
// cancellation) ends the storing but not the read, which goes on to the
// workbook's end or its own failure, polling the cancellation check once per
// row as the metadata pass does; `context.failed` then says the store failed.
// Without `store`, no row is stored from the start: the read only counts and
// polls.
struct StagingReadMode {
  bool store = true;
  bool read_past_store_failure = false;
};
std::expected<xlsx::StatementWorkbook, xlsx::StatementReadFailure> read_and_stage_statement_workbook(
    zip::RandomAccessInput& source, SinkContext& context, SheetRowStats& stats, StagingReadMode mode = {});

// The metadata pass's read, the same way: the reader's thread copies each
// row out of the reader's views, and the calling thread counts, interprets
// and polls cancellation for it (count_metadata_row). A cancelled pass
// answers "sink_abort" as MetadataRowSink does, with every row before the
// cancellation counted in `stats`.
std::expected<xlsx::StatementWorkbook, xlsx::StatementReadFailure> read_statement_workbook_metadata_rows(
    zip::RandomAccessInput& source, MetadataContext& context, SheetRowStats& stats);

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
