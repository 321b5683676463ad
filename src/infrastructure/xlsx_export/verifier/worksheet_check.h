// The worksheet check of the export verifier: streams one worksheet part and
// verifies its structure, its cells (kinds, references, texts, formats), the
// header row, the styles of "الحركات" against the formats the builder
// creates, every amount and time through the value rules again, the totals
// row and the column widths, and feeds the context's digests and totals.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "infrastructure/xlsx_export/verifier/export_verify_error.h"
#include "parser/common/memory_budget.h"
#include "parser/xlsx/shared_strings.h"
#include "parser/xml/xml_part_reader.h"

namespace tovren::xlsx_export::verifier {

struct WorksheetInputs {
  std::string_view part_name;
  const xlsx::SharedStringTable* shared_strings = nullptr;  // none when the package has no table
  const std::vector<std::string_view>* headers = nullptr;   // none for the information sheet
  SheetKind kind = SheetKind::Information;
  bool reviewed = false;  // information sheet: the review columns were exported
};

// The number of data rows of the sheet, or the first failure; reader errors
// come back as Package with their text form. The reader is released on
// every path.
std::expected<std::uint64_t, ExportVerifyError> verify_export_worksheet(xml::XmlPartReader& reader,
                                                                        const WorksheetInputs& inputs,
                                                                        MemoryBudget& budget, VerifyContext& context);

// The cell format `format` has the style the builder gives the cell of
// `column` (1 = A) in `row` of "الحركات" holding `text`.
bool matches_expected_cell_style(const StyleTable& styles, std::uint64_t format, std::uint32_t column,
                                 std::uint64_t row, bool totals_row, std::string_view text);

// The styles part declares a number format with exactly this id and code.
bool has_number_format(const StyleTable& styles, std::uint32_t id, std::string_view code);

}  // namespace tovren::xlsx_export::verifier
