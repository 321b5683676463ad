// Test helper: workbooks written through the XLSX writer in the export's
// shape (its three Arabic sheets, right-to-left views, frozen header rows,
// autofilters, the fonts, fills, borders and number formats of its cells,
// amounts and times through the value rules, texts with leading zeros,
// formula-like starts and escape lookalikes), and what each one must read
// back as.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/xlsx_export/xlsx_writer/zip_writer.h"

namespace tovren::xlsx_export::testing {

struct ExpectedCell {
  enum class Kind { Text, Number, Date, Blank };
  Kind kind = Kind::Text;
  std::string text;              // Text
  double number = 0;             // Number, Date (the serial)
  std::string date;              // Date: "2026-10-08T09:30:00"
  std::string number_format;     // "" for General
  bool quote_prefix = false;
};

struct ExpectedSheet {
  std::string name;
  bool right_to_left = false;
  std::uint32_t frozen_rows = 0;
  std::optional<std::string> autofilter;  // "A1:T4"
  std::map<std::string, ExpectedCell> cells;
  std::map<std::string, double> widths;   // by column letters, as stored
  std::map<std::uint32_t, double> heights;  // by 1-based row
  std::uint32_t rows = 0;                 // the last 1-based row holding a cell
};

struct ExpectedBook {
  std::string name;  // the file name without ".xlsx"
  std::vector<ExpectedSheet> sheets;
  const ExpectedSheet& sheet(std::string_view name) const;
};

// The export's three sheets with a few rows each, written to `folder`/name.xlsx.
ExpectedBook write_export_shaped_book(const std::filesystem::path& folder, const std::string& name,
                                      const ZipWriterOptions& archive = {});
// One sheet of `rows` rows (a text, an amount and a time per row).
ExpectedBook write_long_book(const std::filesystem::path& folder, const std::string& name, std::uint32_t rows);
// One sheet without any cell.
ExpectedBook write_empty_book(const std::filesystem::path& folder, const std::string& name);

}  // namespace tovren::xlsx_export::testing
