// The export verifier's entry, its order of checks, the container and the
// package parts (see export_verifier.h).
#include "infrastructure/xlsx_export/verifier/export_verifier.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "domain/unicode_categories.h"
#include "domain/utf8.h"
#include "infrastructure/xlsx_export/presentation/workbook_texts.h"
#include "infrastructure/xlsx_export/verifier/worksheet_check.h"
#include "parser/common/xlsx_budget.h"
#include "parser/xlsx/cell_ref_parse.h"
#include "parser/xlsx/file_input.h"
#include "parser/xlsx/package_names.h"
#include "parser/xlsx/package_part.h"
#include "parser/xlsx/verifier_parts.h"
#include "parser/xml/xml_attribute_lookup.h"

namespace tovren::xlsx_export::verifier {
namespace {

using Kind = ExportVerifyError::Kind;
using Fail = std::unexpected<ExportVerifyError>;

// Reads a finished export workbook back and accepts it only if its package, sheet list, styles,
// cell contents and document properties pass, stopping at the first failure. A file or any random
// access input is opened as a ZIP archive under one memory budget, and run_package_steps then
// works through the parts. Sheet names lead through relationship ids to part paths, and shared
// strings and styles are loaded before the worksheets that need them. The worksheet checks gather
// digests and totals in one shared context, which is compared once both data sheets are read.
// Charges that outlive a step are summed in `held` and released at the end.
ExportVerifyError package_error(const XlsxError& e) { return ExportVerifyError::of(Kind::Package, xlsx_error_debug(e)); }

// Bytes outside A to Z pass through unchanged, so the bytes of multi-byte UTF-8 characters are
// never altered.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `needle` (lower case) occurs in `text` under ASCII case folding.
bool contains_folded(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  // The bound keeps text[i + k] in range: a text of 5 bytes and a needle of 3 are compared at i =
  // 0, 1 and 2. Only the text is folded, so a capital letter in the needle could never match.
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && lower_ascii(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// The attribute `name` written without a prefix.
std::optional<std::string_view> plain_attribute(const xml::XmlEvent& tag, std::string_view name) {
  // Walks a copy of the event's iterator, so each lookup starts at the first attribute and one tag
  // can be searched many times.
  auto it = tag.attributes;
  while (auto a = xml::next_attribute(it)) {
    // A prefixed attribute is passed over even if its local name fits: asking for "id" does not
    // find `r:id`. An attribute that is present but empty gives an empty view, which differs from
    // none.
    if (!a->namespace_name && a->local_name == name) return a->value;
  }
  return std::nullopt;
}

// Compares the namespace and not the prefix, so the relationship id of a sheet is found whatever
// prefix the workbook binds to that namespace.
std::optional<std::string_view> namespaced_attribute(const xml::XmlEvent& tag, std::string_view ns,
                                                     std::string_view name) {
  auto it = tag.attributes;
  while (auto a = xml::next_attribute(it)) {
    if (a->namespace_name && *a->namespace_name == ns && a->local_name == name) return a->value;
  }
  return std::nullopt;
}

// A self-closing tag such as `<sheet .../>` arrives as its own kind, so a test for Start alone
// would miss it.
bool is_start(const xml::XmlEvent& e) { return e.kind == xml::XmlEventKind::Start || e.kind == xml::XmlEventKind::Empty; }

// --- content types, relationships, document properties -------------------

constexpr std::string_view kWorksheetContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

// Searches the part as plain text without parsing it; one occurrence of the worksheet content type
// is enough.
VerifyResult check_content_types(zip::ZipArchive& archive, std::size_t index, MemoryBudget& budget) {
  auto whole = xlsx::read_whole_utf8_entry(archive, index, budget);
  if (!whole) return Fail(package_error(whole.error()));
  // The answer is kept as a bool because the searched text belongs to `whole`, which is given back
  // on the next line before the result is used.
  const bool found = whole->text().find(kWorksheetContentType) != std::string_view::npos;
  xlsx::release_whole_entry(*whole, budget);
  if (!found) {
    return Fail(package_error(
        XlsxError::malformed("missing_worksheet_content_type", XlsxLocation::at_part("[Content_Types].xml"))));
  }
  return {};
}

// Works on one copy of the part in two passes: first a word search over the raw text, then an XML
// walk that collects the Id and Target pairs for sheet_part_path. On success the charges of the
// returned list pass to `held`; on failure they are released here.
std::expected<std::vector<WorkbookRelationship>, ExportVerifyError> read_workbook_relationships(
    zip::ZipArchive& archive, std::size_t index, MemoryBudget& budget, std::uint64_t& held) {
  const std::string name = archive.entry(index).name;
  auto whole = xlsx::read_whole_utf8_entry(archive, index, budget);
  if (!whole) return Fail(package_error(whole.error()));
  // The search covers the whole text, so a word is caught in a relationship's type as well as its
  // target: `externalLinks/externalLink1.xml` folds to a text that contains "externallink".
  for (std::string_view word : {"externallink", "hyperlink", "connections", "vbaproject", "customxml"}) {
    if (contains_folded(whole->text(), word)) {
      xlsx::release_whole_entry(*whole, budget);
      return Fail(package_error(XlsxError::malformed("prohibited_relationship", XlsxLocation::at_part(name))));
    }
  }
  // The copy is moved into the part, so from here on it is the part that has to be released, no
  // longer `whole`.
  auto part = xlsx::open_xml_part_over_copy(std::move(*whole), name, budget);
  if (!part) return Fail(package_error(part.error()));
  std::vector<WorkbookRelationship> out;
  // Kept apart from `held` until the list is complete, so that a failure half way gives back
  // exactly what this list has charged.
  std::uint64_t out_charged = 0;
  for (;;) {
    auto e = xml::next_xml_event(part->reader, budget);
    if (!e) {
      release_budget_charge(budget, out_charged);
      xlsx::release_in_memory_xml_part(*part, budget);
      return Fail(package_error(e.error()));
    }
    if (e->kind == xml::XmlEventKind::Eof) break;
    if (!is_start(*e) || e->local_name != "Relationship") continue;
    auto id = plain_attribute(*e, "Id");
    // Sheets find their relationship by Id, so an entry without one is of no use to them and is
    // skipped. A missing Target is kept as an empty text.
    if (!id) continue;
    auto target = plain_attribute(*e, "Target").value_or("");
    // The list's texts are charged with the copy's budget.
    if (auto c = charge_budget(budget, id->size() + target.size() + 64, XlsxLocation::at_part(name)); !c) {
      release_budget_charge(budget, out_charged);
      xlsx::release_in_memory_xml_part(*part, budget);
      return Fail(package_error(c.error()));
    }
    // Added only after the charge has succeeded, so a refused charge is never released. "rId1"
    // with "worksheets/sheet1.xml" counts 4 + 21 + 64 = 89.
    out_charged += id->size() + target.size() + 64;
    out.push_back({std::string(*id), std::string(target)});
  }
  xlsx::release_in_memory_xml_part(*part, budget);
  held += out_charged;
  return out;
}

// Refuses a property part that contains a user path or has text in one of the two named elements.
// Both ways of writing an empty element pass: `<Company/>` and `<Company></Company>`;
// `<Company>X</Company>` is refused.
VerifyResult check_document_properties(zip::ZipArchive& archive, std::size_t index, MemoryBudget& budget,
                                       std::string_view first, std::string_view second) {
  const std::string name = archive.entry(index).name;
  auto whole = xlsx::read_whole_utf8_entry(archive, index, budget);
  if (!whole) return Fail(package_error(whole.error()));
  // This view points into `whole`, so all searching has to be done before the release below.
  const std::string_view text = whole->text();
  bool suspicious = contains_user_path(text);
  for (std::string_view element : {first, second}) {
    if (suspicious) break;
    const std::string open = "<" + std::string(element) + ">";
    const std::string empty = "<" + std::string(element) + "/>";
    const std::string closed = open + "</" + std::string(element) + ">";
    // The opening tag is present, but neither empty form is, so the element has content.
    if (text.find(open) != std::string_view::npos && text.find(empty) == std::string_view::npos &&
        text.find(closed) == std::string_view::npos) {
      suspicious = true;
    }
  }
  xlsx::release_whole_entry(*whole, budget);
  if (suspicious) return Fail(package_error(XlsxError::malformed("suspicious_metadata", XlsxLocation::at_part(name))));
  return {};
}

// --- workbook sheets and defined names -------------------------------------

bool is_plain_sheet_name_char(char32_t c) {
  // Anything else must be a letter or a decimal digit, so a space is refused. The transactions
  // sheet's name can therefore be written plain, while the two other sheet names contain a space
  // and have to be quoted.
  if (c == U'.' || c == U'_') return true;
  // A code point for which class_of gives no class is refused as well.
  auto cls = domain::class_of(c);
  return cls && (*cls == domain::UnicodeClass::L || *cls == domain::UnicodeClass::Nd);
}

// The sheet part of a range's sheet name: the quoted form unquoted, the plain
// form checked; none when refused.
std::optional<std::string> autofilter_sheet_name(std::string_view part) {
  // Inside quotes any character may stand, and a quote is written twice: `'a''b'` becomes `a'b`.
  if (!part.empty() && part.front() == '\'') {
    // The size test is for a lone quote, which is front and back at once and would make the substr
    // length below wrap around.
    if (part.size() < 2 || part.back() != '\'') return std::nullopt;
    std::string out;
    const std::string_view inner = part.substr(1, part.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\'') {
        // A single quote inside the name is refused; the increment after this test skips the
        // second quote of a pair, so that only one is kept.
        if (i + 1 >= inner.size() || inner[i + 1] != '\'') return std::nullopt;
        ++i;
      }
      out.push_back(inner[i]);
    }
    return out;
  }
  std::size_t pos = 0;
  while (pos < part.size()) {
    // next_code_point moves `pos` forward, which is what ends the loop. An empty part never enters
    // it and comes back as an empty name, left for the caller to match against the sheet list.
    if (!is_plain_sheet_name_char(domain::next_code_point(part, pos))) return std::nullopt;
  }
  return std::string(part);
}

// Accepts `sheet!from:to` with absolute cell references, a listed sheet and a range no wider than
// that sheet. For the transactions sheet `$A$1:$T$501` passes, since T is column 20, and
// `$A$1:$U$501` does not.
bool valid_autofilter(std::string_view content, const std::optional<std::string>& local_sheet_id,
                      const std::vector<SheetRef>& sheets, std::uint8_t layout) {
  if (local_sheet_id) {
    const std::string& id = *local_sheet_id;
    // Requires digits only, so an empty text, a sign or a blank is refused before the conversion.
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    std::uint64_t value = 0;
    auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    // The scope is an index counted from 0: with three sheets 0 to 2 pass and 3 is refused. A
    // number too large for 64 bits sets `ec` and is refused too.
    if (ec != std::errc{} || p != id.data() + id.size() || value >= sheets.size()) return false;
  }
  const std::size_t bang = content.find('!');
  if (bang == std::string_view::npos) return false;
  auto sheet = autofilter_sheet_name(content.substr(0, bang));
  // Brackets mark a reference into another workbook. The plain form cannot contain them, so this
  // test matters for a quoted name.
  if (!sheet || sheet->find_first_of("[]") != std::string::npos) return false;
  // Compares with the sheets read so far, which is why the `sheet` elements must come before the
  // defined names in the workbook part.
  if (std::none_of(sheets.begin(), sheets.end(), [&](const SheetRef& s) { return s.name == *sheet; })) return false;
  const std::string_view range = content.substr(bang + 1);
  const std::size_t colon = range.find(':');
  if (colon == std::string_view::npos) return false;
  auto from = xlsx::parse_absolute_cell_ref(range.substr(0, colon));
  auto to = xlsx::parse_absolute_cell_ref(range.substr(colon + 1));
  // A reversed range is refused, while a range of one cell such as `$A$1:$A$1` passes.
  if (!from || !to || to->column < from->column || to->row < from->row) return false;
  // 16,384 columns (A to XFD) is the width of an XLSX sheet, and it stays the limit for the
  // information sheet. The two lines below narrow it for the data sheets.
  std::uint32_t max_column = 16'384;
  // Equals kTransactionColumns, so the two have to change together.
  if (*sheet == kTransactionsSheetName) max_column = 20;
  // Depends on the layout: 68, 77 or 72 columns, which end at BP, BY or BT.
  if (*sheet == kFullDataSheetName) max_column = static_cast<std::uint32_t>(full_data_headers(layout).size());
  return to->column <= max_column;
}

// Collects the sheets in workbook order and checks each defined name as soon as its end tag
// arrives. While `in_filter` is set, events are taken as the name's content; otherwise only
// `sheet` and `definedName` tags matter.
std::expected<std::vector<SheetRef>, ExportVerifyError> read_workbook_sheets(zip::ZipArchive& archive,
                                                                             std::size_t index, std::uint8_t layout,
                                                                             MemoryBudget& budget, std::uint64_t& held) {
  auto part = xlsx::open_package_part(archive, index, budget);
  if (!part) return Fail(package_error(part.error()));
  std::vector<SheetRef> sheets;
  std::uint64_t charged = 0;
  // Failures inside the loop go through here, so the open part and the charges of the partial list
  // are both given back.
  auto finish = [&](ExportVerifyError e) -> std::expected<std::vector<SheetRef>, ExportVerifyError> {
    xlsx::abandon_package_part(*part, budget);
    release_budget_charge(budget, charged);
    return Fail(std::move(e));
  };
  bool in_filter = false;
  std::optional<std::string> local_sheet_id;
  std::string content;
  for (;;) {
    auto e = xml::next_xml_event(part->reader, budget);
    if (!e) return finish(package_error(e.error()));
    if (e->kind == xml::XmlEventKind::Eof) {
      if (in_filter) return finish(ExportVerifyError::of(Kind::Invalid, "unterminated autofilter definedName in workbook"));
      break;
    }
    if (in_filter) {
      // The content may arrive in several pieces, as text, CDATA or single code points, so it is
      // joined and judged only at the end tag.
      switch (e->kind) {
        case xml::XmlEventKind::Text:
        case xml::XmlEventKind::CData:
          content.append(e->text);
          break;
        case xml::XmlEventKind::Char:
          domain::append_utf8(content, e->code_point);
          break;
        case xml::XmlEventKind::End:
          in_filter = false;
          if (!valid_autofilter(content, local_sheet_id, sheets, layout)) {
            return finish(ExportVerifyError::of(Kind::Invalid, "invalid autofilter definedName range or sheet scope"));
          }
          // Continues the outer loop, not the switch, and so leaves out the size test for a name
          // that has already been checked.
          continue;
        default:
          // Any other event, a child element for example, makes the defined name invalid.
          return finish(ExportVerifyError::of(Kind::Invalid, "nested content in autofilter definedName"));
      }
      // The content is not charged to the budget; this cap, tested after each piece, keeps it
      // small.
      if (content.size() > 256) return finish(ExportVerifyError::of(Kind::Invalid, "oversized autofilter definedName"));
      continue;
    }
    if (!is_start(*e)) continue;
    if (e->local_name == "sheet") {
      // Missing attributes become empty texts and are not refused here; the sheet list check and
      // the path lookup deal with them later.
      SheetRef ref{std::string(plain_attribute(*e, "name").value_or("")),
                   std::string(namespaced_attribute(*e, xlsx::kOfficeRelationshipsNamespace, "id").value_or(""))};
      const std::uint64_t cost = ref.name.size() + ref.relationship_id.size() + 64;
      if (auto c = charge_budget(budget, cost, XlsxLocation::at_part(part->name)); !c) return finish(package_error(c.error()));
      charged += cost;
      sheets.push_back(std::move(ref));
    } else if (e->local_name == "definedName") {
      if (e->kind == xml::XmlEventKind::Empty) return finish(ExportVerifyError::of(Kind::Invalid, "empty definedName in workbook"));
      auto name = plain_attribute(*e, "name");
      if (!name) return finish(ExportVerifyError::of(Kind::Invalid, "definedName without a name in workbook"));
      // `_xlnm._FilterDatabase` is the built-in name that stores an autofilter's range. No other
      // defined name is accepted.
      if (*name != "_xlnm._FilterDatabase") {
        return finish(ExportVerifyError::of(Kind::Invalid, "prohibited definedName '" + std::string(*name) + "' in workbook"));
      }
      auto id = plain_attribute(*e, "localSheetId");
      // Without a localSheetId the scope test is left out, but the range itself is still checked.
      local_sheet_id = id ? std::optional<std::string>(std::string(*id)) : std::nullopt;
      // Needed for a second filter: its content would otherwise be appended to that of the one
      // before.
      content.clear();
      in_filter = true;
    }
  }
  // Handed over before the close, because a failing close returns without using `finish`; the
  // charges are then released from `held` at the end of the verification.
  held += charged;
  if (auto closed = xlsx::close_package_part(*part, budget); !closed) return Fail(package_error(closed.error()));
  return sheets;
}

// Requires exactly the three known sheets in their fixed order. A missing sheet is reported first,
// then a wrong order, then an extra sheet.
VerifyResult check_sheet_list(const std::vector<SheetRef>& sheets) {
  const std::array<std::string_view, 3> names{kTransactionsSheetName, kFullDataSheetName, kInformationSheetName};
  for (auto n : names) {
    if (std::none_of(sheets.begin(), sheets.end(), [&](const SheetRef& s) { return s.name == n; })) {
      return Fail(ExportVerifyError::of(Kind::MissingSheet, std::string(n)));
    }
  }
  // All three names are known to be present here, so three entries hold each name once and only
  // their order can still be wrong.
  if (sheets.size() == 3) {
    if (sheets[0].name != names[0] || sheets[1].name != names[1] || sheets[2].name != names[2]) {
      ExportVerifyError e = ExportVerifyError::of(
          Kind::SheetOrder, std::string(names[0]) + " | " + std::string(names[1]) + " | " + std::string(names[2]));
      e.found = sheets[0].name + " | " + sheets[1].name + " | " + sheets[2].name;
      return Fail(std::move(e));
    }
    return {};
  }
  // More than three sheets remain here, since fewer would already have failed as missing. The
  // first unknown name is reported.
  for (const auto& s : sheets) {
    if (std::find(names.begin(), names.end(), std::string_view(s.name)) == names.end()) {
      return Fail(ExportVerifyError::of(Kind::UnexpectedSheet, s.name));
    }
  }
  // Reached when every name is known but one occurs more than once, so there is no unexpected name
  // to report.
  return Fail(ExportVerifyError::of(Kind::UnexpectedSheet, "?"));
}

// --- styles ------------------------------------------------------------------

template <class T>
std::optional<T> plain_number(std::optional<std::string_view> text) {
  // Absent, empty, signed, non-numeric and overflowing values all give none, so callers cannot
  // confuse them with 0. As a 32-bit number "4294967295" is read and "4294967296" gives none.
  if (!text || text->empty()) return std::nullopt;
  if (!std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  T value{};
  auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc{} || p != text->data() + text->size()) return std::nullopt;
  return value;
}

// An absent attribute and an empty one both give an empty text.
std::string attribute_text(const xml::XmlEvent& e, std::string_view name) {
  return std::string(plain_attribute(e, name).value_or(""));
}

// Every text the table keeps is charged (with a record's fixed size) into
// `held` before it is copied.
std::expected<void, ExportVerifyError> read_styles(zip::ZipArchive& archive, std::size_t index, MemoryBudget& budget,
                                                   StyleTable& table, std::uint64_t& held) {
  // From here one pass fills the table. A start tag either opens a container or is read as part of
  // the open one, and a record's child elements are written to the record added last.
  auto part = xlsx::open_package_part(archive, index, budget);
  if (!part) return Fail(package_error(part.error()));
  enum class Container { None, Fonts, Fills, Borders, NumFmts, CellXfs };
  Container container = Container::None;
  // Name of the element that opened the current container, so that its end tag can be told from
  // those of the elements inside it.
  std::string container_held;
  for (;;) {
    auto e = xml::next_xml_event(part->reader, budget);
    if (!e) {
      xlsx::abandon_package_part(*part, budget);
      return Fail(package_error(e.error()));
    }
    if (e->kind == xml::XmlEventKind::Eof) break;
    if (e->kind == xml::XmlEventKind::End) {
      if (container != Container::None && e->local_name == container_held) container = Container::None;
      continue;
    }
    if (!is_start(*e)) continue;
    {
      // Each start tag is charged, whether or not anything of it is kept: `<sz val="11"/>` costs
      // 96 + 2 = 98.
      std::uint64_t cost = 96;
      auto it = e->attributes;
      while (auto a = xml::next_attribute(it)) cost += a->value.size();
      if (auto c = charge_budget(budget, cost, XlsxLocation::at_part(part->name)); !c) {
        xlsx::abandon_package_part(*part, budget);
        return Fail(package_error(c.error()));
      }
      // Goes straight to the caller's total, so the failure paths below only abandon the part and
      // leave the charges to be released at the end.
      held += cost;
    }
    // Tested at each start tag, so an overlong style list is stopped while it is being read and
    // not after it has filled memory.
    if (table.record_count() > kMaxExportStyleRecords) {
      xlsx::abandon_package_part(*part, budget);
      return Fail(package_error(XlsxError::malformed("too_many_export_styles", XlsxLocation::at_part("xl/styles.xml"))));
    }
    const std::string_view n = e->local_name;
    Container opened = Container::None;
    if (n == "fonts") opened = Container::Fonts;
    if (n == "fills") opened = Container::Fills;
    if (n == "borders") opened = Container::Borders;
    if (n == "numFmts") opened = Container::NumFmts;
    if (n == "cellXfs") opened = Container::CellXfs;
    if (opened != Container::None) {
      container = opened;
      container_held.assign(n);
      // A container such as `<fills/>` has no content, so it is closed at once; otherwise the
      // elements after it would be read as its own.
      if (e->kind == xml::XmlEventKind::Empty) container = Container::None;
      continue;
    }
    switch (container) {
      case Container::Fonts:
        if (n == "font") table.fonts.emplace_back();
        // Guards back(): a child element that comes before the first `font` is ignored.
        if (table.fonts.empty()) break;
        // `<b/>` without a value means bold, so a missing value counts as on and only "0" turns it
        // off.
        if (n == "b") table.fonts.back().bold = plain_attribute(*e, "val").value_or("") != "0";
        if (n == "sz") table.fonts.back().size = attribute_text(*e, "val");
        if (n == "color") table.fonts.back().color = attribute_text(*e, "rgb");
        if (n == "name") table.fonts.back().name = attribute_text(*e, "val");
        break;
      case Container::Fills:
        if (n == "fill") table.fills.emplace_back();
        // The same guard as for fonts; the borders below have it too.
        if (table.fills.empty()) break;
        if (n == "patternFill") table.fills.back().solid = plain_attribute(*e, "patternType").value_or("") == "solid";
        if (n == "fgColor") table.fills.back().fg_color = attribute_text(*e, "rgb");
        break;
      case Container::Borders:
        if (n == "border") table.borders.emplace_back();
        if (table.borders.empty()) break;
        if (n == "left") table.borders.back().left_style = attribute_text(*e, "style");
        if (n == "top") table.borders.back().top_style = attribute_text(*e, "style");
        break;
      case Container::NumFmts:
        if (n == "numFmt") {
          // A format whose id is not a plain number is still recorded, with none as its id.
          table.number_formats.push_back(
              {plain_number<std::uint32_t>(plain_attribute(*e, "numFmtId")), attribute_text(*e, "formatCode")});
        }
        break;
      case Container::CellXfs:
        // `xf` also occurs under cellStyleXfs, which opens no container here, so only the formats
        // that cells refer to are collected. Their order must be kept, because a cell names its
        // format by its position in this list.
        if (n == "xf") {
          StyleCellFormat f;
          f.font_id = plain_number<std::uint64_t>(plain_attribute(*e, "fontId"));
          f.fill_id = plain_number<std::uint64_t>(plain_attribute(*e, "fillId"));
          f.border_id = plain_number<std::uint64_t>(plain_attribute(*e, "borderId"));
          f.num_fmt_id = plain_number<std::uint32_t>(plain_attribute(*e, "numFmtId"));
          f.quote_prefix = plain_attribute(*e, "quotePrefix").value_or("") == "1";
          table.cell_formats.push_back(f);
        } else if (n == "alignment" && !table.cell_formats.empty()) {
          auto& f = table.cell_formats.back();
          f.horizontal_center = plain_attribute(*e, "horizontal").value_or("") == "center";
          f.vertical_center = plain_attribute(*e, "vertical").value_or("") == "center";
          f.wrap_text = plain_attribute(*e, "wrapText").value_or("") == "1";
          f.reading_order = plain_attribute(*e, "readingOrder").value_or("") == "1";
        }
        break;
      case Container::None:
        break;
    }
  }
  if (auto closed = xlsx::close_package_part(*part, budget); !closed) return Fail(package_error(closed.error()));
  return {};
}

std::string trim_blanks(std::string_view s) {
  // Strips the four characters that XML counts as white space; a text made only of blanks becomes
  // empty.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// --- the steps ---------------------------------------------------------------

struct Verification {
  // Both references must outlive this object; verify_export_input declares it after the archive
  // and the budget.
  zip::ZipArchive& archive;
  MemoryBudget& budget;
  // Stays empty when the workbook has no shared strings part.
  std::optional<xlsx::SharedStringTable> shared;
  std::uint64_t held = 0;  // the lists' and the style table's charges
};

// Opens one sheet's part, runs the worksheet check on it and returns the number of rows that check
// reports. The caller compares the number, and the context carries digests and totals from one
// call to the next.
std::expected<std::uint64_t, ExportVerifyError> verify_worksheet_part(Verification& v, const std::string& part_name,
                                                                      const std::vector<std::string_view>* headers,
                                                                      SheetKind kind, bool reviewed,
                                                                      VerifyContext& context) {
  // A relationship may name a part that the archive does not hold; that shows up here, not when
  // the path is built.
  auto index = zip::find_zip_entry(v.archive, part_name);
  if (!index) return Fail(ExportVerifyError::of(Kind::MissingPart, part_name));
  auto part = xlsx::open_package_part(v.archive, *index, v.budget);
  if (!part) return Fail(package_error(part.error()));
  // The shared strings are passed as a null pointer when the workbook has none, and the headers
  // are null for the information sheet.
  WorksheetInputs inputs{part->name, v.shared ? &*v.shared : nullptr, headers, kind, reviewed};
  auto rows = verify_export_worksheet(part->reader, inputs, v.budget, context);
  if (!rows) {
    xlsx::abandon_package_part(*part, v.budget);
    return Fail(rows.error());
  }
  // Closing can fail as well, and the row count is then dropped in favour of that error.
  if (auto closed = xlsx::close_package_part(*part, v.budget); !closed) return Fail(package_error(closed.error()));
  return *rows;
}

// Goes from cheap checks on names and structure to the reading of whole worksheets. Returning
// early needs no clean-up of the shared strings or of `held`, since verify_export_input releases
// both after any outcome.
VerifyResult run_package_steps(Verification& v, std::uint64_t expected_rows, std::uint8_t layout,
                               const std::optional<ExportDigests>& digests, VerifyProgress progress) {
  zip::ZipArchive& archive = v.archive;
  MemoryBudget& budget = v.budget;
  // Forbidden entries.
  for (const auto& entry : archive.entries()) {
    // Looks at entry names, ignoring case, so `xl/vbaProject.bin` and `customXml/item1.xml` are
    // both refused.
    for (std::string_view word : {"vbaproject", "externallink", "connection", "customxml"}) {
      if (contains_folded(entry.name, word)) return Fail(ExportVerifyError::of(Kind::ForbiddenPart, entry.name));
    }
  }
  // Required parts.
  for (std::string_view name : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels"}) {
    // The lookups of these four parts further down are dereferenced without a test and rely on
    // this loop.
    if (!zip::find_zip_entry(archive, name)) return Fail(ExportVerifyError::of(Kind::MissingPart, std::string(name)));
  }
  // The package's root relationships are not looked at, but their entry is
  // read to its end like every other part, so that a damaged one (its CRC,
  // its sizes, its deflate stream) is not published.
  {
    const std::size_t root = *zip::find_zip_entry(archive, "_rels/.rels");
    auto entry = xlsx::open_package_entry(archive, root);
    if (!entry) return Fail(package_error(entry.error()));
    if (auto drained = xlsx::drain_package_entry(**entry, archive.entry(root).name); !drained) {
      return Fail(package_error(drained.error()));
    }
  }
  if (auto r = check_content_types(archive, *zip::find_zip_entry(archive, "[Content_Types].xml"), budget); !r) return r;
  auto relationships = read_workbook_relationships(archive, *zip::find_zip_entry(archive, "xl/_rels/workbook.xml.rels"), budget, v.held);
  if (!relationships) return Fail(relationships.error());
  const std::size_t workbook_index = *zip::find_zip_entry(archive, "xl/workbook.xml");
  auto sheets = read_workbook_sheets(archive, workbook_index, layout, budget, v.held);
  if (!sheets) return Fail(sheets.error());
  // Has to come before the paths are resolved: once it passes, each of the three names belongs to
  // exactly one sheet.
  if (auto r = check_sheet_list(*sheets); !r) return r;
  std::array<std::string, 3> parts;
  const std::array<std::string_view, 3> names{kTransactionsSheetName, kFullDataSheetName, kInformationSheetName};
  for (std::size_t i = 0; i < 3; ++i) {
    auto path = sheet_part_path(*sheets, *relationships, names[i]);
    if (!path) {
      return Fail(ExportVerifyError::of(Kind::MissingPart, "worksheet part for sheet '" + std::string(names[i]) + "'"));
    }
    parts[i] = std::move(*path);
  }
  // This part is optional. If present, it is read before the worksheets, whose cells refer to its
  // strings by index.
  if (auto shared_index = zip::find_zip_entry(archive, "xl/sharedStrings.xml")) {
    auto part = xlsx::open_package_part(archive, *shared_index, budget);
    if (!part) return Fail(package_error(part.error()));
    auto table = xlsx::read_shared_strings(part->reader, budget);
    if (!table) {
      xlsx::abandon_package_part(*part, budget);
      return Fail(package_error(table.error()));
    }
    // Stored in `v` before the part is closed, so the table's charges are released even if the
    // close fails.
    v.shared = std::move(*table);
    if (auto closed = xlsx::close_package_part(*part, budget); !closed) return Fail(package_error(closed.error()));
  }
  // One context serves all three worksheet checks. The styles are read into it first, because
  // those checks receive them only through it.
  VerifyContext context;
  context.expected_rows = expected_rows;
  context.progress = std::move(progress);
  auto styles_index = zip::find_zip_entry(archive, "xl/styles.xml");
  if (!styles_index) return Fail(ExportVerifyError::of(Kind::MissingPart, "xl/styles.xml"));
  if (auto r = read_styles(archive, *styles_index, budget, context.styles, v.held); !r) return r;

  const std::vector<std::string_view> full_headers = full_data_headers(layout);
  const auto& tx = transaction_headers();
  const std::vector<std::string_view> tx_headers(tx.begin(), tx.end());
  auto full_rows = verify_worksheet_part(v, parts[1], &full_headers, SheetKind::FullData, false, context);
  if (!full_rows) return Fail(full_rows.error());
  // A wrong row count ends the verification before the second data sheet is read.
  if (*full_rows != expected_rows) return Fail(ExportVerifyError::row_count(Kind::FullDataRowCount, expected_rows, *full_rows));
  auto tx_rows = verify_worksheet_part(v, parts[0], &tx_headers, SheetKind::Transactions, false, context);
  if (!tx_rows) return Fail(tx_rows.error());
  if (*tx_rows != expected_rows) return Fail(ExportVerifyError::row_count(Kind::TransactionRowCount, expected_rows, *tx_rows));

  // Compared only now, since both data sheets must have been read before the digests can be
  // complete.
  if (context.digest1.finish() != context.digest2.finish()) return Fail(ExportVerifyError::mismatch());
  if (context.transactions_total != context.full_data_total) return Fail(ExportVerifyError::mismatch());
  // Without digests from the caller only the two comparisons above apply; with them, both must
  // match as well.
  if (digests) {
    if (context.digest3.finish() != digests->transactions) return Fail(ExportVerifyError::mismatch());
    if (context.digest4.finish() != digests->full_data) return Fail(ExportVerifyError::mismatch());
  }
  // The only call that passes on whether the layout has review columns. Its row count is not
  // compared with anything.
  auto info = verify_worksheet_part(v, parts[2], nullptr, SheetKind::Information, layout_has_review_columns(layout), context);
  if (!info) return Fail(info.error());

  // The two property parts may be absent, but if present they must pass.
  if (auto core = zip::find_zip_entry(archive, "docProps/core.xml")) {
    if (auto r = check_document_properties(archive, *core, budget, "dc:creator", "cp:lastModifiedBy"); !r) return r;
  }
  if (auto app = zip::find_zip_entry(archive, "docProps/app.xml")) {
    if (auto r = check_document_properties(archive, *app, budget, "Company", "Manager"); !r) return r;
  }
  return {};
}

// The written file, read back through its own descriptor.
class WrittenFileInput final : public zip::RandomAccessInput {
 public:
  // Holds a reference, so the file must outlive this object. The size is the one given at
  // construction and does not follow later changes to the file.
  WrittenFileInput(platform::WritableFile& file, std::uint64_t size) : file_(file), size_(size) {}
  std::expected<std::uint64_t, ReadError> size() override { return size_; }
  ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    auto n = file_.read_at(offset, out);
    // The file's own error is replaced by a general one, so a failed read during the check does
    // not carry its error number.
    if (!n) return std::unexpected(ReadError::plain(ReadErrorKind::Other));
    return *n;
  }

 private:
  platform::WritableFile& file_;
  std::uint64_t size_;
};

}  // namespace

// The size limits leave room for very large exports: 16 GiB for one unpacked part and 32 GiB for
// all of them, with an input of up to 4 GiB less one byte. Memory is held down separately by
// kVerifierMemoryBudget.
ReaderLimits export_verifier_limits() {
  ReaderLimits limits;
  limits.memory_budget = kVerifierMemoryBudget;
  limits.zip_entries = 65'535;
  limits.input_bytes = 4'294'967'295;
  limits.part_decompressed_bytes = 17'179'869'184;
  limits.total_decompressed_bytes = 34'359'738'368;
  limits.compression_ratio = 4'294'967'296;
  limits.ratio_threshold = 102'400;
  return limits;
}

// Finds traces of a local path: a drive such as `C:\`, a leading double backslash, the usual home
// folders, or a drive written with a forward slash.
bool contains_user_path(std::string_view text) {
  for (std::string_view marker : {":\\", "\\\\", "/Users/", "\\Users\\", "/home/"}) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(":/", from);
    if (at == std::string_view::npos) return false;
    if (at + 2 >= text.size() || text[at + 2] != '/') return true;
    from = at + 1;  // resume at the "/" that followed
  }
}

// Joins the two lists: sheet name to relationship id, id to target, target to the entry name in
// the archive. If either lookup fails the result is none, and where a name or an id occurs twice
// the first one counts.
std::optional<std::string> sheet_part_path(const std::vector<SheetRef>& sheets,
                                           const std::vector<WorkbookRelationship>& relationships,
                                           std::string_view sheet_name) {
  auto sheet = std::find_if(sheets.begin(), sheets.end(), [&](const SheetRef& s) { return s.name == sheet_name; });
  if (sheet == sheets.end()) return std::nullopt;
  auto rel = std::find_if(relationships.begin(), relationships.end(),
                          [&](const WorkbookRelationship& r) { return r.id == sheet->relationship_id; });
  if (rel == relationships.end()) return std::nullopt;
  std::string target = trim_blanks(rel->target);
  // A target may start at the package root, but entry names have no leading slash:
  // `/xl/worksheets/sheet1.xml` becomes `xl/worksheets/sheet1.xml`.
  if (!target.empty() && target.front() == '/') target.erase(0, 1);
  if (target.starts_with("xl/")) return target;
  // Other targets are relative to the workbook's folder: `worksheets/sheet1.xml` becomes
  // `xl/worksheets/sheet1.xml`. An empty target gives "xl/".
  return "xl/" + target;
}

// Owns the budget and the archive for one verification and gives back every long-lived charge,
// whatever the steps return.
VerifyResult verify_export_input(zip::RandomAccessInput& input, std::uint64_t expected_rows, std::uint8_t layout,
                                 const std::optional<ExportDigests>& digests, VerifyProgress progress) {
  MemoryBudget budget(kVerifierMemoryBudget);
  auto archive = zip::open_zip_archive(input, budget, export_verifier_limits());
  if (!archive) return Fail(package_error(archive.error()));
  Verification v{*archive, budget, std::nullopt};
  // The result is kept and not returned at once, so that the releases below run after a failure
  // too.
  VerifyResult result = run_package_steps(v, expected_rows, layout, digests, std::move(progress));
  if (v.shared) xlsx::release_shared_strings(*v.shared, budget);
  release_budget_charge(budget, v.held);
  // Comes last because the steps read through the archive until they return.
  archive->release(budget);
  return result;
}

// Takes the file's size once and verifies through the same open file, without opening it again by
// name.
VerifyResult verify_export_workbook(platform::WritableFile& file, std::uint64_t expected_rows, std::uint8_t layout,
                                    const std::optional<ExportDigests>& digests, VerifyProgress progress) {
  auto status = file.status();
  if (!status) {
    // A failed status query is the case reported as Io, together with the system's error.
    ExportVerifyError e = ExportVerifyError::of(Kind::Io);
    e.io = status.error();
    return Fail(std::move(e));
  }
  WrittenFileInput input(file, status->size);
  return verify_export_input(input, expected_rows, layout, digests, std::move(progress));
}

namespace {
std::string decimal(std::uint64_t n) {
  // The largest 64-bit number has 20 digits, so the conversion always fits and its result needs no
  // test.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}
}  // namespace

// Builds the kind's name followed by its details in brackets, for example
// `MissingPart(xl/styles.xml)`.
std::string export_verify_error_text(const ExportVerifyError& e) {
  static constexpr std::array<std::string_view, 14> names{
      "ContentMismatch", "Io",        "Package",          "MissingPart",         "ForbiddenPart",
      "Invalid",         "FormulaCell", "WorksheetLink",  "CellType",            "FullDataRowCount",
      "TransactionRowCount", "MissingSheet", "UnexpectedSheet", "SheetOrder"};
  // The enum value is used as an index without a range test, so the names must stay in the order
  // of Kind and a new kind needs an entry here.
  std::string out(names[static_cast<std::size_t>(e.kind)]);
  switch (e.kind) {
    case Kind::Io:
      out += "(" + decimal(static_cast<std::uint64_t>(e.io.error_number)) + ")";
      break;
    case Kind::FullDataRowCount:
    case Kind::TransactionRowCount:
      // Expected comes first, then actual: `FullDataRowCount(500, 499)`.
      out += "(" + decimal(e.expected) + ", " + decimal(e.actual) + ")";
      break;
    case Kind::SheetOrder:
      out += "(" + e.text + "; " + e.found + ")";
      break;
    case Kind::ContentMismatch:
    case Kind::FormulaCell:
    case Kind::WorksheetLink:
      // These kinds are written as the bare name, without brackets.
      break;
    default:
      // The remaining kinds carry their detail in `text`, so a new kind without a text would end
      // in an empty pair of brackets.
      out += "(" + e.text + ")";
  }
  return out;
}

}  // namespace tovren::xlsx_export::verifier
