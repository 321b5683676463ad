// The metadata and staging passes of a statement workbook read.
#include "infrastructure/staging/statement_passes.h"

#include <vector>

#include "domain/interpretation/row_interpretation.h"
#include "infrastructure/staging/row_sink_findings.h"
#include "infrastructure/staging/row_sink_workbook.h"
#include "parser/xlsx/statement_workbook.h"

namespace tovren::staging {
namespace {

// Runs a statement workbook through the reader and turns the outcome into workbook metadata, a
// staging result, or both from a single read. A staging read works on a SinkContext that points at
// a SinkState and a KeptRowFindings on the caller's stack; end_staging_pass then takes the same
// three through the last commit, the progress call and the findings. With a usable database, an
// unsuccessful end after the read goes through abort_pass. metadata_of moves the strings out of
// the workbook it is given, so it can be used only once per read.
WorkbookMetadata metadata_of(xlsx::StatementWorkbook& read) {
  WorkbookMetadata out;
  out.title = std::move(read.title);
  out.header_cells.assign(read.raw_headers.begin(), read.raw_headers.end());
  out.application = std::move(read.application);
  out.created_raw = std::move(read.created);
  out.modified_raw = std::move(read.modified);
  out.hidden_data_rows = read.hidden_data_rows();
  out.hidden_columns = read.hidden_columns;
  out.rows_hidden_by_default = read.rows_hidden_by_default ? 1 : 0;
  out.trailing_empty_header_cells = read.trailing_empty_header_cells;
  return out;
}

// Leaves the database aborted: its open batch marked, then the probe row.
void abort_pass(ScratchDb& db, const SinkState& state) {
  if (state.batch_open) db.set_aborted();
  insert_probe_transaction(db);
}

// Every unsuccessful end of a staging pass leaves the database aborted.
StagingPassResult unsuccessful(ScratchDb& db, const SinkState& state, const SinkContext& context,
                               std::uint8_t status, std::optional<XlsxError> error = std::nullopt) {
  abort_pass(db, state);
  // The count is the context's running rows_staged, whereas a finished pass reports the count its
  // commit returned.
  return StagingPassResult{status, std::move(error), context.rows_staged};
}

// Step 1 of a staging pass: the database's own state and the cancellation
// check before anything is read; nullopt when the pass may go on.
std::optional<StagingPassResult> refused_at_start(ScratchDb& db, const std::function<bool()>& cancelled) {
  // An already aborted database is answered first and gets no further write, not even the probe
  // row. Cancellation comes next, so a cancelled pass over an unavailable database reports
  // kCancelled, not kSinkFailed.
  if (db.aborted()) return StagingPassResult{staging_pass::kSinkFailed, std::nullopt, 0};
  // An empty std::function means the caller offers no cancellation; calling it would throw
  // std::bad_function_call, hence the test before the call.
  if (cancelled && cancelled()) {
    insert_probe_transaction(db);
    return StagingPassResult{staging_pass::kCancelled, std::nullopt, 0};
  }
  if (!db.available()) return StagingPassResult{staging_pass::kSinkFailed, std::nullopt, 0};
  return std::nullopt;
}

// The steps of a staging pass after a read that reached the workbook's end:
// the last commit, the progress report and the findings.
StagingPassResult end_staging_pass(ScratchDb& db, SinkState& state, SinkContext& context,
                                   const xlsx::StatementWorkbook& read, KeptRowFindings& kept,
                                   const std::function<bool()>& cancelled,
                                   const std::function<void(std::uint64_t)>& progress, const domain::RuleSet& rules,
                                   FindingIndexes indexes = FindingIndexes::Rebuild) {
  const auto probe_cancelled = [&] { return cancelled && cancelled(); };
  // A sink failure outranks a cancellation when both have happened. Both are tested before the
  // commit, so a pass that is already lost does not commit its last batch.
  if (context.failed || db.aborted()) return unsuccessful(db, state, context, staging_pass::kSinkFailed);
  if (context.was_cancelled || probe_cancelled()) return unsuccessful(db, state, context, staging_pass::kCancelled);
  auto committed = commit_row_sink(state);
  if (!committed) return unsuccessful(db, state, context, staging_pass::kSinkFailed);
  if (progress) progress(*committed);
  std::vector<domain::interpretation::RowFinding> file_findings;
  // At most one file-level finding is made, however many rows or columns are hidden; otherwise the
  // list goes to the writer empty, next to the kept row findings.
  if (read.has_hidden_content()) {
    domain::interpretation::RowFinding hidden;
    hidden.code = domain::FindingCode::HiddenContent;
    file_findings.push_back(hidden);
  }
  const std::uint8_t findings = write_statement_findings(db, file_findings, cancelled, rules, &kept, indexes);
  if (findings == kFindingsCancelled) return unsuccessful(db, state, context, staging_pass::kCancelled);
  if (findings != kFindingsDone) return unsuccessful(db, state, context, staging_pass::kSinkFailed);
  // A cancellation that arrives while the findings are being written still counts: the rows are
  // committed by now, but the database is aborted and the result is kCancelled instead of kDone.
  if (probe_cancelled()) return unsuccessful(db, state, context, staging_pass::kCancelled);
  return StagingPassResult{staging_pass::kDone, std::nullopt, *committed};
}

// The context keeps plain pointers to `state`, `kept` and `rules`, so all three must outlive it.
// Both callers declare `state` and `kept` before the context, which also destroys them after it.
SinkContext sink_context(SinkState& state, KeptRowFindings& kept, const std::function<bool()>& cancelled,
                         const std::function<void(std::uint64_t)>& progress, const domain::RuleSet& rules) {
  SinkContext context;
  context.state = &state;
  context.cancelled = cancelled;
  context.progress = progress;
  context.rules = &rules;
  context.kept = &kept;
  return context;
}

}  // namespace

std::expected<WorkbookMetadata, MetadataPassFailure> read_workbook_metadata(zip::RandomAccessInput& source,
                                                                            const std::function<bool()>& cancelled,
                                                                            const domain::RuleSet& rules) {
  MetadataContext context;
  context.cancelled = cancelled;
  context.rules = &rules;
  SheetRowStats stats;
  auto read = read_statement_workbook_metadata_rows(source, context, stats);
  if (!read) {
    // Either the reader's error or the context can record a cancellation, so both are asked.
    const bool stopped = read.error().cancelled || context.stopped;
    return std::unexpected(MetadataPassFailure{stopped, std::move(read.error().error)});
  }
  return metadata_of(*read);
}

StagingPassResult run_statement_staging_pass(zip::RandomAccessInput& source, ScratchDb& db,
                                             const std::function<bool()>& cancelled,
                                             const std::function<void(std::uint64_t)>& progress,
                                             const domain::RuleSet& rules) {
  // 1.
  if (auto refused = refused_at_start(db, cancelled)) return *refused;
  SinkState state(db);
  KeptRowFindings kept;
  SinkContext context = sink_context(state, kept, cancelled, progress, rules);
  SheetRowStats stats;
  auto read = read_and_stage_statement_workbook(source, context, stats);
  // 12.
  if (!read) {
    // The sink's own failure is tested first, because a read that ended for that reason would
    // otherwise be reported as a cancellation or a read failure.
    if (context.failed) return unsuccessful(db, state, context, staging_pass::kSinkFailed);
    // The callback is asked once more here, so a cancel request that coincides with a reader error
    // is answered as kCancelled and the reader's error is dropped.
    if (context.was_cancelled || read.error().cancelled || (cancelled && cancelled()))
      return unsuccessful(db, state, context, staging_pass::kCancelled);
    return unsuccessful(db, state, context, staging_pass::kReadFailed, std::move(read.error().error));
  }
  return end_staging_pass(db, state, context, *read, kept, cancelled, progress, rules);
}

// Reads once and fills the two answers in order: a failed read sets only `metadata`, leaving
// `staging` at its default of kSinkFailed with no rows; a whole read sets `metadata` first and
// then lets the staging steps decide `staging`.
StatementPassesResult run_statement_passes(zip::RandomAccessInput& source, ScratchDb& db,
                                           const std::function<bool()>& cancelled,
                                           const std::function<void(std::uint64_t)>& progress,
                                           const domain::RuleSet& rules, FindingIndexes indexes) {
  StatementPassesResult out;
  // A database that cannot take rows is read past, to be reported once the
  // read is whole.
  const bool store = !db.aborted() && db.available();
  // Until the seal: the load, the analysis and the seal walk every row.
  if (store) db.widen_for_bulk_work();
  SinkState state(db);
  KeptRowFindings kept;
  SinkContext context = sink_context(state, kept, cancelled, progress, rules);
  SheetRowStats stats;
  auto read = read_and_stage_statement_workbook(source, context, stats, StagingReadMode{store, true});
  if (!read) {
    // Only a cancellation recorded during the read counts, as in read_workbook_metadata. The
    // callback is not asked again, so a request made after a genuine read failure leaves it a
    // failure.
    const bool stopped = read.error().cancelled || context.was_cancelled;
    out.metadata = std::unexpected(MetadataPassFailure{stopped, std::move(read.error().error)});
    if (store) abort_pass(db, state);
    return out;
  }
  // This moves strings out of *read, which end_staging_pass receives afterwards; that function
  // asks the workbook only for has_hidden_content().
  out.metadata = metadata_of(*read);
  if (!store) {
    // refused_at_start names the reason again: an aborted database gives kSinkFailed, an
    // unavailable one gives kCancelled if the callback now says so and kSinkFailed if not. Should
    // it find nothing to refuse, the default result is kSinkFailed too.
    out.staging = refused_at_start(db, cancelled).value_or(StagingPassResult{});
    return out;
  }
  out.staging = end_staging_pass(db, state, context, *read, kept, cancelled, progress, rules, indexes);
  return out;
}

}  // namespace tovren::staging
