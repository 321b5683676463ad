// Statement workbooks and contact files for the confirm tests.
#include "confirm_workbooks.h"

#include <fstream>

#include "statement_rows.h"
#include "workbook_builder.h"

namespace tovren::commands::test {

// Builds the confirm tests' input files in memory and writes them to disk. The two builders return
// a whole file as a byte string, a zipped workbook or vCard text, and write_input_file stores such
// bytes unchanged. Both count up from a fixed start, so a test can derive a record's number from
// its index.
std::string statement_workbook(std::uint32_t rows, bool repeat) {
  static const char* kColumns[] = {"A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "I",  "J",  "K",  "L",  "M",
                                   "N",  "O",  "P",  "Q",  "R",  "S",  "T",  "U",  "V",  "W",  "X",  "Y",  "Z",
                                   "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AI", "AJ", "AK"};
  std::string data = xlsx::testing::title_and_header();
  const std::uint32_t written = repeat ? rows + 1 : rows;
  for (std::uint32_t i = 0; i < written; ++i) {
    const std::uint32_t sheet_row = 3 + i;
    // Only the extra row of `repeat` reaches i == rows: with rows = 2, sheet rows 3, 4 and 5 hold
    // 3000001, 3000002 and 3000001.
    const std::uint32_t number = i == rows ? 3000001 : 3000001 + i;
    auto row = staging::test::clean_row(sheet_row, std::to_string(number));
    data += "<row r=\"" + std::to_string(sheet_row) + "\">";
    // An empty cell gets no element. The row may have at most 37 cells, as kColumns ends at AK.
    for (std::size_t c = 0; c < row.cells.size(); ++c)
      if (!row.cells[c].empty())
        data += xlsx::testing::is_cell(std::string(kColumns[c]) + std::to_string(sheet_row), row.cells[c]);
    data += "</row>";
  }
  const auto bytes = xlsx::testing::WorkbookParts::standard(xlsx::testing::worksheet_xml(data)).zip();
  return std::string(bytes.begin(), bytes.end());
}

std::string contact_cards_file(std::uint32_t cards) {
  std::string text;
  for (std::uint32_t i = 0; i < cards; ++i) {
    const std::string number = std::to_string(1000000 + i);
    text += "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Person " + number + ";;;;\r\nFN:Person " + number +
            "\r\nTEL;CELL:059" + number + "\r\nEND:VCARD\r\n";
  }
  return text;
}

std::filesystem::path write_input_file(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // caller opens the returned path.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace tovren::commands::test
