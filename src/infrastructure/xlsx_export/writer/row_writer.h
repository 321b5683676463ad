// The two passes over an export's rows. Pass 1 (measure_export_row) writes
// nothing: it checks every row, digests what the sheets will show, collects
// the name facts and refuses an export that breaks a limit before any file
// exists. Pass 2 (write_export_row) writes each row on both data sheets of
// the workbook, in the same order, keeping the running total, the status
// tally and the column widths. Both see the same rows of one read snapshot,
// so pass 2 reproduces what pass 1 measured.
//
// Contract: one thread (the export job's); each pass has its own context,
// created by the job before the pass and read by it afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "infrastructure/xlsx_export/writer/export_name_facts.h"
#include "infrastructure/xlsx_export/writer/export_row.h"
#include "infrastructure/xlsx_export/writer/export_workbook.h"

namespace tovren::xlsx_export {

// The job's side of a pass: its cancel flag and its progress counter.
class ExportProgress {
 public:
  ExportProgress() = default;
  virtual ~ExportProgress() = default;
  ExportProgress(const ExportProgress&) = delete;
  ExportProgress& operator=(const ExportProgress&) = delete;

  virtual bool cancel_requested() = 0;
  virtual void publish(std::uint64_t rows_done) = 0;
};

// The import an export of one import's occurrences must only contain.
struct OccurrenceExpectation {
  std::int64_t import_id = 0;
  std::string file_name;
};

struct OccurrenceProgress {
  std::int64_t last_source_row = 0;
  std::uint64_t new_rows = 0;
  std::uint64_t duplicate_rows = 0;
  std::uint64_t in_file_duplicate_rows = 0;
};

// Columns 68 to 71 of the full-data sheet of an import export: the import
// id, the file name, the source row and the Arabic classification.
using OccurrenceCells = std::array<std::string, kImportColumns>;
using ReadableCells = std::array<std::string, kTransactionColumns>;

// The review columns of a results export and the row's status label.
struct ReviewCells {
  const std::array<std::string, kReviewColumns>* texts = nullptr;
  std::string_view label;
};

// The first raw or interpreted text of pass 1 above the cell length limit.
struct OverLongField {
  std::string field;  // the raw column letter or the interpreted field name
  std::uint64_t units = 0;
};

struct AccountRows {
  std::string account_key;
  std::uint64_t rows = 0;
};

struct MeasurePass final : ExportRowVisitor {
  MeasurePass(ExportProgress& job, std::uint64_t limit, std::optional<OccurrenceExpectation> expected)
      : progress(job), cell_length_limit(limit), expectation(std::move(expected)) {}
  ExportRowVisit visit(const ExportRow& row) override;

  ExportProgress& progress;
  std::uint64_t cell_length_limit;
  std::optional<OccurrenceExpectation> expectation;
  OccurrenceProgress occurrences;
  Sha256 transaction_digest;
  Sha256 full_digest;
  ExportNameFacts name_facts;
  std::vector<StatusCount> status_tally;
  std::map<std::int64_t, AccountRows> account_rows;
  std::uint64_t rows = 0;
  std::optional<OverLongField> over_long;
};

struct WritePass final : ExportRowVisitor {
  WritePass(ExportProgress& job, ExportWorkbook& book, std::optional<OccurrenceExpectation> expected)
      : progress(job), workbook(book), expectation(std::move(expected)) {}
  ExportRowVisit visit(const ExportRow& row) override;

  ExportProgress& progress;
  ExportWorkbook& workbook;
  std::optional<OccurrenceExpectation> expectation;
  OccurrenceProgress occurrences;
  ExportNameFacts name_facts;
  std::uint64_t rows = 0;
};

ExportRowVisit measure_export_row(const ExportRow& row, MeasurePass& pass);
ExportRowVisit write_export_row(const ExportRow& row, WritePass& pass);

// None without an expectation (the row is a row of results); the four
// occurrence cells when the row belongs to the expected import, comes after
// the last source row seen and is New, Duplicate or InFileDuplicate;
// otherwise a stop with EXPORT_FAILED.
std::expected<std::optional<OccurrenceCells>, ExportRowStop> write_occurrence_row(
    OccurrenceProgress& progress, const ExportRow& row, const std::optional<OccurrenceExpectation>& expectation);

ExportStatus write_transaction_row(ExportWorkbook& book, std::string_view transaction_reference,
                                   const std::array<std::string, kRawColumns>& raw,
                                   const std::array<std::string, kInterpretedColumns>& interpreted,
                                   const std::optional<OccurrenceCells>& occurrence,
                                   const std::optional<ReviewCells>& review);

ReadableCells build_readable_cells(const std::array<std::string, kRawColumns>& raw,
                                   const std::array<std::string, kInterpretedColumns>& interpreted,
                                   std::string_view status_label);

std::string match_state_label(std::string_view match_status, std::string_view conflict_state);

}  // namespace tovren::xlsx_export
