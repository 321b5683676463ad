// The fixed texts of an export workbook: the sheet names, the header texts
// of the two data sheets, the column dictionary of the interpreted columns,
// the review and import columns and the totals label. The workbook is
// Arabic first: user-facing texts are Arabic, column codes ASCII snake_case.
//
// Sheet layouts: 0 results without the review columns, 1 and 2 results with
// them, any other value (3) the occurrences of one import with the import
// columns. Every text here is static.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tovren::xlsx_export {

inline constexpr std::string_view kTransactionsSheetName = "الحركات";
inline constexpr std::string_view kFullDataSheetName = "البيانات الكاملة";
inline constexpr std::string_view kInformationSheetName = "معلومات التصدير";
inline constexpr std::string_view kTotalsLabel = "الإجمالي / عدد الحركات";

inline constexpr std::size_t kTransactionColumns = 20;
inline constexpr std::size_t kRawColumns = 37;
inline constexpr std::size_t kInterpretedColumns = 31;
inline constexpr std::size_t kReviewColumns = 9;
inline constexpr std::size_t kImportColumns = 4;

// The sheet layout codes the export job uses.
inline constexpr std::uint8_t kResultsLayout = 2;
inline constexpr std::uint8_t kImportLayout = 3;

// Whether the layout carries the review columns (1, 2) or the import
// columns (any value but 0, 1, 2).
bool layout_has_review_columns(std::uint8_t layout);
bool layout_has_import_columns(std::uint8_t layout);

struct ColumnDictionaryEntry {
  std::string_view code;         // "interpreted_timestamp"
  std::string_view label;        // the Arabic header text
  std::string_view empty_means;  // what an empty cell in the column means
};

struct CodedColumn {
  std::string_view code;
  std::string_view label;
};

// The 20 headers of the transactions sheet, in column order.
const std::array<std::string_view, kTransactionColumns>& transaction_headers();
// The headers of the 37 raw statement columns A to AK.
const std::array<std::string_view, kRawColumns>& raw_headers();
// The letters A to AK of the raw columns.
const std::array<std::string_view, kRawColumns>& raw_column_letters();
// The 31 interpreted columns (full-data columns 38 to 68).
const std::array<ColumnDictionaryEntry, kInterpretedColumns>& column_dictionary();
// The nine review columns ("review_state" to "decision_rule_version").
const std::array<CodedColumn, kReviewColumns>& review_columns();
// The four import columns ("selected_import_id" to "occurrence_classification").
const std::array<CodedColumn, kImportColumns>& import_columns();

// The headers of the full-data sheet: 68 for layout 0, 77 for layouts 1 and
// 2, 72 for any other.
std::vector<std::string_view> full_data_headers(std::uint8_t layout);
// The 20 transaction headers, then full_data_headers(layout), then the
// totals label: every header text the export writes.
std::vector<std::string_view> transaction_sheet_headers(std::uint8_t layout);

}  // namespace tovren::xlsx_export
