// The statement workbook the staging and import benchmarks read: a title,
// the 37 statement titles, then data rows of inline strings that stage as
// valid rows (distinct transaction numbers, one unreconciled balance per row
// for one Warning finding each, a phone key in column O, Arabic texts).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive_writer.h"
#include "domain/interpretation/statement_row.h"
#include "parser/xlsx/statement_titles.h"

// GCC 12 reports a false -Wrestrict on short literal assignments to strings
// at -O2 (its bug 105651); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace tovren::bench {

namespace col = domain::interpretation::column;

inline domain::interpretation::StatementRow make_statement_row(std::uint32_t n) {
  domain::interpretation::StatementRow row;
  row.row_number = n + 1;
  auto& c = row.cells;
  std::string id = std::to_string(1000000000000ULL + n);
  c[col::A] = id;
  c[col::B] = std::to_string(n % 28 + 1).append("/03/2024 09:07");
  if (n % 28 < 9) c[col::B].insert(0, 1, '0');
  c[col::C] = "Pay to merchant";
  c[col::D] = "ACC-1";
  c[col::E] = std::to_string(n % 500 + 1).append(".50");
  c[col::F] = c[col::E];
  c[col::G] = "ILS";
  c[col::H] = "100000.00";
  c[col::I] = "100000.00";  // unreconciled on purpose: one Warning finding per row
  c[col::O] = std::to_string(520000000 + n % 9000000).insert(0, 1, '0');
  c[col::P] = c[col::O];
  c[col::Q] = "merchant name";
  c[col::R] = "merchant id";
  c[col::Z] = "0521234567";
  c[col::AA] = "x";
  c[col::AB] = "\xD8\xAA\xD8\xA7\xD8\xAC\xD8\xB1";
  c[col::AG] = "y";
  c[col::AH] = "\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86";
  return row;
}

inline const char* const kColumns[] = {"A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "I",  "J",  "K",  "L",  "M",
                          "N",  "O",  "P",  "Q",  "R",  "S",  "T",  "U",  "V",  "W",  "X",  "Y",  "Z",
                          "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AI", "AJ", "AK"};

inline void inline_cell(std::string& out, std::size_t column, std::uint32_t row, std::string_view text) {
  out += "<c r=\"";
  out += kColumns[column];
  out += std::to_string(row);
  out += "\" t=\"inlineStr\"><is><t>";
  out += text;
  out += "</t></is></c>";
}

// A deflated workbook: title, the 37 statement titles, then the data rows.
inline testing::Bytes make_statement_workbook(std::uint32_t rows) {
  std::string sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  sheet += "<row r=\"1\">";
  inline_cell(sheet, 0, 1, "\xD9\x83\xD8\xB4\xD9\x81");
  sheet += "</row><row r=\"2\">";
  for (std::size_t c = 0; c < 37; ++c) inline_cell(sheet, c, 2, xlsx::kStatementTitles[c]);
  sheet += "</row>";
  for (std::uint32_t n = 0; n < rows; ++n) {
    const auto row = make_statement_row(n);
    const std::uint32_t r = n + 3;
    sheet += "<row r=\"" + std::to_string(r) + "\">";
    for (std::size_t c = 0; c < 37; ++c)
      if (!row.cells[c].empty()) inline_cell(sheet, c, r, row.cells[c]);
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  return testing::make_zip({
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
       "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"},
      {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"r\" Type=\"" + rels + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                      "</Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
                              rels + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"a\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"a\" Type=\"" + rels + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet},
  });
}

}  // namespace tovren::bench
