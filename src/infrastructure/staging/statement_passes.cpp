// The metadata and staging passes of a statement workbook read.
#include "infrastructure/staging/statement_passes.h"

#include <vector>

#include "domain/interpretation/row_interpretation.h"
#include "infrastructure/staging/row_sink_findings.h"
#include "infrastructure/staging/row_sink_workbook.h"
#include "parser/xlsx/statement_workbook.h"

namespace tovren::staging {

std::expected<WorkbookMetadata, MetadataPassFailure> read_workbook_metadata(zip::RandomAccessInput& source,
                                                                            const std::function<bool()>& cancelled,
                                                                            const domain::RuleSet& rules) {
  MetadataContext context;
  context.cancelled = cancelled;
  context.rules = &rules;
  SheetRowStats stats;
  auto read = read_statement_workbook_metadata_rows(source, context, stats);
  if (!read) {
    const bool stopped = read.error().cancelled || context.stopped;
    return std::unexpected(MetadataPassFailure{stopped, std::move(read.error().error)});
  }
  WorkbookMetadata out;
  out.title = std::move(read->title);
  out.header_cells.assign(read->raw_headers.begin(), read->raw_headers.end());
  out.application = std::move(read->application);
  out.created_raw = std::move(read->created);
  out.modified_raw = std::move(read->modified);
  out.hidden_data_rows = read->hidden_data_rows();
  out.hidden_columns = read->hidden_columns;
  out.rows_hidden_by_default = read->rows_hidden_by_default ? 1 : 0;
  out.trailing_empty_header_cells = read->trailing_empty_header_cells;
  return out;
}

StagingPassResult run_statement_staging_pass(zip::RandomAccessInput& source, ScratchDb& db,
                                             const std::function<bool()>& cancelled,
                                             const std::function<void(std::uint64_t)>& progress,
                                             const domain::RuleSet& rules) {
  const auto probe_cancelled = [&] { return cancelled && cancelled(); };
  // 1.
  if (db.aborted()) return StagingPassResult{staging_pass::kSinkFailed, std::nullopt, 0};
  if (probe_cancelled()) {
    insert_probe_transaction(db);
    return StagingPassResult{staging_pass::kCancelled, std::nullopt, 0};
  }
  if (!db.available()) return StagingPassResult{staging_pass::kSinkFailed, std::nullopt, 0};

  SinkState state(db);
  SinkContext context;
  context.state = &state;
  context.cancelled = cancelled;
  context.progress = progress;
  context.rules = &rules;
  KeptRowFindings kept;
  context.kept = &kept;
  // Every unsuccessful end leaves the database aborted.
  const auto unsuccessful = [&](std::uint8_t status, std::optional<XlsxError> error = std::nullopt) {
    if (state.batch_open) db.set_aborted();
    insert_probe_transaction(db);
    return StagingPassResult{status, std::move(error), context.rows_staged};
  };

  SheetRowStats stats;
  auto read = read_and_stage_statement_workbook(source, context, stats);
  // 12.
  if (!read) {
    if (context.failed) return unsuccessful(staging_pass::kSinkFailed);
    if (context.was_cancelled || read.error().cancelled || probe_cancelled())
      return unsuccessful(staging_pass::kCancelled);
    return unsuccessful(staging_pass::kReadFailed, std::move(read.error().error));
  }
  if (context.failed || db.aborted()) return unsuccessful(staging_pass::kSinkFailed);
  if (context.was_cancelled || probe_cancelled()) return unsuccessful(staging_pass::kCancelled);
  auto committed = commit_row_sink(state);
  if (!committed) return unsuccessful(staging_pass::kSinkFailed);
  if (progress) progress(*committed);
  std::vector<domain::interpretation::RowFinding> file_findings;
  if (read->has_hidden_content()) {
    domain::interpretation::RowFinding hidden;
    hidden.code = domain::FindingCode::HiddenContent;
    file_findings.push_back(hidden);
  }
  const std::uint8_t findings = write_statement_findings(db, file_findings, cancelled, rules, &kept);
  if (findings == kFindingsCancelled) return unsuccessful(staging_pass::kCancelled);
  if (findings != kFindingsDone) return unsuccessful(staging_pass::kSinkFailed);
  if (probe_cancelled()) return unsuccessful(staging_pass::kCancelled);
  return StagingPassResult{staging_pass::kDone, std::nullopt, *committed};
}

}  // namespace tovren::staging
