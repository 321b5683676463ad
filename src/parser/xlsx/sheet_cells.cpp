// Worksheet rows and cells (see sheet_cells.h). Only text cells are read: a
// shared string (its index), an inline string (its text) or a cell without a
// value; every other cell type is refused at its cell, so no statement text
// is ever produced by formatting a number.
#include "parser/xlsx/sheet_cells.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>

#include "parser/common/xlsx_budget.h"
#include "parser/xlsx/cell_ref_parse.h"
#include "parser/xlsx/package_names.h"
#include "parser/xml/element_text.h"
#include "parser/xml/xml_attribute_lookup.h"
#include "parser/xml/xml_chars.h"
#include "parser/xml/xml_plain_element.h"

namespace tovren::xlsx {
namespace {

using xml::XmlEvent;
using xml::XmlEventKind;

enum class CellType : std::uint8_t { SharedString, InlineString, Number };

bool is_blank_event(const XmlEvent& ev) {
  if (ev.kind == XmlEventKind::Char) return xml::is_xml_space(ev.code_point);
  return xml::is_xml_whitespace_only(ev.text);
}

XlsxError cell_error(FindingCode code, std::string_view reason, std::uint32_t row, std::uint32_t column) {
  return XlsxError::with_reason(code, reason, XlsxLocation::at_cell(CellRef{row, column}));
}

XlsxError malformed_cell(std::string_view reason, std::uint32_t row, std::uint32_t column) {
  return cell_error(FindingCode::MalformedFile, reason, row, column);
}

// Reads the value of `v` up to its end tag: decimal digits only, fitting 32 bits.
XlsxResult<std::uint32_t> read_shared_index(xml::XmlPartReader& reader, MemoryBudget& budget, std::uint32_t row,
                                            std::uint32_t column) {
  std::uint64_t n = 0;
  bool bad = false;
  bool digit_seen = false;
  std::uint64_t depth = 0;
  auto add_digit = [&](std::uint32_t c) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + (c - '0');
      if (n > 0xFFFFFFFFu) {
        bad = true;
        n = 0;
      }
      digit_seen = true;
    } else {
      bad = true;
    }
  };
  for (;;) {
    auto ev = xml::next_xml_event(reader, budget);
    if (!ev) return std::unexpected(ev.error());
    switch (ev->kind) {
      case XmlEventKind::Text:
      case XmlEventKind::CData:
        for (char c : ev->text) add_digit(static_cast<unsigned char>(c));
        break;
      case XmlEventKind::Char:
        add_digit(ev->code_point);
        break;
      case XmlEventKind::Start:
        bad = true;
        ++depth;
        break;
      case XmlEventKind::Empty:
        bad = true;
        break;
      case XmlEventKind::End:
        if (depth > 0) {
          --depth;
          break;
        }
        if (bad || !digit_seen) return std::unexpected(malformed_cell("bad_shared_index", row, column));
        return static_cast<std::uint32_t>(n);
      case XmlEventKind::Eof:
        return std::unexpected(malformed_cell("bad_shared_index", row, column));
    }
  }
}


// The content of a `c` start tag up to its end tag, as the cell's type allows.
XlsxResult<CellValue> read_cell_value(xml::XmlPartReader& xml, SheetRow& current, CellType type,
                                      std::uint64_t value_limit, std::uint32_t row, std::uint32_t column,
                                      MemoryBudget& budget) {
  const auto at_cell = XlsxLocation::at_cell(CellRef{row, column});
  std::optional<CellValue> value;
  auto unexpected_element = [&] { return std::unexpected(malformed_cell("unexpected_element", row, column)); };
  for (;;) {
    auto in = xml::next_xml_event(xml, budget);
    if (!in) return std::unexpected(in.error());
    switch (in->kind) {
      case XmlEventKind::Start:
      case XmlEventKind::Empty: {
        const bool in_empty = in->kind == XmlEventKind::Empty;
        if (is_element(*in, kMainNamespace, "v")) {
          if (type == CellType::InlineString || value) return unexpected_element();
          if (type == CellType::Number) {
            return std::unexpected(cell_error(FindingCode::UnsupportedFile, "numeric_cell", row, column));
          }
          if (in_empty) return std::unexpected(malformed_cell("bad_shared_index", row, column));
          auto index = read_shared_index(xml, budget, row, column);
          if (!index) return std::unexpected(index.error());
          CellValue v;
          v.kind = CellValue::Kind::SharedIndex;
          v.index = *index;
          value.emplace(std::move(v));
        } else if (is_element(*in, kMainNamespace, "f")) {
          return std::unexpected(cell_error(FindingCode::UnsupportedFile, "formula_cell", row, column));
        } else if (is_element(*in, kMainNamespace, "is")) {
          if (type != CellType::InlineString || value) return unexpected_element();
          CellValue v;
          v.kind = CellValue::Kind::Text;
          if (!in_empty) {
            auto text = xml::read_element_text(xml, value_limit, at_cell, budget);
            if (!text) return std::unexpected(text.error());
            std::uint64_t sum = 0;
            if (__builtin_add_overflow(current.text_charged_bytes, text->charged_bytes, &sum)) {
              xml::release_text(text->text, text->charged_bytes, budget);
              return std::unexpected(XlsxError::limit_reached(budget.limit, LimitKind::MemoryBudget, at_cell));
            }
            // The row now holds the text's charge.
            current.text_charged_bytes = sum;
            text->charged_bytes = 0;
            v.text = std::move(*text);
          }
          value.emplace(std::move(v));
        } else if (is_element(*in, kMainNamespace, "extLst")) {
          if (!in_empty) {
            if (auto r = xml::skip_sheet_subtree(xml, budget); !r) return std::unexpected(r.error());
          }
        } else {
          return unexpected_element();
        }
        break;
      }
      case XmlEventKind::Text:
      case XmlEventKind::CData:
      case XmlEventKind::Char:
        if (!is_blank_event(*in)) return std::unexpected(malformed_cell("unexpected_text", row, column));
        break;
      case XmlEventKind::End:
        if (in->local_name != "c") return unexpected_element();
        if (type == CellType::Number) return CellValue{};
        if (!value) return std::unexpected(malformed_cell("missing_value", row, column));
        return std::move(*value);
      case XmlEventKind::Eof:
        return unexpected_element();
    }
  }
}

// The type a cell's `t` value names, or none for a value the event path
// refuses.
std::optional<CellType> plain_cell_type(std::optional<std::string_view> t) {
  using xml::PlainTag;
  if (!t || PlainTag::plain_equal(*t, "n")) return CellType::Number;
  if (PlainTag::plain_equal(*t, "s")) return CellType::SharedString;
  if (PlainTag::plain_equal(*t, "inlineStr")) return CellType::InlineString;
  return std::nullopt;
}

// The decimal digits of a shared-string index (at least one, the value
// within 32 bits), or none.
std::optional<std::uint32_t> plain_index(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// The column of a cell reference that parse_cell_ref accepts and that names
// `row`; none for any other text.
std::optional<std::uint32_t> plain_ref_column(std::string_view text, std::uint32_t row) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::uint32_t column = 0;
  while (i < n && text[i] >= 'A' && text[i] <= 'Z') {
    if (i == 3) return std::nullopt;
    column = column * 26 + static_cast<std::uint32_t>(text[i] - 'A' + 1);
    ++i;
  }
  if (i == 0 || i == n || column > kMaxColumn) return std::nullopt;
  std::uint64_t number = 0;
  for (; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (number > kMaxRow) return std::nullopt;
  }
  if (number == 0 || number != row) return std::nullopt;
  return column;
}

constexpr std::size_t kMaxCellNameBytes = 64;

inline bool is_one_byte(std::string_view s, char c) { return s.size() == 1 && s[0] == c; }

template <std::size_t N>
[[gnu::always_inline]] inline bool starts_with_bytes(const char* p, const char* e, const char (&literal)[N]) {
  if (static_cast<std::size_t>(e - p) < N - 1) return false;
  // A few bytes compared in line (a library call costs more than the bytes).
  for (std::size_t i = 0; i < N - 1; ++i) {
    if (p[i] != literal[i]) return false;
  }
  return true;
}

// One cell of the run as its matcher read it.
struct CellMatch {
  const char* tag_end = nullptr;  // the ">" or "/>" of the `c` start tag
  const char* end = nullptr;      // the byte after the cell
  std::optional<std::string_view> ref;
  std::uint32_t column = 0;       // from ref, when the matcher read it
  std::size_t attributes = 0;
  bool blank = false;
  std::uint32_t index = 0;
  std::size_t digits = 0;         // bytes of the index
};

// The shared-string value after a `c` start tag of type "s" at q (its
// ">"): "<v>", one to ten digits fitting 32 bits, "</v></c>".
[[gnu::always_inline]] inline bool match_index_value(const char* q, const char* e, CellMatch& m) {
  const char* d = q + 1;
  if (!starts_with_bytes(d, e, "<v>")) return false;
  d += 3;
  const char* const digits = d;
  std::uint64_t n = 0;
  while (d != e && static_cast<unsigned char>(*d - '0') <= 9) {
    n = n * 10 + static_cast<std::uint64_t>(*d - '0');
    ++d;
    if (d - digits > 10) return false;
  }
  if (d == digits || n > 0xFFFFFFFFu || !starts_with_bytes(d, e, "</v></c>")) return false;
  m.index = static_cast<std::uint32_t>(n);
  m.digits = static_cast<std::size_t>(d - digits);
  m.end = d + 8;
  return true;
}

// The commonest writing, `<c r="COLROW"/>` or `<c r="COLROW" t="s"><v>N</v></c>`,
// with the row written as `row_text` (no leading zeros).
[[gnu::always_inline]] inline bool match_common_cell(const char* p, const char* e, std::string_view row_text,
                                                     CellMatch& m) {
  if (!starts_with_bytes(p, e, "<c r=\"")) return false;
  const char* q = p + 6;
  std::uint32_t column = 0;
  const char* const letters = q;
  while (q != e && *q >= 'A' && *q <= 'Z' && q - letters < 3) {
    column = column * 26 + static_cast<std::uint32_t>(*q - 'A' + 1);
    ++q;
  }
  if (q == letters || column > kMaxColumn || static_cast<std::size_t>(e - q) < row_text.size() + 1) return false;
  // A row number has at most seven digits: compared byte by byte, inline.
  for (std::size_t i = 0; i < row_text.size(); ++i) {
    if (q[i] != row_text[i]) return false;
  }
  if (q[row_text.size()] != '"') return false;
  m.ref = std::string_view(p + 6, static_cast<std::size_t>(q + row_text.size() - (p + 6)));
  m.column = column;
  q += row_text.size() + 1;
  if (starts_with_bytes(q, e, "/>")) {
    m.tag_end = q;
    m.end = q + 2;
    m.attributes = 1;
    m.blank = true;
    m.digits = 0;
    return true;
  }
  if (!starts_with_bytes(q, e, " t=\"s\">")) return false;
  m.tag_end = q + 6;
  m.attributes = 2;
  m.blank = false;
  return match_index_value(m.tag_end, e, m);
}

// Any other plain writing of the two forms: attributes each after exactly
// one space, name="value", a plain name without a prefix, not "xmlns", not
// repeated, at most eight.
bool match_plain_cell(const char* p, const char* e, CellMatch& m) {
  if (e - p < 4 || p[0] != '<' || p[1] != 'c') return false;
  const char* q = p + 2;
  std::array<std::string_view, 8> names;
  std::size_t count = 0;
  std::optional<std::string_view> type;
  m.ref.reset();
  while (q != e && *q == ' ') {
    ++q;
    const char* const name = q;
    if (q == e || xml::kAsciiNameBytes[static_cast<unsigned char>(*q)] != 1) return false;
    ++q;
    while (q != e && xml::kAsciiNameBytes[static_cast<unsigned char>(*q)] != 0) ++q;
    const std::string_view n(name, static_cast<std::size_t>(q - name));
    if (n.size() > kMaxCellNameBytes || count == names.size() || e - q < 2 || q[0] != '=' || q[1] != '"' ||
        xml::PlainTag::plain_equal(n, "xmlns")) {
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (xml::PlainTag::plain_equal(names[i], n)) return false;
    }
    q += 2;
    const char* const value = q;
    while (q != e && xml::kPlainValueBytes[static_cast<unsigned char>(*q)]) ++q;
    if (q == e || *q != '"') return false;
    const std::string_view v(value, static_cast<std::size_t>(q - value));
    ++q;
    names[count++] = n;
    if (is_one_byte(n, 'r')) {
      m.ref = v;
    } else if (is_one_byte(n, 't')) {
      type = v;
    }
  }
  if (q == e) return false;
  m.attributes = count;
  m.column = 0;
  m.tag_end = q;
  if (*q == '/') {
    // A blank cell: no value, a type that allows none.
    if (e - q < 2 || q[1] != '>' || (type && !is_one_byte(*type, 'n'))) return false;
    m.end = q + 2;
    m.blank = true;
    m.digits = 0;
    return true;
  }
  if (*q != '>' || !type || !is_one_byte(*type, 's')) return false;
  m.blank = false;
  return match_index_value(q, e, m);
}

}  // namespace

// A strict subset of the cells read_plain_cell takes, matched straight on
// the input bytes: `<c` and its attributes, each after exactly one space and
// written name="value" (a plain name without a prefix, not "xmlns", not
// repeated, at most eight of them), then "/>" for a blank cell (no type, or
// type "n"), or "><v>", one to ten digits and "</v></c>" for a shared
// string (type "s"). Every bound of the plain form is kept (the window's
// token capacity, budget room, open-element and attribute slots), and the
// row's checks (reference, order, limits, no growth of the cell list); the
// first element that is anything else ends the run, and is left to the
// general path.
std::size_t SheetReaderAccess::take_plain_cells(SheetReader& reader, std::uint32_t row, std::uint32_t& last_column,
                                                MemoryBudget& budget) {
  xml::PlainWindow window;
  if (!xml::open_plain_window(reader.xml_, budget, window)) return 0;
  if (reader.plain_namespace_generation_ != window.namespace_generation || !reader.plain_namespace_checked_) {
    const auto ns = xml::plain_element_namespace(reader.xml_);
    reader.plain_namespace_is_main_ = ns && *ns == kMainNamespace;
    reader.plain_namespace_generation_ = window.namespace_generation;
    reader.plain_namespace_checked_ = true;
  }
  if (!reader.plain_namespace_is_main_) return 0;
  char row_digits[16];
  const auto written = std::to_chars(row_digits, row_digits + sizeof row_digits, row);
  const std::string_view row_text(row_digits, static_cast<std::size_t>(written.ptr - row_digits));
  SheetRow& current = reader.row_;
  const char* const begin = window.unread.data();
  const char* const e = begin + window.unread.size();
  const char* p = begin;
  std::uint64_t most_names = 0;
  std::size_t taken = 0;
  CellMatch m;
  while (current.cells.size() != current.cells.capacity() && reader.cells_seen_ < reader.cell_limit_) {
    if (!match_common_cell(p, e, row_text, m) && !match_plain_cell(p, e, m)) break;
    const std::size_t content = static_cast<std::size_t>(m.tag_end - (p + 1));
    const std::uint64_t names_open = m.blank ? 0 : 2;
    const std::size_t bytes = static_cast<std::size_t>(m.end - p);
    if (m.attributes > window.attribute_slots || content > window.token_capacity ||
        m.digits > window.token_capacity || window.free_open_slots < names_open || names_open > window.room ||
        bytes + 1 > window.room - names_open) {
      break;
    }
    std::uint32_t column = last_column + 1;
    if (m.column != 0) {
      column = m.column;
    } else if (m.ref) {
      auto ref_column = plain_ref_column(*m.ref, row);
      if (!ref_column) break;
      column = *ref_column;
    }
    if (column <= last_column || column > reader.column_limit_) break;
    CellValue value;
    if (!m.blank) {
      value.kind = CellValue::Kind::SharedIndex;
      value.index = m.index;
    }
    current.cells.push_back(SheetCell{column, std::move(value)});
    ++reader.cells_seen_;
    last_column = column;
    most_names = std::max(most_names, names_open);
    p = m.end;
    ++taken;
  }
  if (taken > 0) xml::take_plain_elements(reader.xml_, static_cast<std::size_t>(p - begin), most_names, budget);
  return taken;
}

// A cell read in one step from a plain element (see xml_plain_element.h):
// taken only when the events would give it without any finding, and then
// with the same effects on the row, the counters and the budget. A blank
// cell (an empty `c`, or one holding only white space) and a cell holding a
// shared-string index qualify; any other cell is left to the events.
XlsxResult<bool> SheetReaderAccess::read_plain_cell(SheetReader& reader, const xml::PlainElement& plain,
                                                    std::uint32_t row, std::uint32_t& last_column,
                                                    MemoryBudget& budget) {
  using xml::PlainTag;
  const PlainTag& c = plain.tags[0];
  if (!PlainTag::plain_equal(c.name, "c")) return false;
  // The namespace is compared once per generation of the bindings.
  if (reader.plain_namespace_generation_ != plain.namespace_generation || !reader.plain_namespace_checked_) {
    const auto ns = xml::plain_element_namespace(reader.xml_);
    reader.plain_namespace_is_main_ = ns && *ns == kMainNamespace;
    reader.plain_namespace_generation_ = plain.namespace_generation;
    reader.plain_namespace_checked_ = true;
  }
  if (!reader.plain_namespace_is_main_) return false;
  std::uint32_t column = 0;
  if (auto r = c.attribute("r")) {
    auto ref_column = plain_ref_column(*r, row);
    if (!ref_column || *ref_column <= last_column) return false;
    column = *ref_column;
  } else {
    column = last_column + 1;
  }
  if (column > reader.column_limit_ || reader.cells_seen_ >= reader.cell_limit_) return false;
  const auto type = plain_cell_type(c.attribute("t"));
  if (!type) return false;
  CellValue value;
  if (plain.empty || plain.depth == 1) {
    // No value: a blank cell when its type allows one.
    if (*type != CellType::Number || !xml::is_xml_whitespace_only(plain.text)) return false;
  } else if (plain.depth == 2 && PlainTag::plain_equal(plain.tags[1].name, "v") && *type == CellType::SharedString) {
    auto index = plain_index(plain.text);
    if (!index) return false;
    value.kind = CellValue::Kind::SharedIndex;
    value.index = *index;
  } else if (plain.depth == 3 && PlainTag::plain_equal(plain.tags[1].name, "is") &&
             PlainTag::plain_equal(plain.tags[2].name, "t") && *type == CellType::InlineString) {
    if (!xml::plain_text_fits(plain.text, plain.charged_names, reader.value_limit_, budget)) return false;
    // The row's sum of text charges must stay within 64 bits, as it does.
    if (reader.row_.text_charged_bytes > UINT64_MAX / 2) return false;
    value.kind = CellValue::Kind::Text;
  } else {
    return false;
  }
  SheetRow& current = reader.row_;
  if (current.cells.size() == current.cells.capacity()) return false;
  xml::take_plain_element(reader.xml_, plain, budget);
  if (value.kind == CellValue::Kind::Text) {
    // The text read as the events read it; the row holds its charge.
    auto text = xml::plain_item_text(plain.text, plain.charged_names, reader.value_limit_,
                                     XlsxLocation::at_cell(CellRef{row, column}), budget);
    if (!text) return std::unexpected(std::move(text.error()));
    current.text_charged_bytes += text->charged_bytes;
    text->charged_bytes = 0;
    value.text = std::move(*text);
  }
  last_column = column;
  ++reader.cells_seen_;
  current.cells.push_back(SheetCell{column, std::move(value)});
  return true;
}

XlsxResult<void> SheetReaderAccess::read_row_cells(SheetReader& reader, std::uint32_t row, bool hidden,
                                                   bool row_tag_empty, MemoryBudget& budget) {
  const auto at_row = XlsxLocation::at_row(row);
  if (row <= reader.last_row_) return std::unexpected(XlsxError::malformed("row_order", at_row));
  if (reader.rows_seen_ >= reader.row_limit_) {
    return std::unexpected(XlsxError::limit_reached(reader.row_limit_, LimitKind::Rows, at_row));
  }
  ++reader.rows_seen_;
  SheetRow& current = reader.row_;
  current.row = row;
  current.hidden = hidden;
  reader.last_row_ = row;
  if (row_tag_empty) return {};
  std::uint32_t last_column = 0;
  xml::XmlPartReader& xml = reader.xml_;

  xml::PlainElement plain;
  for (;;) {
    if (take_plain_cells(reader, row, last_column, budget) > 0) continue;
    std::string_view closed;
    if (xml::take_plain_end_tag(xml, budget, closed)) {
      if (closed != "row") return std::unexpected(XlsxError::malformed("unexpected_element", at_row));
      return {};
    }
    if (xml::peek_plain_element(xml, budget, plain)) {
      auto taken = read_plain_cell(reader, plain, row, last_column, budget);
      if (!taken) return std::unexpected(std::move(taken.error()));
      if (*taken) continue;
    }
    auto ev = xml::next_xml_event(xml, budget);
    if (!ev) return std::unexpected(ev.error());
    switch (ev->kind) {
      case XmlEventKind::Start:
      case XmlEventKind::Empty: {
        const bool empty = ev->kind == XmlEventKind::Empty;
        if (is_element(*ev, kMainNamespace, "extLst")) {
          if (!empty) {
            if (auto r = xml::skip_sheet_subtree(xml, budget); !r) return r;
          }
          break;
        }
        if (!is_element(*ev, kMainNamespace, "c")) {
          return std::unexpected(XlsxError::malformed("unexpected_element", at_row));
        }
        // Cell attributes: the column and the type.
        std::uint32_t column = 0;
        if (auto r = xml::find_attribute(*ev, "r")) {
          auto ref = parse_cell_ref(*r);
          if (!ref) return std::unexpected(XlsxError::malformed("bad_cell_ref", at_row));
          if (ref->row != row) return std::unexpected(malformed_cell("cell_row_mismatch", row, ref->column));
          if (ref->column <= last_column) return std::unexpected(malformed_cell("cell_order", row, ref->column));
          column = ref->column;
        } else {
          column = last_column + 1;  // never wraps: the column limit stops the row first
        }
        const auto at_cell = XlsxLocation::at_cell(CellRef{row, column});
        if (column > reader.column_limit_) {
          return std::unexpected(XlsxError::limit_reached(reader.column_limit_, LimitKind::Columns, at_cell));
        }
        last_column = column;
        if (reader.cells_seen_ >= reader.cell_limit_) {
          return std::unexpected(XlsxError::limit_reached(reader.cell_limit_, LimitKind::Cells, at_cell));
        }
        ++reader.cells_seen_;
        CellType type = CellType::Number;
        if (auto t = xml::find_attribute(*ev, "t")) {
          if (*t == "n") {
            type = CellType::Number;
          } else if (*t == "s") {
            type = CellType::SharedString;
          } else if (*t == "inlineStr") {
            type = CellType::InlineString;
          } else if (*t == "b") {
            return std::unexpected(cell_error(FindingCode::UnsupportedFile, "boolean_cell", row, column));
          } else if (*t == "d") {
            return std::unexpected(cell_error(FindingCode::UnsupportedFile, "date_cell", row, column));
          } else if (*t == "e") {
            return std::unexpected(cell_error(FindingCode::UnsupportedFile, "error_cell", row, column));
          } else if (*t == "str") {
            return std::unexpected(cell_error(FindingCode::UnsupportedFile, "formula_string_cell", row, column));
          } else {
            return std::unexpected(malformed_cell("bad_cell_type", row, column));
          }
        }

        // The value.
        CellValue value;
        if (empty) {
          if (type != CellType::Number) return std::unexpected(malformed_cell("missing_value", row, column));
        } else {
          auto read = read_cell_value(xml, current, type, reader.value_limit_, row, column, budget);
          if (!read) return std::unexpected(read.error());
          value = std::move(*read);
        }
        // Grows by exactly one record; a refused growth leaves an inline
        // text's charge in text_charged_bytes, given back with the row.
        if (current.cells.size() == current.cells.capacity()) {
          if (auto r = reserve_budgeted(budget, current.cells, current.cells_charged_bytes, 1, SheetCell::kChargedBytes,
                                        at_cell);
              !r) {
            return r;
          }
        }
        current.cells.push_back(SheetCell{column, std::move(value)});
        break;
      }
      case XmlEventKind::End:
        if (ev->local_name != "row") return std::unexpected(XlsxError::malformed("unexpected_element", at_row));
        return {};
      case XmlEventKind::Text:
      case XmlEventKind::CData:
      case XmlEventKind::Char:
        if (!is_blank_event(*ev)) return std::unexpected(XlsxError::malformed("unexpected_text", at_row));
        break;
      case XmlEventKind::Eof:
        return std::unexpected(XlsxError::malformed("unexpected_element", at_row));
    }
  }
}

}  // namespace tovren::xlsx
