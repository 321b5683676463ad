// A cell format as callers describe it: font, solid fill, borders,
// alignment, reading order, quote prefix and number format. The workbook
// turns each distinct description into one cell format of its styles part
// and hands back its index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovren::xlsx_export {

// An opaque RGB colour, 0xRRGGBB; stored as "FFRRGGBB".
struct Rgb {
  std::uint32_t value = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum class BorderStyle : std::uint8_t { None, Hair, Thin, Medium };

struct BorderSide {
  BorderStyle style = BorderStyle::None;
  std::optional<Rgb> color;  // none: the spreadsheet's automatic colour
  friend bool operator==(const BorderSide&, const BorderSide&) = default;
};

enum class HorizontalAlignment : std::uint8_t { General, Left, Center, Right };
enum class VerticalAlignment : std::uint8_t { Bottom, Center, Top };
enum class ReadingOrder : std::uint8_t { Context, LeftToRight, RightToLeft };

struct CellFormat {
  std::string font_name = "Calibri";
  double font_size = 11;  // points, 1 to 409
  bool bold = false;
  std::optional<Rgb> font_color;  // none: the spreadsheet's automatic colour
  std::optional<Rgb> fill_color;  // a solid fill; none: no fill
  BorderSide left;
  BorderSide right;
  BorderSide top;
  BorderSide bottom;
  HorizontalAlignment horizontal = HorizontalAlignment::General;
  VerticalAlignment vertical = VerticalAlignment::Bottom;
  bool wrap_text = false;
  ReadingOrder reading_order = ReadingOrder::Context;
  // The cell's text is shown as text even when it looks like a formula.
  bool quote_prefix = false;
  // A number format code; empty is General. Codes with a built-in number
  // ("#,##0.00" is 4) are stored as that number.
  std::string number_format;

  friend bool operator==(const CellFormat&, const CellFormat&) = default;
};

// The index of a cell format in the styles part; 0 is the default format.
using FormatId = std::uint32_t;

}  // namespace tovren::xlsx_export
