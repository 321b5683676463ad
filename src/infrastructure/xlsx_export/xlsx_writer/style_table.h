// The styles part of a workbook: the fonts, fills, borders, number formats
// and cell formats that the added CellFormats need, each distinct record
// stored once. Index 0 of each list is the default (an 11-point Calibri, no
// fill, no border, General); fill 1 is the gray125 pattern that spreadsheet
// programs expect there. Adding an equal CellFormat again gives the same
// FormatId.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/xlsx_export/xlsx_writer/cell_format.h"
#include "infrastructure/xlsx_export/xlsx_writer/write_error.h"

namespace tovren::xlsx_export {

class StyleTable {
 public:
  StyleTable();

  // Refuses an empty or over-long font name (31 characters at most), a size
  // outside 1 to 409 points and texts that XML cannot carry.
  WriteResult<FormatId> add(const CellFormat& format);
  // Number of cell formats, the default included.
  std::size_t size() const { return cell_formats_.size(); }
  // The whole part, "xl/styles.xml".
  std::string xml() const;

 private:
  std::uint32_t intern(std::vector<std::string>& list, std::map<std::string, std::uint32_t>& index,
                       std::string record);

  std::vector<std::string> fonts_;
  std::vector<std::string> fills_;
  std::vector<std::string> borders_;
  std::vector<std::string> cell_formats_;
  std::vector<std::pair<std::uint32_t, std::string>> number_formats_;  // custom ones: id, escaped code
  std::map<std::string, std::uint32_t> font_index_;
  std::map<std::string, std::uint32_t> fill_index_;
  std::map<std::string, std::uint32_t> border_index_;
  std::map<std::string, std::uint32_t> cell_format_index_;
  std::map<std::string, std::uint32_t> number_format_index_;
};

// The built-in number of a format code ("#,##0.00" is 4), or none.
std::optional<std::uint32_t> builtin_number_format(std::string_view code);

}  // namespace tovren::xlsx_export
