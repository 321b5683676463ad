// The export workbook: its three sheets, every cell format, the header rows,
// the totals row, the column widths, the autofilters, the information sheet
// and the save into the temporary file. The export job calls, on its one
// thread: build_export_workbook, write_transaction_headers, the data rows
// (row_writer.h), then finish_export_workbook.
//
// Errors are plain texts; those containing "EXPORT_LIMIT_EXCEEDED" end an
// export with that code, all others with EXPORT_FAILED
// (report_export_failure). The texts never reach the user.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/xlsx_export/presentation/export_information.h"
#include "infrastructure/xlsx_export/presentation/export_values.h"
#include "infrastructure/xlsx_export/presentation/workbook_texts.h"
#include "infrastructure/xlsx_export/xlsx_writer/xlsx_workbook.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace tovren::xlsx_export {

using ExportStatus = std::expected<void, std::string>;

// The most data rows a worksheet holds below its header and above the
// totals row.
inline constexpr std::uint64_t kMaxExportDataRows = 1'048'574;

// Two formats that differ only in the quote prefix (set in `quoted`).
struct FormatPair {
  FormatId plain = 0;
  FormatId quoted = 0;
};

inline constexpr std::size_t kBandKinds = 22;
inline constexpr std::uint8_t kIncomingDirectionKind = 20;
inline constexpr std::uint8_t kOutgoingDirectionKind = 21;

struct ExportFormats {
  FormatPair header, full_text, full_ltr, status_matched, status_unmatched, status_conflict, status_neutral,
      info_text, key_header, key_header_direction;
  std::array<std::array<FormatPair, kBandKinds>, 2> band;  // [band][kind]
  FormatPair totals, totals_amount;
};

// The builder's state, owned by the export job from build_export_workbook
// until finish_export_workbook consumes it.
struct ExportWorkbook {
  std::vector<double> readable_widths;  // 20 once the headers are written
  std::vector<double> full_widths;      // one per full-data column
  std::filesystem::path scratch_dir;
  ExportMinorUnits total_minor = 0;
  std::uint64_t max_data_rows = kMaxExportDataRows;
  std::uint64_t cell_length_limit = 32'767;
  std::unique_ptr<XlsxWorkbook> workbook;
  ExportFormats formats;
  std::vector<StatusCount> status_tally;  // first-seen order, at most 32
  std::uint32_t next_row = 0;             // 1 once the headers are written
  std::uint8_t layout = kResultsLayout;
  platform::FileSystem* file_system = nullptr;  // for the scratch probes
};

inline constexpr std::size_t kMaxStatusLabels = 32;

// The number of columns of "البيانات الكاملة" for a layout (68, 77, 77, 72).
std::uint32_t full_data_column_count(std::uint8_t layout);

// Creates a probe file new in `dir` and removes it again; else
// "EXPORT_FAILED: worksheet scratch directory is not writable: {}". The
// builder, the header writer and the finish probe the export's own scratch
// folder (owner-only, inside the product folder) and nothing else: the
// writer keeps no file anywhere else, in particular none in the shared
// temporary folder. Probe names are ".tovren-worksheet-probe-", the process
// id, "-", a process-wide counter, "-" and 16 random hexadecimal digits.
ExportStatus check_scratch_writable(platform::FileSystem& fs, const std::filesystem::path& dir);

std::expected<ExportWorkbook, std::string> build_export_workbook(platform::FileSystem& fs,
                                                                 const std::filesystem::path& scratch_dir,
                                                                 std::uint64_t max_data_rows,
                                                                 std::uint64_t cell_length_limit,
                                                                 std::uint8_t layout);

ExportStatus write_transaction_headers(ExportWorkbook& book);

// Completes both data sheets, adds the information sheet and saves the
// package into `temp_file` (the temporary workbook as created, still open
// and empty), then flushes it to disk. The file stays open for the hash and
// the verification. The state is consumed on every path.
ExportStatus finish_export_workbook(ExportWorkbook book, platform::WritableFile& temp_file,
                                    const ExportInfoFacts& facts);

ExportStatus write_information_sheet(XlsxWorksheet& sheet, const std::vector<InformationRow>& info_rows,
                                     const std::vector<InformationRow>& status_rows, std::uint64_t cell_length_limit,
                                     const ExportFormats& formats, std::uint8_t layout);

// An empty text writes nothing. Otherwise a text cell with the quoted
// format when the text could be taken for a formula.
ExportStatus write_text_cell(XlsxWorksheet& sheet, std::uint32_t row, std::uint32_t column, std::string_view text,
                             const FormatPair& pair, std::string_view transaction_context,
                             std::string_view field_context);

// UTF-16 units of a text.
std::uint64_t utf16_length(std::string_view text);
ExportStatus check_cell_length(std::string_view transaction_context, std::string_view field_context,
                               std::string_view text, std::uint64_t limit);

// The longest line's character count × 1.15 + 3, kept within 12 and `cap`.
double capped_column_width(std::string_view text, double cap);

ExportStatus set_column_layout(XlsxWorksheet& sheet, std::uint32_t column, double width, FormatId format);

// The format pair of a full-data column: by raw column letter, by
// interpreted field (the match-state fields coloured by the status label),
// and for the review or import columns by layout.
const FormatPair& full_sheet_cell_format(const ExportFormats& formats, std::uint8_t layout, std::uint32_t column,
                                         std::optional<std::string_view> status_label);

// Writes the fixed notice to standard error and answers the outcome code:
// "EXPORT_LIMIT_EXCEEDED" when the text contains it, else "EXPORT_FAILED".
std::string_view report_export_failure(std::string_view error_text);

}  // namespace tovren::xlsx_export
