// Test helper: a statement workbook as a map of part names to texts, with
// the standard package parts filled in, turned into archive bytes by the test
// archive writer; and the expectations shared by the reader tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_writer.h"
#include "parser/common/xlsx_error.h"
#include "parser/xlsx/statement_titles.h"

namespace tovren::xlsx::testing {

using ::tovren::testing::Bytes;

// Both roots built by the helpers below take this namespace; the workbook part in standard()
// spells the same URI out in its own literal, so a change has to be made in both places.
inline constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// The two optional fragments are raw XML for siblings of sheetData: `before` lands ahead of the
// rows, `after` behind them. Nothing is escaped here, so the caller answers for the markup being
// well-formed, or broken on purpose.
inline std::string worksheet_xml(std::string_view sheet_data, std::string_view before = "",
                                 std::string_view after = "") {
  return std::string("<worksheet xmlns=\"") + std::string(kMainNs) + "\">" + std::string(before) + "<sheetData>" +
         std::string(sheet_data) + "</sheetData>" + std::string(after) + "</worksheet>";
}

// Items keep their vector order, so items[0] is the string that a shared-string cell with index 0
// refers to. Each one goes in unescaped: a literal ampersand must come as a reference, and an
// empty vector gives an sst without items.
inline std::string sst_xml(const std::vector<std::string>& items) {
  std::string out = std::string("<sst xmlns=\"") + std::string(kMainNs) + "\">";
  for (const auto& i : items) out += "<si><t>" + i + "</t></si>";
  return out + "</sst>";
}

// An inline-string cell.
inline std::string is_cell(std::string_view ref, std::string_view text) {
  return "<c r=\"" + std::string(ref) + "\" t=\"inlineStr\"><is><t>" + std::string(text) + "</t></is></c>";
}

// The title row and the header row with the 37 canonical titles as inline strings.
inline std::string title_and_header(std::string_view title = "كشف") {
  // Row 1 holds the single cell A1. Row 2 is opened here and closed only after the loop, so data
  // rows that follow start at r="3". The result is bare row elements, to be passed on as the
  // sheet_data of worksheet_xml().
  std::string out = "<row r=\"1\">" + is_cell("A1", title) + "</row><row r=\"2\">";
  // The letters are spelled out because they turn into pairs after Z: index 25 is Z, 26 is AA and
  // 36 is AK. This table, the loop bound and kStatementTitles have to agree on 37 entries.
  static const char* kCols[] = {"A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "I",  "J",  "K",  "L",  "M",
                                "N",  "O",  "P",  "Q",  "R",  "S",  "T",  "U",  "V",  "W",  "X",  "Y",  "Z",
                                "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AI", "AJ", "AK"};
  for (std::size_t i = 0; i < 37; ++i) out += is_cell(std::string(kCols[i]) + "2", kStatementTitles[i]);
  return out + "</row>";
}

// The members are open so that a test can take standard(), then replace, add or erase parts before
// calling zip(). Nothing cross-checks the parts, so an erased part stays named in the content
// types and relationships unless the test edits those too.
struct WorkbookParts {
  std::map<std::string, std::string> parts;
  // A non-empty order is also a selection: a part it doesn't name is left out, a name listed twice
  // is handed to the archive writer twice, and a name missing from `parts` makes at() throw
  // std::out_of_range.
  std::vector<std::string> order;  // entries written in this order (default: map order)

  static WorkbookParts standard(std::string sheet, std::optional<std::string> shared = std::nullopt) {
    WorkbookParts w;
    std::string overrides =
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    // Shared strings need three things that go together: this content type, the relationship rId2
    // and the part itself. Without `shared` none of them is written, which suits sheets built from
    // is_cell().
    if (shared) {
      overrides +=
          "<Override PartName=\"/xl/sharedStrings.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
    }
    w.parts["[Content_Types].xml"] =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
        overrides + "</Types>";
    // Targets resolve against the folder of the source part: here that is the package root, hence
    // "xl/workbook.xml", while the workbook's own relationships say "worksheets/sheet1.xml" for
    // /xl/worksheets/sheet1.xml.
    w.parts["_rels/.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
        "Target=\"docProps/core.xml\"/>"
        "<Relationship Id=\"rId3\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
        "Target=\"docProps/app.xml\"/>"
        "</Relationships>";
    // The r:id="rId1" of the sheet points into xl/_rels/workbook.xml.rels. Ids count per
    // relationships part, so it has nothing to do with the rId1 in _rels/.rels.
    w.parts["xl/workbook.xml"] =
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    std::string wb_rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/>";
    if (shared) {
      wb_rels +=
          "<Relationship Id=\"rId2\" "
          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
          "Target=\"sharedStrings.xml\"/>";
      w.parts["xl/sharedStrings.xml"] = *shared;
    }
    w.parts["xl/_rels/workbook.xml.rels"] = wb_rels + "</Relationships>";
    w.parts["xl/worksheets/sheet1.xml"] = std::move(sheet);
    w.parts["docProps/app.xml"] =
        "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
        "<Application>Tests</Application></Properties>";
    // The created and modified times differ in every field but the year, so a reader that swaps
    // the two can't pass unnoticed.
    w.parts["docProps/core.xml"] =
        "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dcterms=\"http://purl.org/dc/terms/\"><dcterms:created>2024-01-02T03:04:05Z</dcterms:created>"
        "<dcterms:modified>2024-02-03T04:05:06Z</dcterms:modified></cp:coreProperties>";
    return w;
  }

  Bytes zip() const {
    std::vector<std::pair<std::string, std::string>> files;
    // Map order is byte order, and '[' (0x5B) sorts before '_' (0x5F) and the lower-case letters,
    // so [Content_Types].xml comes first, then _rels/.rels, docProps and xl.
    if (order.empty()) {
      for (const auto& [k, v] : parts) files.emplace_back(k, v);
    } else {
      for (const auto& k : order) files.emplace_back(k, parts.at(k));
    }
    return ::tovren::testing::make_zip(files);
  }
};

// Cells print as plain numbers, row first: row 3, column 2 gives "cell:3,2", not a letter
// reference. The switch has no default, so compilers that warn about unhandled enumerators can
// point at a new Kind.
inline std::string location_text(const XlsxLocation& at) {
  switch (at.kind) {
    case XlsxLocation::Kind::None:
      return "none";
    case XlsxLocation::Kind::Part:
      return "part:" + at.part;
    case XlsxLocation::Kind::Row:
      return "row:" + std::to_string(at.row);
    case XlsxLocation::Kind::Cell:
      return "cell:" + std::to_string(at.cell.row) + "," + std::to_string(at.cell.column);
  }
  return "?";
}

// "CODE reason @location" or "CODE limit:kind=N @location".
inline std::string error_text(const XlsxError& e) {
  std::string out(finding_code_name(e.code));
  switch (e.detail.kind) {
    case XlsxDetail::Kind::Reason:
      out += " " + std::string(e.detail.reason);
      break;
    case XlsxDetail::Kind::Limit:
      out += " limit:" + std::string(limit_kind_name(e.detail.limit.kind)) + "=" + std::to_string(e.detail.limit.limit);
      break;
    case XlsxDetail::Kind::Header:
      // Only the size of the header detail is printed, so two header errors of equal size at the
      // same location give the same text; a test that cares about the contents has to look at the
      // detail itself.
      out += " header:" + std::to_string(e.detail.header.size());
      break;
  }
  return out + " @" + location_text(e.location);
}

}  // namespace tovren::xlsx::testing
