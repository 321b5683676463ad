// Export workbooks of both layouts (reviewed results, one import's
// occurrences), written by the builder, read back by python3-openpyxl and
// by headless LibreOffice: the sheet order and views, frozen header rows,
// autofilters, the header, band, direction and totals formats, the exact
// amounts and minutes as numbers with their formats, formula-like and
// zero-led texts kept as text, the widths, the import columns and the
// information sheet with its status block.
#include <gtest/gtest.h>

#include <charconv>

#include "../peer_readers.h"
#include "export_book_fixture.h"
#include "infrastructure/xlsx_export/presentation/export_values.h"
#include "synthetic_rows.h"
#include "temp_dir.h"

namespace tovren::xlsx_export::testing {
namespace {

namespace fs = std::filesystem;

// The peers hand numbers over as text. from_chars ignores the locale and rounds to the nearest
// double, so the tests can compare with plain equality. Text that does not parse leaves 0.
double parse_double(const Json& j) {
  const std::string text = j.get<std::string>();
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::string text_at(const Json& book, std::string_view sheet, std::string_view ref, const char* key = "text") {
  const Json* c = peer_cell(book, sheet, ref);
  if (c == nullptr || !c->contains(key) || !(*c)[key].is_string()) return "<none>";
  return (*c)[key].get<std::string>();
}

std::string fill_at(const Json& book, std::string_view sheet, std::string_view ref) {
  const Json* c = peer_cell(book, sheet, ref);
  return c == nullptr || !(*c)["fill"]["color"].is_string() ? "<none>" : (*c)["fill"]["color"].get<std::string>();
}

std::string font_color_at(const Json& book, std::string_view sheet, std::string_view ref) {
  const Json* c = peer_cell(book, sheet, ref);
  return c == nullptr || !(*c)["font"]["color"].is_string() ? "<none>" : (*c)["font"]["color"].get<std::string>();
}

const std::string kTx(kTransactionsSheetName);
const std::string kFull(kFullDataSheetName);
const std::string kInfo(kInformationSheetName);

// Row n of this list stands in sheet row n + 2, below the header. The edits plant the special
// cases the tests look up: a formula-like text and a leading zero in sheet row 2, a large negative
// amount in row 4, a conflict already resolved in row 5. The amount test calls this again to get
// the same rows, so the values must not vary between calls.
std::vector<ExportRow> results_rows() {
  std::vector<ExportRow> rows;
  for (std::uint64_t n = 0; n < 6; ++n) rows.push_back(synthetic_results_row(n));
  rows[0].raw[0] = "=SUM(A1)";
  rows[0].raw[4] = "0123";
  rows[2].interpreted[1] = "-1234567.89";
  rows[3].interpreted[14] = "Conflict";
  rows[3].interpreted[15] = "Resolved";
  rows[3].review_status_code = 1;
  rows[4].review_status_code = 4;
  return rows;
}

class ExportWorkbookPeerTest : public ::testing::Test {
 protected:
  // Both books are written and read once for the whole suite, and the tests only look at the
  // shared readings. A failed assertion here returns before `readings_` is set.
  static void SetUpTestSuite() {
    dir_ = new ::tovren::testing::TempDir();
    fs::create_directories(dir_->path() / "scratch");
    VectorRowSource results(results_rows());
    const WrittenBook a = write_export_book(dir_->path() / "results.xlsx", dir_->path() / "scratch", results, {});
    ASSERT_TRUE(a.status) << a.status.error();
    std::vector<ExportRow> import_rows;
    for (std::uint64_t n = 0; n < 4; ++n) import_rows.push_back(synthetic_import_row(n));
    VectorRowSource occurrences(std::move(import_rows));
    BookRequest request;
    request.layout = kImportLayout;
    // Must agree with what synthetic_import_row puts in its occurrences; a row of another import
    // would stop the writing.
    request.expectation = OccurrenceExpectation{5, "statement.xlsx"};
    const WrittenBook b = write_export_book(dir_->path() / "import.xlsx", dir_->path() / "scratch", occurrences, request);
    ASSERT_TRUE(b.status) << b.status.error();
    fs::create_directories(dir_->path() / "peers");
    // The readings are looked up by the file name without its extension, "results" and "import".
    readings_ = new PeerReadings(
        read_with_peers({dir_->path() / "results.xlsx", dir_->path() / "import.xlsx"}, dir_->path() / "peers"));
  }
  static void TearDownTestSuite() {
    delete readings_;
    delete dir_;
  }
  static const Json& openpyxl(const std::string& book) { return readings_->openpyxl[book]; }
  // LibreOffice's cells sit one level deeper, under "api"; an error is reported beside that key,
  // which is why the first test looks for it in the reading itself.
  static const Json& libreoffice(const std::string& book) { return readings_->libreoffice[book]["api"]; }

  static ::tovren::testing::TempDir* dir_;
  static PeerReadings* readings_;
};

::tovren::testing::TempDir* ExportWorkbookPeerTest::dir_ = nullptr;
PeerReadings* ExportWorkbookPeerTest::readings_ = nullptr;

TEST_F(ExportWorkbookPeerTest, BothReadersSeeTheSheetsAndViews) {
  for (const std::string book : {"results", "import"}) {
    SCOPED_TRACE(book);
    const Json& o = openpyxl(book);
    ASSERT_FALSE(o.contains("error")) << o["error"];
    ASSERT_EQ(o["sheets"].size(), 3u);
    const Json& l = libreoffice(book);
    ASSERT_FALSE(readings_->libreoffice[book].contains("error")) << readings_->libreoffice[book]["error"];
    ASSERT_EQ(l["sheets"].size(), 3u);
    const std::string names[] = {kTx, kFull, kInfo};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(o["sheets"][i]["name"], names[i]);
      EXPECT_TRUE(o["sheets"][i]["rtl"].get<bool>());
      EXPECT_EQ(l["sheets"][i]["name"], names[i]);
      EXPECT_TRUE(l["sheets"][i]["rtl"].get<bool>());
      // The two data sheets freeze their header row, the information sheet nothing.
      EXPECT_EQ(l["sheets"][i]["frozen_rows"].get<int>(), i < 2 ? 1 : 0);
    }
    // openpyxl names the first cell that still scrolls, so "A2" means that row 1 is frozen.
    EXPECT_EQ(o["sheets"][0]["freeze"], "A2");
    EXPECT_EQ(o["sheets"][1]["freeze"], "A2");
    EXPECT_TRUE(o["sheets"][2]["freeze"].is_null());
    EXPECT_EQ(o["sheets"][0]["rows"]["1"]["height"], "30.0");
    EXPECT_EQ(o["sheets"][1]["rows"]["1"]["height"], "30.0");
  }
  // Six result rows end at row 7 and four import rows at row 5, so the totals row just below stays
  // outside the filter. The full-data sheets share 68 columns; the results layout adds nine (up to
  // BY, the 77th) and the import layout four (up to BT, the 72nd).
  EXPECT_EQ(openpyxl("results")["sheets"][0]["autofilter"], "A1:T7");
  EXPECT_EQ(openpyxl("results")["sheets"][1]["autofilter"], "A1:BY7");
  EXPECT_EQ(openpyxl("import")["sheets"][0]["autofilter"], "A1:T5");
  EXPECT_EQ(openpyxl("import")["sheets"][1]["autofilter"], "A1:BT5");
}

TEST_F(ExportWorkbookPeerTest, AmountsAndMinutesAreExactNumbers) {
  const std::vector<ExportRow> rows = results_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The index starts at 0 and row 1 is the header, so the first data row is 2.
    const std::string r = std::to_string(i + 2);
    SCOPED_TRACE(r);
    // The expected numbers come from the program's own conversions, dereferenced unchecked: each
    // row needs an amount and a minute that parse.
    const double amount = *amount_cell_number(*parse_export_amount(rows[i].interpreted[1]));
    const double minute = *local_minute_serial(rows[i].interpreted[0]);
    const Json& o = openpyxl("results");
    EXPECT_EQ(text_at(o, kTx, "B" + r, "kind"), "number");
    EXPECT_EQ(parse_double((*peer_cell(o, kTx, "B" + r))["number"]), amount);
    EXPECT_EQ(text_at(o, kTx, "B" + r, "number_format"), "#,##0.00");
    EXPECT_EQ(text_at(o, kTx, "E" + r, "kind"), "date");
    // Although the kind is "date", the reading also carries the serial number, which must match to
    // the last bit.
    EXPECT_EQ(parse_double((*peer_cell(o, kTx, "E" + r))["number"]), minute);
    EXPECT_EQ(text_at(o, kTx, "E" + r, "number_format"), "yyyy-mm-dd hh:mm");
    const Json& l = libreoffice("results");
    const Json& lc = l["sheets"][0]["cells"];
    EXPECT_EQ(parse_double(lc["B" + r]["number"]), amount);
    EXPECT_EQ(parse_double(lc["E" + r]["number"]), minute);
    // The full-data sheet keeps the amount as the text it was.
    EXPECT_EQ(l["sheets"][1]["cells"]["AM" + r]["text"], rows[i].interpreted[1]);
    // AM is the 39th column: 37 raw columns come first, then interpreted[0] and interpreted[1].
    EXPECT_EQ(text_at(o, kFull, "AM" + r), rows[i].interpreted[1]);
  }
  // The totals row below the data.
  const Json& o = openpyxl("results");
  // Row 8 is one header row, six data rows, then the totals.
  EXPECT_EQ(text_at(o, kTx, "A8"), kTotalsLabel);
  // The five amounts left as generated add up to 13.13, and 13.13 - 1234567.89 = -1234554.76.
  EXPECT_EQ(parse_double((*peer_cell(o, kTx, "B8"))["number"]), -1234554.76);
  // The totals row shows the number of rows in column F.
  EXPECT_EQ(parse_double((*peer_cell(o, kTx, "F8"))["number"]), 6.0);
  EXPECT_EQ((*peer_cell(o, kTx, "B8"))["border"]["top"], (Json{{"style", "medium"}, {"color", "FF0F766E"}}));
  // T is the last readable column, so the totals colour must run across the whole row.
  EXPECT_EQ(fill_at(o, kTx, "T8"), "FFD5EBE8");
  EXPECT_EQ(parse_double(libreoffice("results")["sheets"][0]["cells"]["F8"]["number"]), 6.0);
}

TEST_F(ExportWorkbookPeerTest, TextsStayTextAndFormatsShow) {
  const Json& o = openpyxl("results");
  const Json& l = libreoffice("results");
  // Raw A is shown in column F of the readable sheet and in column A.
  EXPECT_EQ(text_at(o, kTx, "F2"), "=SUM(A1)");
  // The quote prefix is the style flag Excel uses for a leading apostrophe: the text stays text
  // even when the cell is edited.
  EXPECT_TRUE((*peer_cell(o, kTx, "F2"))["quote_prefix"].get<bool>());
  EXPECT_EQ(l["sheets"][0]["cells"]["F2"]["kind"], "text");
  EXPECT_EQ(l["sheets"][0]["cells"]["F2"]["text"], "=SUM(A1)");
  // E is raw[4]. Stored as a number it would come back as 123.
  EXPECT_EQ(text_at(o, kFull, "E2"), "0123");
  EXPECT_EQ(l["sheets"][1]["cells"]["E2"]["text"], "0123");

  // Column A has the key header's darker fill, E the ordinary one, and D adds a border on its left
  // edge.
  EXPECT_EQ(fill_at(o, kTx, "A1"), "FF115E59");
  EXPECT_EQ(fill_at(o, kTx, "E1"), "FF0F766E");
  EXPECT_EQ((*peer_cell(o, kTx, "D1"))["border"]["left"], (Json{{"style", "medium"}, {"color", "FFA8C9C5"}}));
  EXPECT_EQ(fill_at(o, kTx, "A2"), "FFF0F8F6");
  EXPECT_EQ(fill_at(o, kTx, "F2"), "FFFFFFFF");
  // Fills alternate by data row: rows 2 and 3 belong to different bands, and within each band key
  // column A is tinted apart from F.
  EXPECT_EQ(fill_at(o, kTx, "A3"), "FFE2F0ED");
  EXPECT_EQ(fill_at(o, kTx, "F3"), "FFF4F8F7");
  EXPECT_EQ(font_color_at(o, kTx, "D2"), "FF15803D");
  EXPECT_EQ(font_color_at(o, kTx, "D3"), "FFB45309");
  EXPECT_EQ((*peer_cell(o, kTx, "A2"))["font"],
            (Json{{"name", "Segoe UI"}, {"size", "12.0"}, {"bold", true}, {"color", "FF183F3B"}}));
  // The resolved conflict reads as matched, decided by hand.
  EXPECT_EQ(text_at(o, kTx, "H5"), "مطابق");
  EXPECT_EQ(text_at(o, kTx, "N5"), "مطابق — حُسم يدويًا");
  EXPECT_EQ(l["sheets"][0]["cells"]["N5"]["text"], "مطابق — حُسم يدويًا");
  // Match-state colours of the full-data sheet by the row's label.
  EXPECT_EQ(fill_at(o, kFull, "AZ2"), "FFFBE3DC");  // بانتظار قرار
  // AZ is the 52nd column, interpreted[14], and BA is interpreted[15]. Sheet row 5 carries
  // "Conflict" in the first and "Resolved" in the second, so its BA cell takes the same colour as
  // a match.
  EXPECT_EQ(fill_at(o, kFull, "AZ3"), "FFDDF0EE");  // مطابق
  EXPECT_EQ(fill_at(o, kFull, "BA5"), "FFDDF0EE");  // محلول بقرارك
  // BQ is the first column after the 68 shared ones; in the results layout it keeps the code as it
  // is, untranslated.
  EXPECT_EQ(text_at(o, kFull, "BQ2"), "NoReview");

  // The phone column's fixed width, stored as the verifier expects.
  EXPECT_EQ(parse_double(o["sheets"][0]["columns"]["C"]["width"]), stored_column_width(15));
}

TEST_F(ExportWorkbookPeerTest, ImportColumnsAndTheInformationSheet) {
  const Json& o = openpyxl("import");
  const Json& l = libreoffice("import");
  EXPECT_EQ(text_at(o, kFull, "BQ1"), "معرف الاستيراد المختار");
  EXPECT_EQ(text_at(o, kFull, "BT1"), "تصنيف الورود");
  // Id and row number are written as text here, like the rest of the full-data sheet.
  EXPECT_EQ(text_at(o, kFull, "BQ3"), "5");
  EXPECT_EQ(text_at(o, kFull, "BR3"), "statement.xlsx");
  EXPECT_EQ(text_at(o, kFull, "BS3"), "4");
  EXPECT_EQ(text_at(o, kFull, "BT3"), "مكرر من ملف سابق");
  EXPECT_EQ(l["sheets"][1]["cells"]["BT4"]["text"], "مكرر داخل الملف");
  EXPECT_EQ(l["sheets"][1]["cells"]["BS4"]["kind"], "text");

  // The status block right after the "الحالة" heading, in both books.
  for (const std::string book : {"results", "import"}) {
    SCOPED_TRACE(book);
    const Json* info = peer_sheet(openpyxl(book), kInfo);
    ASSERT_NE(info, nullptr);
    std::optional<int> heading;
    for (int r = 1; r < 200 && !heading; ++r) {
      if (text_at(openpyxl(book), kInfo, "A" + std::to_string(r)) == kStatusHeading) heading = r;
    }
    ASSERT_TRUE(heading);
    const std::string next = std::to_string(*heading + 1);
    EXPECT_EQ(fill_at(openpyxl(book), kInfo, "A" + std::to_string(*heading)), "FF0F766E");
    EXPECT_EQ((*info)["rows"][std::to_string(*heading)]["height"], "30.0");
    const std::string label = text_at(openpyxl(book), kInfo, "A" + next);
    // Which label comes first depends on the rows of each book, so any of the three is accepted.
    EXPECT_TRUE(label == "مطابق" || label == "بانتظار قرار" || label == "غير مطابق") << label;
    EXPECT_EQ(text_at(openpyxl(book), kInfo, "B" + next, "kind"), "text");
    EXPECT_EQ(libreoffice(book)["sheets"][2]["cells"]["A" + next]["text"], label);
  }
}

}  // namespace
}  // namespace tovren::xlsx_export::testing
