// One row of an export as the row source hands it to the row writers, and
// the row source itself: whatever reads the committed rows (the filtered
// results of one account, or the occurrences of one statement import)
// delivers them one at a time, in export order, to a visitor that either
// lets it go on or stops it with an outcome.
//
// Contract: a row lives only for the visit; visitors keep nothing of it. A
// source calls the visitor on the thread that called for_each_row.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "infrastructure/xlsx_export/presentation/workbook_texts.h"

namespace tovren::xlsx_export {

// The occurrence of an export of one import.
struct ExportOccurrence {
  std::int64_t import_id = 0;
  std::string file_name;
  std::int64_t source_row = 0;
  std::string classification;  // "New", "Duplicate", "InFileDuplicate", ...
};

struct ExportRow {
  std::string transaction_reference;  // the transaction's number
  std::string account_key;            // the account's raw identifier
  std::optional<std::string> account_label;
  std::int64_t account_id = 0;
  std::uint8_t review_status_code = 0;                  // 0 to 8
  std::array<std::string, kRawColumns> raw;             // statement columns A to AK
  std::array<std::string, kInterpretedColumns> interpreted;  // in column dictionary order
  std::array<std::string, kReviewColumns> review;       // "review_state" to "decision_rule_version"
  std::optional<ExportOccurrence> occurrence;           // an export of one import only
  std::int64_t transaction_id = 0;
  std::int64_t first_import_id = 0;
};

// Why a visit stopped: an outcome code ("EXPORT_CANCELLED", "EXPORT_FAILED",
// "EXPORT_LIMIT_EXCEEDED", or the source's own) and its message.
struct ExportRowStop {
  std::string code;
  std::string message;
  friend bool operator==(const ExportRowStop&, const ExportRowStop&) = default;
};

// Success lets the source go on; a stop ends the visit and becomes its answer.
using ExportRowVisit = std::expected<void, ExportRowStop>;

class ExportRowVisitor {
 public:
  ExportRowVisitor() = default;
  virtual ~ExportRowVisitor() = default;
  ExportRowVisitor(const ExportRowVisitor&) = delete;
  ExportRowVisitor& operator=(const ExportRowVisitor&) = delete;

  virtual ExportRowVisit visit(const ExportRow& row) = 0;
};

class ExportRowSource {
 public:
  ExportRowSource() = default;
  virtual ~ExportRowSource() = default;
  ExportRowSource(const ExportRowSource&) = delete;
  ExportRowSource& operator=(const ExportRowSource&) = delete;

  // Visits every row in export order; answers the first stop of the visitor,
  // or the source's own failure (a read error) as a stop.
  virtual ExportRowVisit for_each_row(ExportRowVisitor& visitor) = 0;
};

// Runs the visitor over the source and answers what the source answers.
inline ExportRowVisit stream_export_rows(ExportRowSource& source, ExportRowVisitor& visitor) {
  return source.for_each_row(visitor);
}

// The message every stop of the row writers carries.
inline constexpr std::string_view kExportQueryMessage = "The workspace query could not be completed.";

}  // namespace tovren::xlsx_export
