// The styles part (see style_table.h). Each record is kept as its XML text;
// equal texts are equal records, which is how duplicates are found.
#include "infrastructure/xlsx_export/xlsx_writer/style_table.h"

#include <array>

#include "domain/utf8.h"
#include "infrastructure/xlsx_export/xlsx_writer/number_text.h"
#include "infrastructure/xlsx_export/xlsx_writer/xml_text.h"
#include "infrastructure/xlsx_export/xlsx_writer/xml_part.h"
#include "parser/xlsx/package_names.h"

namespace tovren::xlsx_export {
namespace {

// Turns cell formats into XML records and stores each distinct record once, so a cell refers to
// its format by a small index. add() validates a format, finds or creates its font, fill, border
// and number format, and joins their ids into an xf record whose position is the FormatId. Ids are
// positions in the lists, with custom number formats counting from 164 instead, so the lists may
// only grow and must keep their order. The constructor fills the reserved positions, and xml()
// writes the lists out.
constexpr std::uint32_t kFirstCustomNumberFormat = 164;

void append_rgb(std::string& out, Rgb color) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.append("FF");
  // Goes from the highest of the six hex digits to the lowest, so 0x1F4E79 becomes FF1F4E79. Bits
  // above the low 24 are ignored.
  for (int shift = 20; shift >= 0; shift -= 4) out.push_back(kHex[(color.value >> shift) & 0xF]);
}

void append_color_element(std::string& out, Rgb color) {
  out.append("<color rgb=\"");
  append_rgb(out, color);
  out.append("\"/>");
}

// The text is also the key by which duplicates are found, so equal fonts must give identical text,
// with the same element order and number form. The font name is the one part that can fail.
WriteResult<std::string> font_record(const CellFormat& f) {
  std::string out = "<font>";
  if (f.bold) out.append("<b/>");
  out.append("<sz val=\"");
  append_number_text(out, f.font_size);
  out.append("\"/>");
  if (f.font_color) append_color_element(out, *f.font_color);
  out.append("<name val=\"");
  if (auto r = append_xml_attribute(out, f.font_name); !r) return std::unexpected(r.error());
  out.append("\"/></font>");
  return out;
}

// A solid pattern is painted in its foreground colour, which is why the fill colour goes into
// fgColor and not bgColor.
std::string fill_record(Rgb color) {
  std::string out = "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"";
  append_rgb(out, color);
  out.append("\"/><bgColor indexed=\"64\"/></patternFill></fill>");
  return out;
}

std::string_view border_style_name(BorderStyle style) {
  switch (style) {
    case BorderStyle::None: return "";
    case BorderStyle::Hair: return "hair";
    case BorderStyle::Thin: return "thin";
    case BorderStyle::Medium: return "medium";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

void append_border_side(std::string& out, std::string_view element, const BorderSide& side) {
  out.push_back('<');
  out.append(element);
  // A side without a style loses its colour too, so formats that differ only in the colour of an
  // absent border share one record.
  if (side.style == BorderStyle::None) {
    out.append("/>");
    return;
  }
  out.append(" style=\"");
  out.append(border_style_name(side.style));
  out.append("\">");
  if (side.color) append_color_element(out, *side.color);
  out.append("</");
  out.append(element);
  out.push_back('>');
}

// The schema fixes the order of the sides, and the closing diagonal element stays empty.
std::string border_record(const CellFormat& f) {
  std::string out = "<border>";
  append_border_side(out, "left", f.left);
  append_border_side(out, "right", f.right);
  append_border_side(out, "top", f.top);
  append_border_side(out, "bottom", f.bottom);
  out.append("<diagonal/></border>");
  return out;
}

// Writes just the settings that differ from the defaults. With none the result is empty, which
// add() reads as a sign to leave out both the element and applyAlignment.
std::string alignment_record(const CellFormat& f) {
  std::string attrs;
  switch (f.horizontal) {
    case HorizontalAlignment::General: break;
    case HorizontalAlignment::Left: attrs.append(" horizontal=\"left\""); break;
    case HorizontalAlignment::Center: attrs.append(" horizontal=\"center\""); break;
    case HorizontalAlignment::Right: attrs.append(" horizontal=\"right\""); break;
  }
  switch (f.vertical) {
    case VerticalAlignment::Bottom: break;
    case VerticalAlignment::Center: attrs.append(" vertical=\"center\""); break;
    case VerticalAlignment::Top: attrs.append(" vertical=\"top\""); break;
  }
  if (f.wrap_text) attrs.append(" wrapText=\"1\"");
  switch (f.reading_order) {
    case ReadingOrder::Context: break;
    case ReadingOrder::LeftToRight: attrs.append(" readingOrder=\"1\""); break;
    case ReadingOrder::RightToLeft: attrs.append(" readingOrder=\"2\""); break;
  }
  if (attrs.empty()) return attrs;
  return "<alignment" + attrs + "/>";
}

void append_id_attribute(std::string& out, std::string_view name, std::uint64_t value) {
  out.push_back(' ');
  out.append(name);
  out.append("=\"");
  append_decimal(out, value);
  out.push_back('"');
}

template <typename List>
void append_list(std::string& out, std::string_view element, const List& records) {
  out.push_back('<');
  out.append(element);
  append_id_attribute(out, "count", records.size());
  out.push_back('>');
  for (const auto& r : records) out.append(r);
  out.append("</");
  out.append(element);
  out.push_back('>');
}

}  // namespace

// Codes are compared character by character, so "general" or "0.000" is not found. A miss is no
// error: add() then gives the code a custom number.
std::optional<std::uint32_t> builtin_number_format(std::string_view code) {
  struct Builtin {
    std::string_view code;
    std::uint32_t id;
  };
  static constexpr std::array<Builtin, 9> kBuiltins{{{"General", 0},
                                                     {"0", 1},
                                                     {"0.00", 2},
                                                     {"#,##0", 3},
                                                     {"#,##0.00", 4},
                                                     {"0%", 9},
                                                     {"0.00%", 10},
                                                     {"@", 49},
                                                     {"", 0}}};
  for (const Builtin& b : kBuiltins) {
    if (b.code == code) return b.id;
  }
  return std::nullopt;
}

// The order of these calls fixes the ids: defaults take 0 and gray125 takes fill 1, so the first
// solid fill gets 2. The xf text must stay identical to what add() builds for a default
// CellFormat; otherwise adding one would give a second record instead of 0.
StyleTable::StyleTable() {
  const CellFormat defaults;
  intern(fonts_, font_index_, *font_record(defaults));
  intern(fills_, fill_index_, "<fill><patternFill patternType=\"none\"/></fill>");
  intern(fills_, fill_index_, "<fill><patternFill patternType=\"gray125\"/></fill>");
  intern(borders_, border_index_, border_record(defaults));
  intern(cell_formats_, cell_format_index_, "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>");
}

// The list's size before the insertion is the position the new record will take. The map copies
// the record as its key, so the original can still be moved into the list.
std::uint32_t StyleTable::intern(std::vector<std::string>& list, std::map<std::string, std::uint32_t>& index,
                                 std::string record) {
  auto [it, inserted] = index.try_emplace(record, static_cast<std::uint32_t>(list.size()));
  if (inserted) list.push_back(std::move(record));
  return it->second;
}

// All refusals come before the first record is stored, so a refused format leaves the table
// unchanged.
WriteResult<FormatId> StyleTable::add(const CellFormat& format) {
  if (format.font_name.empty() || domain::code_point_count(format.font_name) > 31) {
    return write_error(WriteError::Kind::InvalidArgument, "a font name must hold 1 to 31 characters");
  }
  // The negated form also refuses NaN, for which both comparisons are false.
  if (!(format.font_size >= 1 && format.font_size <= 409)) {
    return write_error(WriteError::Kind::InvalidArgument, "a font size must lie between 1 and 409 points");
  }
  auto font = font_record(format);
  if (!font) return std::unexpected(font.error());
  std::uint32_t number_format = 0;
  if (auto builtin = builtin_number_format(format.number_format)) {
    number_format = *builtin;
  } else {
    if (domain::code_point_count(format.number_format) > 255) {
      return write_error(WriteError::Kind::InvalidArgument, "a number format code holds at most 255 characters");
    }
    std::string code;
    if (auto r = append_xml_attribute(code, format.number_format); !r) return std::unexpected(r.error());
    // The first custom code gets 164, the second 165, and a repeated one keeps its number. The key
    // is the escaped text, which xml() can write without escaping it again.
    auto [it, inserted] = number_format_index_.try_emplace(
        code, static_cast<std::uint32_t>(kFirstCustomNumberFormat + number_formats_.size()));
    if (inserted) number_formats_.emplace_back(it->second, code);
    number_format = it->second;
  }
  const std::uint32_t font_id = intern(fonts_, font_index_, std::move(*font));
  // Without a colour the fill is 0, the "none" pattern stored by the constructor.
  const std::uint32_t fill_id = format.fill_color ? intern(fills_, fill_index_, fill_record(*format.fill_color)) : 0;
  const std::uint32_t border_id = intern(borders_, border_index_, border_record(format));
  const std::string alignment = alignment_record(format);

  // In a new table, a bold format with code "0.00" gives numFmtId 2, fontId 1, fillId 0 and
  // borderId 0, with applyNumberFormat and applyFont set, and becomes FormatId 1.
  std::string xf = "<xf";
  append_id_attribute(xf, "numFmtId", number_format);
  append_id_attribute(xf, "fontId", font_id);
  append_id_attribute(xf, "fillId", fill_id);
  append_id_attribute(xf, "borderId", border_id);
  xf.append(" xfId=\"0\"");
  if (number_format != 0) xf.append(" applyNumberFormat=\"1\"");
  if (font_id != 0) xf.append(" applyFont=\"1\"");
  if (fill_id != 0) xf.append(" applyFill=\"1\"");
  if (border_id != 0) xf.append(" applyBorder=\"1\"");
  if (!alignment.empty()) xf.append(" applyAlignment=\"1\"");
  // This attribute has no id of its own but is part of the record's text, so formats that differ
  // in it alone get different FormatIds.
  if (format.quote_prefix) xf.append(" quotePrefix=\"1\"");
  if (alignment.empty()) {
    xf.append("/>");
  } else {
    xf.push_back('>');
    xf.append(alignment);
    xf.append("</xf>");
  }
  return intern(cell_formats_, cell_format_index_, std::move(xf));
}

// The schema fixes the order of the child elements. Formats added after this call are missing from
// the returned text, so it belongs after the last add().
std::string StyleTable::xml() const {
  std::string out(kXmlDeclaration);
  out.append("<styleSheet xmlns=\"");
  out.append(xlsx::kMainNamespace);
  out.append("\">");
  // The element is left out when there are no custom codes; built-in numbers need no entry.
  if (!number_formats_.empty()) {
    out.append("<numFmts");
    append_id_attribute(out, "count", number_formats_.size());
    out.push_back('>');
    for (const auto& [id, code] : number_formats_) {
      out.append("<numFmt");
      append_id_attribute(out, "numFmtId", id);
      out.append(" formatCode=\"");
      out.append(code);
      out.append("\"/>");
    }
    out.append("</numFmts>");
  }
  append_list(out, "fonts", fonts_);
  append_list(out, "fills", fills_);
  append_list(out, "borders", borders_);
  // This single record is the one that xfId 0 refers to, both in the cell formats and in the
  // Normal style below.
  out.append("<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>");
  append_list(out, "cellXfs", cell_formats_);
  out.append("<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>");
  out.append("</styleSheet>");
  return out;
}

}  // namespace tovren::xlsx_export
