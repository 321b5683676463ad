// The workbook and its package (see xlsx_workbook.h).
#include "infrastructure/xlsx_export/xlsx_writer/xlsx_workbook.h"

#include <string>

#include "infrastructure/xlsx_export/xlsx_writer/number_text.h"
#include "infrastructure/xlsx_export/xlsx_writer/xml_part.h"
#include "infrastructure/xlsx_export/xlsx_writer/xml_text.h"
#include "parser/xlsx/package_names.h"
#include "parser/xml/xml_chars.h"

namespace tovren::xlsx_export {
namespace {

using xlsx::equals_folded;

// `why` continues the phrase "the worksheet name ...", so each reason passed in begins with a
// verb.
std::unexpected<WriteError> bad_name(std::string why) {
  return write_error(WriteError::Kind::InvalidName, "the worksheet name " + why);
}

// Checks the rules that depend on the name alone; add_worksheet compares it with the other sheets.
// The steps build on each other: the escaping pass proves that the text decodes, and the length
// test proves that it has a first and last character.
WriteStatus check_sheet_name(std::string_view name) {
  // Only the verdict of the append counts and the escaped text is dropped. workbook_xml relies on
  // this check when it ignores the result of the same call.
  std::string escaped;
  if (auto r = append_xml_attribute(escaped, name); !r) return bad_name("holds a character XML cannot carry");
  std::size_t units = 0;
  for (std::size_t i = 0; i < name.size();) {
    auto d = xml::decode_utf8(name.substr(i));  // valid: checked above
    // XML itself allows tab, line feed and carriage return, so the check above lets them through
    // and this one refuses them.
    if (d->code_point < 0x20) return bad_name("holds a control character");
    // A code point above U+FFFF takes a surrogate pair in UTF-16. Fifteen emoji and one letter
    // make 15 × 2 + 1 = 31 units and pass; sixteen emoji make 32 and are refused.
    units += d->code_point > 0xFFFF ? 2u : 1u;
    i += d->length;
  }
  // Must come before the apostrophe test, because front() and back() are undefined on an empty
  // view.
  if (units == 0 || units > 31) return bad_name("must hold 1 to 31 characters");
  if (name.find_first_of(":\\/?*[]") != std::string_view::npos) return bad_name("holds one of : \\ / ? * [ ]");
  if (name.front() == '\'' || name.back() == '\'') return bad_name("must not begin or end with an apostrophe");
  if (equals_folded(name, "History")) return bad_name("History is reserved");
  return {};
}

// Turns the index from 0 into a part number from 1: index 0 gives xl/worksheets/sheet1.xml. The
// content types, the relationships and the archive entries all take the name from here, so they
// agree.
std::string sheet_part_name(std::size_t index) {
  std::string out = "xl/worksheets/sheet";
  append_decimal(out, index + 1);
  out.append(".xml");
  return out;
}

// One Relationship element.
void append_relationship(std::string& out, std::size_t id, std::string_view type, std::string_view target) {
  // `type` and `target` go in unescaped, so callers may pass only text that needs no escaping in
  // an attribute.
  out.append("<Relationship Id=\"rId");
  append_decimal(out, id);
  out.append("\" Type=\"");
  out.append(type);
  out.append("\" Target=\"");
  out.append(target);
  out.append("\"/>");
}

}  // namespace

XlsxWorkbook::XlsxWorkbook(WorkbookOptions options) : options_(std::move(options)) {}

WriteResult<FormatId> XlsxWorkbook::add_format(const CellFormat& format) {
  if (saved_) return write_error(WriteError::Kind::State, "the workbook was saved already");
  return styles_.add(format);
}

// The returned pointer stays valid as sheets are added, since a growing vector moves the
// unique_ptrs and not the worksheets.
WriteResult<XlsxWorksheet*> XlsxWorkbook::add_worksheet(std::string_view name) {
  if (saved_) return write_error(WriteError::Kind::State, "the workbook was saved already");
  if (auto r = check_sheet_name(name); !r) return std::unexpected(r.error());
  // Runs before the body is created, so a duplicate name leaves no scratch file behind. After
  // "Data", "DATA" is refused too.
  for (const auto& sheet : sheets_) {
    if (equals_folded(sheet->name(), name)) return std::unexpected(bad_name("is used already").error());
  }
  auto body = SheetBody::create(options_.scratch_folder, options_.archive.compression_level);
  if (!body) return std::unexpected(body.error());
  // The size before the push is the new sheet's index, so the first sheet gets 0. The sheet keeps
  // a reference to `styles_` and therefore also knows formats added later.
  sheets_.push_back(std::make_unique<XlsxWorksheet>(std::string(name), static_cast<std::uint32_t>(sheets_.size()),
                                                    styles_, std::move(*body)));
  return sheets_.back().get();
}

// Compares exactly, unlike the duplicate check: with a sheet "Data", the name "data" is not found
// here and cannot be added either.
WriteResult<XlsxWorksheet*> XlsxWorkbook::find_worksheet(std::string_view name) {
  for (const auto& sheet : sheets_) {
    if (sheet->name() == name) return sheet.get();
  }
  return write_error(WriteError::Kind::InvalidName, "the workbook has no worksheet of that name");
}

std::string XlsxWorkbook::content_types_xml() const {
  auto override_part = [](std::string& out, std::string_view part, std::string_view media_type) {
    // Part names in this table start with a slash, while the archive's entry names have none.
    out.append("<Override PartName=\"/");
    out.append(part);
    out.append("\" ContentType=\"");
    out.append(media_type);
    out.append("\"/>");
  };
  std::string out(kXmlDeclaration);
  out.append("<Types xmlns=\"");
  out.append(xlsx::kContentTypesNamespace);
  out.append("\"><Default Extension=\"rels\" ContentType=\"");
  out.append(xlsx::kRelationshipsMediaType);
  out.append("\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>");
  override_part(out, "xl/workbook.xml", xlsx::kWorkbookMediaType);
  override_part(out, "xl/styles.xml", xlsx::kStylesMediaType);
  for (std::size_t i = 0; i < sheets_.size(); ++i) override_part(out, sheet_part_name(i), xlsx::kWorksheetMediaType);
  out.append("</Types>");
  return out;
}

std::string XlsxWorkbook::workbook_relationships_xml() const {
  std::string out(kXmlDeclaration);
  out.append("<Relationships xmlns=\"");
  out.append(xlsx::kRelationshipsNamespace);
  out.append("\">");
  // Sheet i gets rId(i + 1), the id workbook_xml refers to, and the styles take the next one. With
  // three sheets, these are rId1 to rId3 and rId4.
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    append_relationship(out, i + 1, xlsx::kRelWorksheet, sheet_part_name(i).substr(3));  // below xl/
  }
  append_relationship(out, sheets_.size() + 1, xlsx::kRelStyles, "styles.xml");
  out.append("</Relationships>");
  return out;
}

std::string XlsxWorkbook::workbook_xml() const {
  std::string out(kXmlDeclaration);
  out.append("<workbook xmlns=\"");
  out.append(xlsx::kMainNamespace);
  out.append("\" xmlns:r=\"");
  out.append(xlsx::kOfficeRelationshipsNamespace);
  out.append("\"><workbookPr/><bookViews><workbookView activeTab=\"0\"/></bookViews><sheets>");
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    out.append("<sheet name=\"");
    (void)append_xml_attribute(out, sheets_[i]->name());  // checked when added
    out.append("\" sheetId=\"");
    append_decimal(out, i + 1);
    out.append("\" r:id=\"rId");
    append_decimal(out, i + 1);
    out.append("\"/>");
  }
  out.append("</sheets>");
  bool any_filter = false;
  for (const auto& sheet : sheets_) any_filter = any_filter || sheet->autofilter().has_value();
  if (any_filter) {
    out.append("<definedNames>");
    for (const auto& sheet : sheets_) {
      if (!sheet->autofilter()) continue;
      const CellRange& range = *sheet->autofilter();
      out.append("<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"");
      // Counts from 0, unlike the sheetId above: the first sheet has sheetId 1 and localSheetId 0.
      append_decimal(out, sheet->index());
      out.append("\" hidden=\"1\">");
      // The sheet name quoted, an apostrophe inside doubled.
      std::string quoted = "'";
      // A sheet named Q1's gives 'Q1''s'! here. XML escaping follows once the whole reference is
      // built, so the two kinds of quoting do not mix.
      for (char c : sheet->name()) {
        quoted.push_back(c);
        if (c == '\'') quoted.push_back('\'');
      }
      quoted.append("'!");
      append_cell_reference(quoted, range.first_row, range.first_column, true);
      quoted.push_back(':');
      append_cell_reference(quoted, range.last_row, range.last_column, true);
      (void)append_xml_text(out, quoted);  // the name was checked when added
      out.append("</definedName>");
    }
    out.append("</definedNames>");
  }
  out.append("</workbook>");
  return out;
}

WriteStatus XlsxWorkbook::save(platform::WritableFile& file) {
  if (saved_) return write_error(WriteError::Kind::State, "the workbook was saved already");
  // Set before anything can fail, so a failed save, even one refused for having no sheets, cannot
  // be repeated.
  saved_ = true;
  if (sheets_.empty()) return write_error(WriteError::Kind::State, "a workbook needs at least one worksheet");
  // Ends the rows of every sheet before the archive is created, so a failure here leaves `file`
  // unwritten.
  for (const auto& sheet : sheets_) {
    if (auto r = sheet->finish_rows(); !r) return r;
  }
  auto zip = ZipArchiveWriter::create(file, options_.archive);
  if (!zip) return std::unexpected(zip.error());
  auto part = [&](std::string_view name, const std::string& xml) -> WriteStatus {
    if (auto r = zip->begin_entry(name); !r) return r;
    if (auto r = zip->write(xml); !r) return r;
    return zip->end_entry();
  };
  std::string package_relationships(kXmlDeclaration);
  package_relationships.append("<Relationships xmlns=\"");
  package_relationships.append(xlsx::kRelationshipsNamespace);
  package_relationships.append("\">");
  append_relationship(package_relationships, 1, xlsx::kRelOfficeDocument, "xl/workbook.xml");
  package_relationships.append("</Relationships>");
  if (auto r = part("[Content_Types].xml", content_types_xml()); !r) return r;
  if (auto r = part("_rels/.rels", package_relationships); !r) return r;
  if (auto r = part("xl/workbook.xml", workbook_xml()); !r) return r;
  if (auto r = part("xl/_rels/workbook.xml.rels", workbook_relationships_xml()); !r) return r;
  if (auto r = part("xl/styles.xml", styles_.xml()); !r) return r;
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    const XlsxWorksheet& sheet = *sheets_[i];
    // Head, streamed rows and tail form a single entry, and the rows are never gathered into one
    // string here. Passing true for the first sheet alone matches activeTab 0 in the workbook
    // part.
    if (auto r = zip->begin_entry(sheet_part_name(i)); !r) return r;
    if (auto r = zip->write(sheet.head_xml(i == 0)); !r) return r;
    if (auto r = zip->append_segment(sheet.body()); !r) return r;
    if (auto r = zip->write(sheet.tail_xml()); !r) return r;
    if (auto r = zip->end_entry(); !r) return r;
  }
  // Reached only when every entry was completed; an earlier return leaves an unfinished package in
  // `file`.
  return zip->finish();
}

}  // namespace tovren::xlsx_export
