// The streaming reader of the statement worksheet. open_worksheet reads the
// elements before the sheet data (hidden columns, the zero-height default,
// merged ranges), next_sheet_row hands out one row at a time, and
// finish_worksheet reads the rest of the part. Only the current row is held:
// its inline texts are given back when the next row is pulled, while its
// cell list keeps its capacity.
//
// Contract:
// - The byte source under the XML reader (the worksheet's entry reader) is
//   borrowed and must outlive the SheetReader.
// - The row answered by next_sheet_row is valid until the next call.
// - The first failure of next_sheet_row poisons the reader: every later call
//   answers "reader_poisoned".
// - release_sheet_reader gives back every charge the reader holds (the XML
//   reader, the row's cell list and texts). finish_worksheet releases on
//   every outcome. Dropping a reader without releasing it gives nothing back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "parser/common/memory_budget.h"
#include "parser/common/reader_limits.h"
#include "parser/common/xlsx_error.h"
#include "parser/xlsx/sheet_row.h"
#include "parser/xml/xml_part_reader.h"

namespace tovren::xlsx {

inline constexpr std::uint32_t kStatementColumns = 37;

struct WorksheetSummary {
  std::uint32_t hidden_columns = 0;  // hidden statement columns A to AK
  bool zero_height = false;
};

class SheetReader {
 public:
  SheetReader(SheetReader&&) noexcept = default;
  SheetReader& operator=(SheetReader&&) noexcept = default;
  SheetReader(const SheetReader&) = delete;
  SheetReader& operator=(const SheetReader&) = delete;

  const std::string& part_name() const { return part_name_; }
  bool poisoned() const { return poisoned_; }
  bool data_ended() const { return state_ != State::InSheetData; }
  std::uint32_t rows_seen() const { return rows_seen_; }
  std::uint64_t cells_seen() const { return cells_seen_; }
  WorksheetSummary summary() const;

 private:
  enum class State : std::uint8_t { InSheetData, DataEnded, Released };

  SheetReader(xml::XmlPartReader reader, const ReaderLimits& limits);

  friend XlsxResult<SheetReader> open_worksheet(xml::XmlPartReader reader, MemoryBudget& budget,
                                                const ReaderLimits& limits);
  friend XlsxResult<const SheetRow*> next_sheet_row(SheetReader& reader, MemoryBudget& budget);
  friend XlsxResult<WorksheetSummary> finish_worksheet(SheetReader& reader, MemoryBudget& budget);
  friend void release_sheet_reader(SheetReader& reader, MemoryBudget& budget);
  friend struct SheetReaderAccess;
  friend struct SheetParts;

  xml::XmlPartReader xml_;
  std::string part_name_;
  SheetRow row_;
  std::uint32_t last_row_ = 0;
  std::uint32_t rows_seen_ = 0;
  std::uint64_t cells_seen_ = 0;
  std::uint32_t row_limit_;
  std::uint32_t column_limit_;
  std::uint64_t cell_limit_;
  std::uint64_t value_limit_;
  std::array<bool, kStatementColumns> hidden_columns_{};
  bool zero_height_ = false;
  bool poisoned_ = false;
  // Whether the default namespace of the one-step cells is the main one, for
  // the namespace bindings' generation it was found under.
  bool plain_namespace_checked_ = false;
  bool plain_namespace_is_main_ = false;
  std::uint64_t plain_namespace_generation_ = 0;
  State state_ = State::InSheetData;
};

// Reads the worksheet prelude from an XML reader just opened over the
// worksheet part (the reader is taken over). On failure everything is given
// back.
XlsxResult<SheetReader> open_worksheet(xml::XmlPartReader reader, MemoryBudget& budget,
                                       const ReaderLimits& limits = ReaderLimits::import_defaults());

// The next row, nullptr when the sheet data has ended, or the failure.
XlsxResult<const SheetRow*> next_sheet_row(SheetReader& reader, MemoryBudget& budget);

// Drains the remaining rows, reads the rest of the part and releases the
// reader (on every outcome).
XlsxResult<WorksheetSummary> finish_worksheet(SheetReader& reader, MemoryBudget& budget);

void release_sheet_reader(SheetReader& reader, MemoryBudget& budget);

// The row number of a `row` tag from `r` (digits only, 1 to 1,048,576) or
// `last_row` + 1, and its hidden flag. Exposed for the export verifier.
XlsxResult<std::pair<std::uint32_t, bool>> read_row_attributes(const xml::XmlEvent& row_tag, std::uint32_t last_row,
                                                               std::string_view part_name);

}  // namespace tovren::xlsx
