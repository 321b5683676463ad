// Workbooks of the writer read back by other programs: python3-openpyxl,
// LibreOffice (headless Calc, converting every book to .ods in one run) and
// Python's zipfile, and by the program's own ZIP and XML readers. They must
// all see the sheet names in their order, the right-to-left views, the
// frozen header rows, the autofilter ranges, the number formats, the exact
// numbers, the texts as written (leading zeros, formula-like starts shown
// as text, escape lookalikes) and a package that names no person and no
// path. The same export-shaped book is also written with the zip64 records
// of an export whose sheets pass 4 GiB (the size threshold lowered to 256
// bytes) and must read the same.
//
// LibreOffice is read twice: what it holds after loading a book (through
// its UNO interface: exact doubles, texts, number formats and the frozen
// panes of its view) and the .ods it saves from it (texts, types, number
// styles, autofilter ranges, no author). It writes at most 15 significant
// digits into the files it saves, so the .ods numbers are compared to 15
// significant digits and its date cells by their date-time. The LibreOffice of Debian 12 (7.4)
// reads no zip64 record at all (a central zip64 record makes it refuse the
// file), so the zip64 book is read by the other three readers.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>

#include "own_reader.h"
#include "peer_readers.h"
#include "sample_books.h"
#include "temp_dir.h"
#include "infrastructure/xlsx_export/presentation/workbook_texts.h"
#include "infrastructure/xlsx_export/xlsx_writer/number_text.h"
#include "writer_test_support.h"

namespace tovren::xlsx_export::testing {
namespace {

// Reads numbers without regard to the locale and rounds to the nearest double, so results can be
// compared exactly. Text that is no number fails the test and gives 0.
double parse_double(const std::string& text) {
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  EXPECT_EQ(r.ec, std::errc()) << text;
  return v;
}

// One digit before the point and 14 after it make 15. For example 0.30000000000000004 and 0.3 both
// become 3.00000000000000e-01.
std::string significant15(double v) {
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14).ptr);
}

std::string decimal_text(std::uint64_t n) {
  std::string out;
  append_decimal(out, n);
  return out;
}

// The marker keeps an absent, null or non-text value apart from a text that is really empty.
std::string text_of(const Json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string("<none>");
}

// Writes the books and runs the other programs once for the suite; the tests then compare the
// shared readings with what each book is expected to hold.
class WorkbookPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ::tovren::testing::TempDir();
    ZipWriterOptions zip64;
    // Lowers the threshold so that entries of a few hundred bytes already take the zip64 form,
    // without writing gigabytes.
    zip64.zip64_size_threshold = 256;
    books_ = new std::vector<ExpectedBook>{
        write_export_shaped_book(dir_->path(), "export_shaped"),
        write_export_shaped_book(dir_->path(), "export_shaped_zip64", zip64),
        write_long_book(dir_->path(), "long", 6'000),
        write_empty_book(dir_->path(), "empty"),
    };
    std::vector<std::filesystem::path> files;
    for (const auto& b : *books_) files.push_back(dir_->path() / (b.name + ".xlsx"));
    std::filesystem::create_directories(dir_->path() / "peers");
    // All books go to the readers in one call, which needs them finished on disk. The last
    // argument names the zip64 book, which the LibreOffice test passes over.
    readings_ = new PeerReadings(
        read_with_peers(files, dir_->path() / "peers", {dir_->path() / "export_shaped_zip64.xlsx"}));
  }
  static void TearDownTestSuite() {
    delete readings_;
    delete books_;
    delete dir_;
  }

  static const Json& reading(const Json& all, const std::string& book) {
    // Static, so the reference returned for a missing book stays valid after the call. Callers
    // then find no sheets in it and stop.
    static const Json missing = Json::object();
    if (!all.contains(book)) {
      ADD_FAILURE() << "no reading of " << book;
      return missing;
    }
    const Json& j = all[book];
    // A reader's own error is reported here with its text, before the comparisons fail for lack of
    // data.
    EXPECT_FALSE(j.contains("error")) << book << ": " << text_of(j, "error");
    return j;
  }

  static ::tovren::testing::TempDir* dir_;
  static std::vector<ExpectedBook>* books_;
  static PeerReadings* readings_;
};

::tovren::testing::TempDir* WorkbookPeerTest::dir_ = nullptr;
std::vector<ExpectedBook>* WorkbookPeerTest::books_ = nullptr;
PeerReadings* WorkbookPeerTest::readings_ = nullptr;

TEST_F(WorkbookPeerTest, OpenpyxlReadsEveryBookExactly) {
  for (const auto& book : *books_) {
    SCOPED_TRACE(book.name);
    const Json& r = reading(readings_->openpyxl, book.name);
    ASSERT_TRUE(r.contains("sheets"));
    // Fatal, because the loop below uses the expected count to index the sheets that were read.
    ASSERT_EQ(r["sheets"].size(), book.sheets.size());
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
      const ExpectedSheet& want = book.sheets[i];
      const Json& got = r["sheets"][i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(got["name"].get<std::string>(), want.name) << "sheet order";
      EXPECT_EQ(got["rtl"].get<bool>(), want.right_to_left);
      // The frozen pane is given by the first cell that scrolls, so one frozen header row reads as
      // A2. No pane is null and compared as an empty text.
      EXPECT_EQ(got["freeze"].is_null() ? std::string() : got["freeze"].get<std::string>(),
                want.frozen_rows ? "A2" : "");
      EXPECT_EQ(got["autofilter"].is_null() ? std::string() : got["autofilter"].get<std::string>(),
                want.autofilter.value_or(""));
      for (const auto& [letter, width] : want.widths) {
        ASSERT_TRUE(got["columns"].contains(letter)) << letter;
        // The reading carries widths, heights and numbers as text, which lets them be compared as
        // exact doubles.
        EXPECT_EQ(parse_double(got["columns"][letter]["width"].get<std::string>()), width) << letter;
      }
      for (const auto& [row, height] : want.heights) {
        // Row numbers are keys of a JSON object and therefore looked up as text.
        const std::string key = std::string(decimal_text(row));
        ASSERT_TRUE(got["rows"].contains(key)) << row;
        EXPECT_EQ(parse_double(got["rows"][key]["height"].get<std::string>()), height);
      }
      for (const auto& [ref, cell] : want.cells) {
        SCOPED_TRACE(ref);
        const Json* c = peer_cell(r, want.name, ref);
        ASSERT_NE(c, nullptr);
        const std::string kind = (*c)["kind"].get<std::string>();
        switch (cell.kind) {
          case ExpectedCell::Kind::Text:
            EXPECT_EQ(kind, "text");
            EXPECT_EQ(text_of(*c, "text"), cell.text);
            EXPECT_EQ((*c)["quote_prefix"].get<bool>(), cell.quote_prefix);
            break;
          case ExpectedCell::Kind::Number:
            EXPECT_EQ(kind, "number");
            EXPECT_EQ(parse_double(text_of(*c, "number")), cell.number) << "exact number";
            break;
          case ExpectedCell::Kind::Date:
            EXPECT_EQ(kind, "date");
            EXPECT_EQ(text_of(*c, "text"), cell.date);
            // A date is checked twice: as the date-time shown and as the serial number stored,
            // which would reveal a rounding the text hides.
            EXPECT_EQ(parse_double(text_of(*c, "number")), cell.number) << "exact serial";
            break;
          case ExpectedCell::Kind::Blank:
            EXPECT_EQ(kind, "blank");
            break;
        }
        // An expected cell without a number format is reported by openpyxl as General.
        EXPECT_EQ(text_of(*c, "number_format"), cell.number_format.empty() ? "General" : cell.number_format);
      }
    }
    EXPECT_TRUE(r["properties"]["last_modified_by"].is_null());
    // No core properties part: openpyxl shows its own default creator.
    EXPECT_EQ(text_of(r["properties"], "creator"), "openpyxl");
  }
}

TEST_F(WorkbookPeerTest, OpenpyxlSeesTheCellFormats) {
  const Json& r = reading(readings_->openpyxl, "export_shaped");
  const std::string tx(kTransactionsSheetName);
  const Json* header = peer_cell(r, tx, "A1");
  ASSERT_NE(header, nullptr);
  // Colours come back as ARGB, so the written RGB value has FF for full opacity in front. The size
  // is text in Python's float form, 11.0.
  EXPECT_EQ((*header)["font"], (Json{{"name", "Segoe UI"}, {"size", "11.0"}, {"bold", true}, {"color", "FFFFFFFF"}}));
  EXPECT_EQ((*header)["fill"], (Json{{"pattern", "solid"}, {"color", "FF115E59"}}));
  EXPECT_EQ((*header)["alignment"],
            (Json{{"horizontal", "center"}, {"vertical", "center"}, {"wrap", true}, {"reading_order", 0}}));
  const Json* direction_header = peer_cell(r, tx, "D1");
  EXPECT_EQ((*direction_header)["border"]["left"], (Json{{"style", "medium"}, {"color", "FFA8C9C5"}}));
  // The header cell in column E has another fill than the one in A1, so header cells do not share
  // a single format.
  EXPECT_EQ(text_of((*peer_cell(r, tx, "E1"))["fill"], "color"), "FF0F766E");

  const Json* amount = peer_cell(r, tx, "B2");
  EXPECT_EQ((*amount)["font"], (Json{{"name", "Segoe UI"}, {"size", "12.0"}, {"bold", true}, {"color", "FF183F3B"}}));
  EXPECT_EQ(text_of((*amount)["fill"], "color"), "FFF0F8F6");
  // Amount cells are set left to right, value 1, while the header in A1 leaves the direction to
  // the content, value 0.
  EXPECT_EQ((*amount)["alignment"]["reading_order"], 1);
  EXPECT_EQ((*amount)["border"]["bottom"], (Json{{"style", "hair"}, {"color", "FFE1E6E5"}}));
  // Rows 2, 3 and 4 have three different font colours in column D, so the colour depends on the
  // row and not on the column alone.
  EXPECT_EQ(text_of((*peer_cell(r, tx, "D2"))["font"], "color"), "FF15803D");
  EXPECT_EQ(text_of((*peer_cell(r, tx, "D3"))["font"], "color"), "FFB45309");
  EXPECT_EQ(text_of((*peer_cell(r, tx, "D4"))["font"], "color"), "FF183F3B");
  // Neighbouring rows differ in fill within column F, and A3 differs from F3 within one row, so
  // both row and column decide the fill.
  EXPECT_EQ(text_of((*peer_cell(r, tx, "F2"))["fill"], "color"), "FFFFFFFF");
  EXPECT_EQ(text_of((*peer_cell(r, tx, "F3"))["fill"], "color"), "FFF4F8F7");
  EXPECT_EQ(text_of((*peer_cell(r, tx, "A3"))["fill"], "color"), "FFE2F0ED");
  // Row 5 follows three data rows and holds the totals, set off by a medium line on top.
  const Json* totals = peer_cell(r, tx, "B5");
  EXPECT_EQ((*totals)["border"]["top"], (Json{{"style", "medium"}, {"color", "FF0F766E"}}));
  EXPECT_EQ(text_of((*totals)["fill"], "color"), "FFD5EBE8");
  // AZ is column 52: 26 for A to Z and another 26 for AA to AZ.
  const Json* status = peer_cell(r, std::string(kFullDataSheetName), "AZ2");
  EXPECT_EQ(text_of((*status)["fill"], "color"), "FFDDF0EE");
}

// Changes ASCII letters and leaves other bytes alone, so UTF-8 text keeps its encoding. It serves
// the comparison of format codes, which LibreOffice may give in capitals, YYYY for yyyy.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

TEST_F(WorkbookPeerTest, LibreOfficeReadsEveryBookWithoutZip64) {
  for (const auto& book : *books_) {
    if (book.name == "export_shaped_zip64") continue;
    SCOPED_TRACE(book.name);
    const Json& r = reading(readings_->libreoffice, book.name);
    // Both readings must be there before they are used: the document as loaded, and the .ods saved
    // from it.
    ASSERT_TRUE(r.contains("api") && r.contains("ods"));
    const Json& api = r["api"];
    const Json& ods = r["ods"];
    ASSERT_EQ(api["sheets"].size(), book.sheets.size());
    ASSERT_EQ(ods["sheets"].size(), book.sheets.size());
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
      const ExpectedSheet& want = book.sheets[i];
      SCOPED_TRACE(want.name);
      const Json& view = api["sheets"][i];
      const Json& saved = ods["sheets"][i];
      EXPECT_EQ(view["name"].get<std::string>(), want.name) << "sheet order";
      EXPECT_EQ(saved["name"].get<std::string>(), want.name) << "sheet order in the .ods";
      EXPECT_EQ(view["rtl"].get<bool>(), want.right_to_left);
      EXPECT_EQ(saved["rtl"].get<bool>(), want.right_to_left);
      EXPECT_EQ(view["frozen_rows"].get<int>(), static_cast<int>(want.frozen_rows));
      EXPECT_EQ(view["frozen_columns"].get<int>(), 0);
      EXPECT_EQ(saved["autofilter"].is_null() ? std::string() : saved["autofilter"].get<std::string>(),
                want.autofilter.value_or(""));
      // An expected row count of 0 means that the book states none, so nothing is compared.
      if (want.rows > 0) {
        EXPECT_EQ(view["rows"].get<std::uint32_t>(), want.rows);
      }
      for (const auto& [ref, cell] : want.cells) {
        SCOPED_TRACE(ref);
        const Json* held = peer_cell(api, want.name, ref);
        const Json* stored = peer_cell(ods, want.name, ref);
        // LibreOffice's readings have no entry for a blank cell, where openpyxl reports one of
        // kind blank. The loop moves on, as there is nothing further to compare.
        if (cell.kind == ExpectedCell::Kind::Blank) {
          EXPECT_EQ(held, nullptr);
          EXPECT_EQ(stored, nullptr);
          continue;
        }
        ASSERT_NE(held, nullptr);
        ASSERT_NE(stored, nullptr);
        const std::string type = text_of(*stored, "type");
        if (cell.kind == ExpectedCell::Kind::Text) {
          EXPECT_EQ(text_of(*held, "kind"), "text");
          EXPECT_EQ(text_of(*held, "text"), cell.text);
          EXPECT_EQ(type, "string") << "texts stay texts in the .ods, formula-like ones too";
          EXPECT_EQ(text_of(*stored, "text"), cell.text);
          continue;
        }
        EXPECT_EQ(text_of(*held, "kind"), "number");
        // The loaded document still holds the full double, so this comparison is exact; the
        // rounding to 15 digits applies to the saved file further down.
        EXPECT_EQ(parse_double(text_of(*held, "number")), cell.number) << "the exact double";
        // The loaded reading may come without a number format for a cell, and then the .ods
        // comparison below is the one that counts.
        if (held->contains("number_format")) {
          EXPECT_EQ(upper(text_of(*held, "number_format")),
                    upper(cell.number_format.empty() ? "General" : cell.number_format));
        }
        const Json& format = (*stored)["number_format"];
        // General is null here and matches an expected format left empty. Letter case is compared
        // as it stands, unlike in the loaded document.
        EXPECT_EQ(format.is_null() ? std::string() : format.get<std::string>(), cell.number_format);
        if (cell.kind == ExpectedCell::Kind::Date) {
          EXPECT_EQ(type, "date");
          EXPECT_EQ(text_of(*stored, "value"), cell.date);
        } else {
          EXPECT_EQ(type, "float");
          // Both sides are rounded the same way, so digits lost in saving do not count as a
          // difference.
          EXPECT_EQ(significant15(parse_double(text_of(*stored, "value"))), significant15(cell.number));
        }
      }
    }
    EXPECT_EQ(text_of(api, "author"), "");
    EXPECT_EQ(text_of(api, "modified_by"), "");
    EXPECT_TRUE(ods["meta"]["creator"].is_null());
    EXPECT_TRUE(ods["meta"]["initial_creator"].is_null());
    // The author fields alone would not show a directory name left elsewhere in the metadata.
    EXPECT_FALSE(ods["meta"]["has_path"].get<bool>());
  }
}

TEST_F(WorkbookPeerTest, ZipfileAndTheProgramsReadersReadEveryPart) {
  for (const auto& book : *books_) {
    SCOPED_TRACE(book.name);
    const Json& z = reading(readings_->zipfile, book.name);
    EXPECT_TRUE(z["bad"].is_null()) << "every CRC-32 matches";
    const bool zip64 = book.name == "export_shaped_zip64";
    for (const auto& e : z["entries"]) {
      const std::string name = e["name"].get<std::string>();
      // A data descriptor puts checksum and sizes behind the data, as a writer needs when it does
      // not know them at the start of an entry.
      EXPECT_TRUE(e["descriptor"].get<bool>()) << name;
      // A search backwards from position 0 can match at the start alone, so this tests for a
      // prefix.
      EXPECT_EQ(name.rfind("docProps/", 0), std::string::npos) << "no document properties";
      // Even in the zip64 book the form depends on the size of each entry: 255 bytes stay plain,
      // 256 take the zip64 record. The other books must not use it at all.
      EXPECT_EQ(e["zip64"].get<bool>(), zip64 && e["size"].get<std::uint64_t>() >= 256) << name;
    }

    const auto bytes = read_file_bytes(dir_->path() / (book.name + ".xlsx"));
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
      const ExpectedSheet& want = book.sheets[i];
      SCOPED_TRACE(want.name);
      // Sheet parts are numbered from 1 in sheet order, so the sheet at index 0 is sheet1.xml.
      auto part = read_own_part(entry_text(bytes, "xl/worksheets/sheet" + decimal_text(i + 1) + ".xml"));
      ASSERT_TRUE(part.ok) << part.error;
      EXPECT_EQ(part.root_namespace, "http://schemas.openxmlformats.org/spreadsheetml/2006/main");
      for (const auto& [ref, cell] : want.cells) {
        SCOPED_TRACE(ref);
        // Fatal, because the lookup that follows would otherwise add an empty cell, and a blank
        // cell that is missing would pass.
        ASSERT_EQ(part.cells.count(ref), 1u);
        const OwnCell& got = part.cells[ref];
        switch (cell.kind) {
          case ExpectedCell::Kind::Text:
            EXPECT_EQ(got.type, "inlineStr");
            EXPECT_EQ(got.text, cell.text);
            break;
          case ExpectedCell::Kind::Number:
          case ExpectedCell::Kind::Date:
            // Numbers and dates carry no type attribute, since a cell without one is numeric. A
            // date is stored as its serial number and is a date through its format alone.
            EXPECT_EQ(got.type, "");
            EXPECT_EQ(got.text, number_text(cell.number)) << "the shortest round-trip text";
            break;
          case ExpectedCell::Kind::Blank:
            // A blank cell is still written to the part, because it carries a format; it just has
            // no text.
            EXPECT_EQ(got.text, "");
            break;
        }
      }
    }
    const std::string workbook = entry_text(bytes, "xl/workbook.xml");
    // Looks for the name as raw attribute text, which fits sheet names that need no escaping in
    // XML.
    for (const auto& sheet : book.sheets) EXPECT_NE(workbook.find("name=\"" + sheet.name + "\""), std::string::npos);
  }
}

}  // namespace
}  // namespace tovren::xlsx_export::testing
