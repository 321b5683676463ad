// The values one export verification shares between its package checks and
// its worksheet checks: the verifier's error, the style table read from the
// styles part, the context the worksheet checks fill, and the sheet kinds.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "infrastructure/xlsx_export/presentation/export_values.h"
#include "platform/platform_error.h"

namespace tovren::xlsx_export::verifier {

// One verification failure. `text` carries the variant's text (Package,
// MissingPart, ForbiddenPart, Invalid, CellType, MissingSheet,
// UnexpectedSheet, and the expected order of SheetOrder); `found` the found
// order of SheetOrder; `expected` and `actual` the row counts of the two
// count variants; `io` the system error of Io.
struct ExportVerifyError {
  enum class Kind : std::uint8_t {
    ContentMismatch,
    Io,
    Package,
    MissingPart,
    ForbiddenPart,
    Invalid,
    FormulaCell,
    WorksheetLink,
    CellType,
    FullDataRowCount,
    TransactionRowCount,
    MissingSheet,
    UnexpectedSheet,
    SheetOrder,
  };
  Kind kind = Kind::ContentMismatch;
  std::string text;
  std::string found;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  platform::PlatformError io;

  static ExportVerifyError of(Kind kind, std::string text = {}) {
    ExportVerifyError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
  }
  static ExportVerifyError mismatch() { return of(Kind::ContentMismatch); }
  static ExportVerifyError row_count(Kind kind, std::uint64_t expected, std::uint64_t actual) {
    ExportVerifyError e = of(kind);
    e.expected = expected;
    e.actual = actual;
    return e;
  }
  friend bool operator==(const ExportVerifyError&, const ExportVerifyError&) = default;
};

// The variant's name and its carried values, for tests and examination.
std::string export_verify_error_text(const ExportVerifyError& error);

struct StyleFont {
  std::string name, size, color;
  bool bold = false;
};
struct StyleFill {
  std::string fg_color;
  bool solid = false;
};
struct StyleBorder {
  std::string left_style, top_style;
};
struct StyleNumberFormat {
  std::optional<std::uint32_t> id;
  std::string format_code;
};
struct StyleCellFormat {
  std::optional<std::uint64_t> font_id, fill_id, border_id;
  std::optional<std::uint32_t> num_fmt_id;
  bool quote_prefix = false, horizontal_center = false, vertical_center = false, wrap_text = false,
       reading_order = false;
};

// Read from "xl/styles.xml"; a text the file does not give is empty, a
// number that is absent or not plain decimal is absent.
struct StyleTable {
  std::vector<StyleFont> fonts;
  std::vector<StyleFill> fills;
  std::vector<StyleBorder> borders;
  std::vector<StyleNumberFormat> number_formats;
  std::vector<StyleCellFormat> cell_formats;
  std::size_t record_count() const {
    return fonts.size() + fills.size() + borders.size() + number_formats.size() + cell_formats.size();
  }
};

enum class SheetKind : std::uint8_t { FullData = 0, Transactions = 1, Information = 2 };

// Filled by the worksheet checks of one verification, finished by the
// package checks.
struct VerifyContext {
  std::array<double, 20> widths;  // expected widths of A to T of "الحركات"; NaN: none yet
  ExportMinorUnits transactions_total = 0;
  ExportMinorUnits full_data_total = 0;
  Sha256 digest1, digest2, digest3, digest4;
  std::uint64_t expected_rows = 0;
  StyleTable styles;
  // The data rows of both data sheets checked so far; `progress` (may be
  // empty) is told them at every 1,024th.
  std::uint64_t rows_checked = 0;
  std::function<void(std::uint64_t)> progress;

  VerifyContext() { widths.fill(std::numeric_limits<double>::quiet_NaN()); }
  void count_checked_row() {
    if (++rows_checked % 1024 == 0 && progress) progress(rows_checked);
  }
};

}  // namespace tovren::xlsx_export::verifier
