// The two passes of a statement workbook over the attempt's source: the
// metadata pass, which reads the whole workbook and only counts its rows, and
// the staging pass, which writes every row into the attempt's scratch
// database through the row sink, commits the last batch, reports the row
// count and stores the findings. Each runs the workbook reader with a fresh
// memory budget; the content classification of the source is the caller's
// step before each pass.
//
// The import reads the workbook once for both (run_statement_passes): the
// reader is deterministic and both passes read, check and fail identically up
// to their sinks, so one read answers what the metadata pass followed by the
// staging pass would answer. A read that fails, or is cancelled, is the
// metadata pass's failure; a staging failure is answered only once the read
// has reached the workbook's end, as the staging pass would only have begun
// after a whole metadata pass.
//
// Contract: runs on the attempt's import host thread, on the ScratchDb's
// connection, with the attempt record's lock held by the caller. Every
// unsuccessful staging pass leaves the ScratchDb aborted (its batch marked
// aborted when one was open, then the probe row), so nothing later can write
// it; so does a failed metadata read of run_statement_passes, whose attempt
// then fails before anything reads its scratch database. The cancellation
// check may read a flag set by another thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "domain/rule_set.h"
#include "infrastructure/staging/row_sink_findings.h"
#include "infrastructure/staging/scratch_database.h"
#include "infrastructure/staging/seal.h"
#include "parser/common/xlsx_error.h"
#include "parser/zip/zip_input.h"

namespace tovren::staging {

struct MetadataPassFailure {
  bool cancelled = false;
  XlsxError error;  // the reader's failure (the sink's "sink_abort" when cancelled)
};

// The metadata pass: the workbook's title, raw headers, document properties
// and hidden-content counts, or the failure.
std::expected<WorkbookMetadata, MetadataPassFailure> read_workbook_metadata(zip::RandomAccessInput& source,
                                                                            const std::function<bool()>& cancelled,
                                                                            const domain::RuleSet& rules);

// The status of a staging pass: 255 done, 0 a read failure (`read_error`
// set), 3 cancelled, 5 the row sink was unusable, aborted, failed to commit,
// or the findings could not be stored.
namespace staging_pass {
inline constexpr std::uint8_t kDone = 255;
inline constexpr std::uint8_t kReadFailed = 0;
inline constexpr std::uint8_t kCancelled = 3;
inline constexpr std::uint8_t kSinkFailed = 5;
}  // namespace staging_pass

struct StagingPassResult {
  std::uint8_t status = staging_pass::kSinkFailed;
  std::optional<XlsxError> read_error;
  std::uint64_t rows_staged = 0;
};

// The staging pass. `progress` receives the number of rows staged after
// every 1000th row and once more, with the committed count, before the
// findings are written. A workbook with hidden rows or columns gets the
// file-level HIDDEN_CONTENT finding.
StagingPassResult run_statement_staging_pass(zip::RandomAccessInput& source, ScratchDb& db,
                                             const std::function<bool()>& cancelled,
                                             const std::function<void(std::uint64_t)>& progress,
                                             const domain::RuleSet& rules);

// Both passes in one read. `metadata` holds the metadata pass's answer; when
// it is a failure, nothing of the staging pass is to be reported and
// `staging` is left as it is.
struct StatementPassesResult {
  std::expected<WorkbookMetadata, MetadataPassFailure> metadata;
  StagingPassResult staging;
};
// `indexes`: what the findings writer does with the indexes of `findings`
// (row_sink_findings.h).
StatementPassesResult run_statement_passes(zip::RandomAccessInput& source, ScratchDb& db,
                                           const std::function<bool()>& cancelled,
                                           const std::function<void(std::uint64_t)>& progress,
                                           const domain::RuleSet& rules,
                                           FindingIndexes indexes = FindingIndexes::Rebuild);

}  // namespace tovren::staging
