// The export workbook as the builder writes it, read back with the
// program's own ZIP and XML readers: sheets and their order, header and
// data rows, formats by band and kind, the totals row, the autofilters, the
// ranges not flagged as numbers stored as text (single cells alone), the
// widths, the digests of pass 1 against the written cells, and the
// failures: an unwritable scratch folder, the row cap, an over-long
// information cell; and the temporary workbook's creation, flush and
// clean-up order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "../own_reader.h"
#include "../writer_test_support.h"
#include "export_book_fixture.h"
#include "fault_fs.h"
#include "infrastructure/xlsx_export/presentation/export_values.h"
#include "infrastructure/xlsx_export/xlsx_writer/cell_reference.h"
#include "infrastructure/xlsx_export/xlsx_writer/number_text.h"
#include "synthetic_rows.h"
#include "temp_dir.h"

namespace tovren::xlsx_export::testing {
namespace {

namespace fs = std::filesystem;

// Row and column count from 0: ref(0, 0) is A1 and ref(1, 38) is AM2. Data rows therefore start at
// 1.
std::string ref(std::uint32_t row, std::uint32_t column) {
  std::string out;
  append_cell_reference(out, row, column);
  return out;
}

// Format 0 is the default one, for which the tests expect a cell with no style text instead of
// "0".
std::string style_of(FormatId id) { return id == 0 ? std::string() : std::to_string(id); }

// Each test gets its own temporary folder. write() fills `sheets_` and `workbook_xml_`, and the
// other helpers read from them, so a test calls write() before sheet() or attribute().
class ExportWorkbookTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(scratch()); }
  fs::path scratch() const { return dir_.path() / "scratch"; }
  fs::path book_path(const std::string& name) const { return dir_.path() / (name + ".xlsx"); }

  // Writes the rows; the parts of the book come back by sheet.
  WrittenBook write(const std::string& name, std::vector<ExportRow> rows, BookRequest request = {}) {
    VectorRowSource source(std::move(rows));
    WrittenBook book = write_export_book(book_path(name), scratch(), source, request);
    // A refused or stopped book is not read, so the parts of the last good book stay in place.
    // Expectations about sheets belong right after the write they are about.
    if (book.status && !book.stop) {
      const Bytes bytes = read_file_bytes(book_path(name));
      // Sheet 1 is the readable one, 2 the full data, 3 the information sheet.
      for (int i = 1; i <= 3; ++i) sheets_[i] = read_own_part(entry_text(bytes, "xl/worksheets/sheet" + std::to_string(i) + ".xml"));
      workbook_xml_ = entry_text(bytes, "xl/workbook.xml");
    }
    return book;
  }
  // Numbered from 1, like the parts in the file. An index that was never loaded gives an empty
  // part.
  const OwnPart& sheet(int i) { return sheets_[i]; }
  std::string attribute(int sheet_index, std::string_view element, const std::string& name) {
    const OwnElement* e = sheets_[sheet_index].first(element);
    if (e == nullptr || !e->attributes.contains(name)) return "<none>";
    return e->attributes.at(name);
  }

  ::tovren::testing::TempDir dir_;
  std::map<int, OwnPart> sheets_;
  std::string workbook_xml_;
};

TEST_F(ExportWorkbookTest, OneDataRowPutsHeaderDataAndTotalsInRowsOneToThree) {
  ExportRow row = synthetic_results_row(2);
  const WrittenBook book = write("one", {row});
  ASSERT_TRUE(book.status) << book.status.error();
  ASSERT_FALSE(book.stop);

  // Sheets in order, the readable sheet first.
  const auto first = workbook_xml_.find(kTransactionsSheetName);
  const auto second = workbook_xml_.find(kFullDataSheetName);
  const auto third = workbook_xml_.find(kInformationSheetName);
  // Checking the last position is enough: npos is the largest value, so the two comparisons below
  // could not hold if either earlier name were missing.
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);

  const OwnPart& tx = sheet(1);
  ASSERT_TRUE(tx.ok) << tx.error;
  EXPECT_EQ(tx.cells.at("A1").text, transaction_headers()[0]);
  EXPECT_EQ(tx.cells.at("A1").style, style_of(book.formats.key_header.plain));
  // The header has three looks: key columns, the direction column, and the ordinary ones from E
  // on.
  EXPECT_EQ(tx.cells.at("D1").style, style_of(book.formats.key_header_direction.plain));
  EXPECT_EQ(tx.cells.at("E1").style, style_of(book.formats.header.plain));
  // The filter ends at the data row, so the totals in row 3 are never filtered away with it.
  EXPECT_EQ(attribute(1, "autoFilter", "ref"), "A1:T2");
  // B2 and E2 are left out because they hold real numbers; the other 18 cells are text. Each is
  // listed by itself, not as a range.
  EXPECT_EQ(attribute(1, "ignoredError", "sqref"), "A2 C2 D2 F2 G2 H2 I2 J2 K2 L2 M2 N2 O2 P2 Q2 R2 S2 T2");
  EXPECT_EQ(attribute(1, "pane", "ySplit"), "1");

  // The amount and the minute are numbers, stored as their shortest text.
  EXPECT_EQ(tx.cells.at("B2").type, "");
  // The empty type checked above means a number, which is the default for a sheet cell. The text
  // has no padding or grouping; those come from the format.
  EXPECT_EQ(tx.cells.at("B2").text, "2.02");
  EXPECT_EQ(tx.cells.at("E2").text, number_text(*local_minute_serial(row.interpreted[0])));
  EXPECT_EQ(tx.cells.at("D2").text, "وارد");
  // The direction column picks its format by the direction of the row, while other columns use
  // their own index, as F does with 5 below.
  EXPECT_EQ(tx.cells.at("D2").style, style_of(book.formats.band[0][kIncomingDirectionKind].plain));
  EXPECT_EQ(tx.cells.at("F2").style, style_of(book.formats.band[0][5].plain));
  // Empty readable cells are blank cells in the band's colour.
  ASSERT_TRUE(tx.cells.contains("O2"));
  // The blank cell has to exist, since without one the band's colour would have a hole here. The
  // full-data sheet below does the opposite and leaves empty texts out.
  EXPECT_EQ(tx.cells.at("O2").text, "");
  EXPECT_EQ(tx.cells.at("O2").style, style_of(book.formats.band[0][14].plain));

  EXPECT_EQ(tx.cells.at("A3").text, kTotalsLabel);
  EXPECT_EQ(tx.cells.at("A3").style, style_of(book.formats.totals.plain));
  // With a single data row the total equals that row's amount.
  EXPECT_EQ(tx.cells.at("B3").text, "2.02");
  EXPECT_EQ(tx.cells.at("B3").style, style_of(book.formats.totals_amount.plain));
  EXPECT_EQ(tx.cells.at("F3").text, "1");
  // The totals format reaches the last column, even where the row has nothing to show.
  EXPECT_EQ(tx.cells.at("T3").style, style_of(book.formats.totals.plain));
  EXPECT_FALSE(tx.cells.contains("A4"));

  const OwnPart& full = sheet(2);
  ASSERT_TRUE(full.ok) << full.error;
  EXPECT_EQ(attribute(2, "autoFilter", "ref"), "A1:BY2");
  const std::string sqref = attribute(2, "ignoredError", "sqref");
  EXPECT_TRUE(sqref.starts_with("A2 B2 C2 ")) << sqref;
  EXPECT_TRUE(sqref.ends_with(" BX2 BY2")) << sqref;
  // 77 cells, A to BY, are parted by 76 spaces. The list covers columns whose text is empty too,
  // such as BS2, for which no cell is written.
  EXPECT_EQ(std::count(sqref.begin(), sqref.end(), ' '), 76);
  EXPECT_EQ(full.cells.at("A2").text, row.raw[0]);
  // The text sits in the cell itself and not in a shared string table.
  EXPECT_EQ(full.cells.at("A2").type, "inlineStr");
  EXPECT_EQ(full.cells.at("A2").style, style_of(book.formats.full_ltr.plain));
  // Formats in this sheet go by column: A has the left-to-right one, C the ordinary text one.
  EXPECT_EQ(full.cells.at("C2").style, style_of(book.formats.full_text.plain));
  // Every full-data cell is text, amounts included; match state coloured.
  EXPECT_EQ(full.cells.at(ref(1, 37 + 1)).type, "inlineStr");
  // The 37 raw columns come first, so interpreted[1] is at index 38, cell AM2.
  EXPECT_EQ(full.cells.at(ref(1, 37 + 1)).text, "2.02");
  // interpreted[14], the match state, at index 51.
  EXPECT_EQ(full.cells.at(ref(1, 37 + 14)).style, style_of(book.formats.status_matched.plain));
  // Index 68 is the first column after the shared ones, where the review fields of this layout
  // begin.
  EXPECT_EQ(full.cells.at(ref(1, 68)).text, "NoReview");
  EXPECT_FALSE(full.cells.contains(ref(1, 70)));  // empty texts leave no cell
}

TEST_F(ExportWorkbookTest, BandsKindsQuotesAndWidths) {
  ExportRow incoming = synthetic_results_row(2);
  incoming.raw[0] = "=SUM(A1)";
  // A full-width equals sign, which must be treated like the plain one.
  incoming.raw[3] = "\uFF1Dx";
  incoming.raw[4] = "0123";
  ExportRow outgoing = synthetic_results_row(3);
  ExportRow other = synthetic_results_row(4);
  // A raw direction text that is neither incoming nor outgoing; the cell should then fall back to
  // its column's own format.
  other.raw[33] = "حركة";
  other.interpreted[1] = "-1234567.89";
  const WrittenBook book = write("bands", {incoming, outgoing, other});
  ASSERT_TRUE(book.status) << book.status.error();
  const OwnPart& tx = sheet(1);
  ASSERT_TRUE(tx.ok);
  const auto& band = book.formats.band;
  // The second data row is in band 1, and the third is back in band 0.
  EXPECT_EQ(tx.cells.at("D3").style, style_of(band[1][kOutgoingDirectionKind].plain));
  // Index 3 is column D itself: no direction format applies to this row.
  EXPECT_EQ(tx.cells.at("D4").style, style_of(band[0][3].plain));
  EXPECT_EQ(tx.cells.at("A3").style, style_of(band[1][0].plain));
  EXPECT_EQ(tx.cells.at("F3").style, style_of(band[1][5].plain));
  // Formula-like texts carry the quote prefix; a leading zero stays text.
  EXPECT_EQ(tx.cells.at("F2").style, style_of(band[0][5].quoted));
  EXPECT_EQ(tx.cells.at("F2").text, "=SUM(A1)");
  const OwnPart& full = sheet(2);
  EXPECT_EQ(full.cells.at("A2").style, style_of(book.formats.full_ltr.quoted));
  // D2 is raw[3], the text with the full-width sign.
  EXPECT_EQ(full.cells.at("D2").style, style_of(book.formats.full_ltr.quoted));
  // A leading zero needs no quote prefix, as the cell is stored as text anyway.
  EXPECT_EQ(full.cells.at("E2").style, style_of(book.formats.full_ltr.plain));
  EXPECT_EQ(full.cells.at("E2").text, "0123");
  // The total of 2.02 + 3.03 - 1234567.89.
  EXPECT_EQ(tx.cells.at("B5").text, "-1234562.84");
  // The count of rows, written beside the total.
  EXPECT_EQ(tx.cells.at("F5").text, "3");

  // Widths: the phone column is fixed at 15, the amount column fits the
  // grouped amounts, the full-data columns are capped at 48.
  std::map<std::string, std::string> widths;
  // "min" is the column's number counted from 1, so "3" is column C.
  for (const OwnElement* col : tx.all("col")) widths[col->attributes.at("min")] = col->attributes.at("width");
  EXPECT_EQ(widths.at("3"), number_text(stored_column_width(15)));
  // The width has to hold the amount as shown, "-1,234,567.89", which is longer than its stored
  // text, and also the header.
  const double amount = std::max(text_column_width(transaction_headers()[1]), amount_column_width("-1234567.89"));
  EXPECT_EQ(widths.at("2"), number_text(stored_column_width(amount)));
  // Column A draws its text from different fields: the incoming and the neutral row use
  // interpreted[18], the outgoing row raw[23]. The widest of these, the header and the totals
  // label decides.
  EXPECT_EQ(widths.at("1"), number_text(stored_column_width(std::max(
                                {text_column_width(transaction_headers()[0]), text_column_width(kTotalsLabel),
                                 text_column_width(incoming.interpreted[18]), text_column_width(outgoing.raw[23]),
                                 text_column_width(other.interpreted[18])}))));
  // Each full-data width lies between the floor of 12 and the cap of 48. The small tolerance
  // allows for reading the decimal text back.
  for (const OwnElement* col : full.all("col")) {
    double w = 0;
    const std::string& text = col->attributes.at("width");
    std::from_chars(text.data(), text.data() + text.size(), w);
    EXPECT_LE(w, stored_column_width(48) + 1e-9);
    EXPECT_GE(w, stored_column_width(12) - 1e-9);
  }
}

TEST_F(ExportWorkbookTest, PassOneDigestsWhatPassTwoWrote) {
  // The digests of pass 1 equal digests fed from the cells as written:
  // empty or absent cells as the empty text, numbers as their stored text.
  for (const bool import_rows : {false, true}) {
    SCOPED_TRACE(import_rows);
    const std::uint8_t layout = import_rows ? kImportLayout : kResultsLayout;
    const std::optional<OccurrenceExpectation> expectation =
        import_rows ? std::optional(OccurrenceExpectation{5, "statement.xlsx"}) : std::nullopt;
    struct : ExportProgress {
      bool cancel_requested() override { return false; }
      void publish(std::uint64_t) override {}
    } progress;
    // Uses the cell limit a BookRequest has by default and the same expectation as the book below,
    // so both passes accept the same rows.
    MeasurePass measure(progress, 32'767, expectation);
    GeneratedRowSource rows(40, import_rows);
    ASSERT_TRUE(stream_export_rows(rows, measure));

    // Streaming uses the source up, so the second pass needs a new one that yields the same 40
    // rows.
    GeneratedRowSource again(40, import_rows);
    BookRequest request;
    request.layout = layout;
    request.expectation = expectation;
    const std::string name = import_rows ? "digest_import" : "digest_results";
    WrittenBook book = write_export_book(book_path(name), scratch(), again, request);
    ASSERT_TRUE(book.status) << book.status.error();
    const Bytes bytes = read_file_bytes(book_path(name));
    const OwnPart tx = read_own_part(entry_text(bytes, "xl/worksheets/sheet1.xml"));
    const OwnPart full = read_own_part(entry_text(bytes, "xl/worksheets/sheet2.xml"));
    Sha256 tx_digest;
    Sha256 full_digest;
    const std::uint32_t full_columns = full_data_column_count(layout);
    // Index 0 is the header and 41 the totals row; neither is part of the digests.
    for (std::uint32_t r = 1; r <= 40; ++r) {
      // The order matters: cells go in row by row and, within a row, from left to right, as in
      // pass 1.
      for (std::uint32_t c = 0; c < kTransactionColumns; ++c) {
        auto it = tx.cells.find(ref(r, c));
        // An absent cell still feeds an empty text, so each row gives one text per column. For
        // numbers the stored text counts, so a change in how pass 2 formats a number shows up
        // here.
        hash_framed_text(tx_digest, it == tx.cells.end() ? std::string() : it->second.text);
      }
      for (std::uint32_t c = 0; c < full_columns; ++c) {
        // The full-data width depends on the layout, 77 columns for results and 72 for an import.
        auto it = full.cells.find(ref(r, c));
        hash_framed_text(full_digest, it == full.cells.end() ? std::string() : it->second.text);
      }
    }
    EXPECT_EQ(tx_digest.finish(), measure.transaction_digest.finish());
    EXPECT_EQ(full_digest.finish(), measure.full_digest.finish());
  }
}

TEST_F(ExportWorkbookTest, AnImportExportHasTheImportColumns) {
  std::vector<ExportRow> rows;
  for (std::uint64_t n = 0; n < 3; ++n) rows.push_back(synthetic_import_row(n));
  // A conflict that needs review again. It is the second row, so it shows in sheet row 3.
  rows[1].interpreted[14] = "Conflict";
  rows[1].interpreted[15] = "NeedsReview";
  BookRequest request;
  request.layout = kImportLayout;
  request.expectation = OccurrenceExpectation{5, "statement.xlsx"};
  const WrittenBook book = write("import", rows, request);
  ASSERT_TRUE(book.status) << book.status.error();
  const OwnPart& full = sheet(2);
  // Three rows below the header, and 72 columns.
  EXPECT_EQ(attribute(2, "autoFilter", "ref"), "A1:BT4");
  EXPECT_EQ(full.cells.at("BQ1").text, "معرف الاستيراد المختار");
  EXPECT_EQ(full.cells.at("BQ2").text, "5");
  EXPECT_EQ(full.cells.at("BQ2").style, style_of(book.formats.full_ltr.plain));
  EXPECT_EQ(full.cells.at("BR2").style, style_of(book.formats.full_text.plain));
  // Occurrence numbers are kept as text; row 3 is the second occurrence.
  EXPECT_EQ(full.cells.at("BS3").text, "4");
  EXPECT_EQ(full.cells.at("BT4").text, "مكرر داخل الملف");
  // ref(2, 51) is AZ3: the conflict colour of the match state.
  EXPECT_EQ(full.cells.at(ref(2, 37 + 14)).style, style_of(book.formats.status_conflict.plain));
  // The readable sheet turns the two codes into one Arabic status.
  EXPECT_EQ(sheet(1).cells.at("H3").text, "يحتاج إعادة تأكيد");

  // A row of another import stops pass 2.
  rows[2].occurrence->import_id = 6;
  // The expectation still says import 5, so the third row is refused although the two before it
  // were fine. The stop is reported in `stop`, not in `status`.
  const WrittenBook refused = write("import_refused", rows, request);
  ASSERT_TRUE(refused.stop);
  EXPECT_EQ(refused.stop->code, "EXPORT_FAILED");
}

TEST_F(ExportWorkbookTest, EmptyExportHasHeadersTotalsAndNoIgnoredRanges) {
  const WrittenBook book = write("empty", {});
  ASSERT_TRUE(book.status) << book.status.error();
  // With no data the filter covers the header alone, and the totals move up to row 2.
  EXPECT_EQ(attribute(1, "autoFilter", "ref"), "A1:T1");
  // There are no text cells to list, so the element is not written at all.
  EXPECT_EQ(attribute(1, "ignoredError", "sqref"), "<none>");
  EXPECT_EQ(sheet(1).cells.at("F2").text, "0");
  // The sum of no rows is written as 0 and not left blank.
  EXPECT_EQ(sheet(1).cells.at("B2").text, "0");
  EXPECT_TRUE(sheet(3).ok);
}

TEST_F(ExportWorkbookTest, RowCapStopsWithTheLimitCode) {
  std::vector<ExportRow> rows = {synthetic_results_row(0), synthetic_results_row(1), synthetic_results_row(2)};
  BookRequest request;
  request.max_data_rows = 2;
  const WrittenBook book = write("capped", rows, request);
  ASSERT_TRUE(book.stop);
  // The third row goes beyond the cap of 2. The stop carries a code and a general message, while
  // the row writer called directly below names the counts.
  EXPECT_EQ(book.stop->code, "EXPORT_LIMIT_EXCEEDED");
  EXPECT_EQ(book.stop->message, kExportQueryMessage);

  // The same cap, met without a row source: one row fits and the second is refused.
  auto built = build_export_workbook(platform::real_file_system(), scratch(), 1, 32'767, kResultsLayout);
  ASSERT_TRUE(built);
  ASSERT_TRUE(write_transaction_headers(*built));
  const ExportRow row = synthetic_results_row(0);
  ReviewCells review{&row.review, "مطابق"};
  ASSERT_TRUE(write_transaction_row(*built, "TX1", row.raw, row.interpreted, std::nullopt, review));
  // The count in the text includes the refused row: 2 against a limit of 1.
  EXPECT_EQ(write_transaction_row(*built, "TX2", row.raw, row.interpreted, std::nullopt, review).error(),
            "EXPORT_LIMIT_EXCEEDED: Row count 2 exceeds worksheet limit of 1");
  // A results book is given occurrence cells and no review cells. The sheet is already full here,
  // so the answer also shows that the layout is checked before the row cap.
  EXPECT_EQ(write_transaction_row(*built, "TX2", row.raw, row.interpreted, OccurrenceCells{"1", "f", "3", "جديد"}, std::nullopt)
                .error(),
            "EXPORT_FAILED: wrong row layout");
}

TEST_F(ExportWorkbookTest, RowRefusalTexts) {
  // A limit of 20 units keeps the over-long texts short.
  auto built = build_export_workbook(platform::real_file_system(), scratch(), kMaxExportDataRows, 20, kResultsLayout);
  ASSERT_TRUE(built);
  ASSERT_TRUE(write_transaction_headers(*built));
  ExportRow row;
  row.interpreted[1] = "1.00";
  row.interpreted[0] = "2026-10-08 09:30";
  ReviewCells review{&row.review, "مطابق"};
  row.review[6] = std::string(21, 'x');
  // Review fields are named by their field name and the error starts with the code. A raw column,
  // tested next, is named by its letter and has no code in front.
  EXPECT_EQ(write_transaction_row(*built, "TX9", row.raw, row.interpreted, std::nullopt, review).error(),
            "EXPORT_LIMIT_EXCEEDED: Cell length limit exceeded in transaction 'TX9' field 'decision_reason': 21 UTF-16 "
            "units (limit 20)");
  // Cleared so that the next refusal can only come from the raw column.
  row.review[6].clear();
  row.raw[1] = std::string(21, 'b');
  EXPECT_EQ(write_transaction_row(*built, "TX9", row.raw, row.interpreted, std::nullopt, review).error(),
            "Cell length limit exceeded in transaction 'TX9' field 'B': 21 UTF-16 units (limit 20)");
  row.raw[1].clear();
  row.interpreted[1] = "9999999999999.99";
  // The largest total still accepted, reached in one row.
  ASSERT_TRUE(write_transaction_row(*built, "TX9", row.raw, row.interpreted, std::nullopt, review));
  row.interpreted[1] = "0.01";
  // 9999999999999.99 + 0.01 would make 10000000000000.00, one cent too many for the running total.
  EXPECT_EQ(write_transaction_row(*built, "TX9", row.raw, row.interpreted, std::nullopt, review).error(),
            kAmountBeyondCentPrecision);
  // 32 labels in all, then a 33rd.
  row.interpreted[1] = "-9999999999999.99";
  // The accepted row above already counted one label, so 31 new ones make 32. The first pass takes
  // the total back down with the negative amount and the others add 0.00, which keeps the amount
  // limit out of the way.
  for (int i = 1; i < 32; ++i) {
    ReviewCells other{&row.review, "L" + std::to_string(i)};
    std::string label = "L" + std::to_string(i);
    other.label = label;
    ASSERT_TRUE(write_transaction_row(*built, "TX9", row.raw, row.interpreted, std::nullopt, other)) << i;
    row.interpreted[1] = "0.00";
  }
  std::string label = "L32";
  EXPECT_EQ(write_transaction_row(*built, "TX9", row.raw, row.interpreted, std::nullopt, ReviewCells{&row.review, label})
                .error(),
            "EXPORT_FAILED: too many distinct status labels in transaction 'TX9' field 'summary:status'");
  // The refused label was not added to the tally.
  EXPECT_EQ(built->status_tally.size(), 32u);
}

TEST_F(ExportWorkbookTest, AnUnwritableScratchFolderFailsTheBuild) {
  ::tovren::testing::FaultFileSystem faults;
  // Only the first creation of a new file fails, which is the probe made while building.
  faults.fail_nth(::tovren::testing::FsOp::kCreateNewFile, 1, EACCES);
  auto built = build_export_workbook(faults, scratch(), kMaxExportDataRows, 32'767, kResultsLayout);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "EXPORT_FAILED: worksheet scratch directory is not writable: Permission denied");
  // The probe left nothing behind when it passed.
  ASSERT_TRUE(check_scratch_writable(platform::real_file_system(), scratch()));
  // The check creates a file to prove the folder writable and has to remove it again.
  EXPECT_TRUE(fs::is_empty(scratch()));
  // Every probe of a whole book is made in the scratch folder, under a name
  // of its own, and nowhere else (not in the shared temporary folder).
  faults.clear_faults();
  auto book = build_export_workbook(faults, scratch(), 10, 32'767, kResultsLayout);
  ASSERT_TRUE(book);
  ASSERT_TRUE(write_transaction_headers(*book));
  std::set<std::string> probes;
  for (const auto& call : faults.journal()) {
    // Failed creations left no file, so they are not counted as probes.
    if (call.op != ::tovren::testing::FsOp::kCreateNewFile || call.failed) continue;
    EXPECT_EQ(call.path.parent_path(), scratch());
    const std::string name = call.path.filename().string();
    // The process id in the name keeps two running programs from using the same probe file.
    EXPECT_TRUE(name.starts_with(".tovren-worksheet-probe-" + std::to_string(::getpid()) + "-")) << name;
    probes.insert(name);
  }
  // A set drops repeats, so three entries mean that three different names were used.
  EXPECT_EQ(probes.size(), 3U);
  EXPECT_TRUE(fs::is_empty(scratch()));
  // The builder does not create the scratch folder; a missing one is an error, with the system's
  // reason at the end.
  auto missing = build_export_workbook(platform::real_file_system(), dir_.path() / "missing", 10, 10, kResultsLayout);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "EXPORT_FAILED: worksheet scratch directory is not writable: No such file or directory");
}

TEST_F(ExportWorkbookTest, AnOverLongInformationCellFailsBeforeTheSave) {
  BookRequest request;
  // With no rows and a limit of 12, the headers still pass and the first text to exceed the limit
  // is in the information sheet.
  request.cell_length_limit = 12;
  const WrittenBook book = write("info_limit", {}, request);
  ASSERT_FALSE(book.status);
  // The place of the cell is left open, so adding lines to the sheet does not break this test.
  EXPECT_TRUE(book.status.error().starts_with("Cell length limit exceeded in transaction '<context>' field 'context:R"))
      << book.status.error();
  // The file was created before the build and is still empty: the check comes before any byte of
  // the workbook is saved.
  EXPECT_EQ(fs::file_size(book_path("info_limit")), 0u);

  auto built = build_export_workbook(platform::real_file_system(), scratch(), 10, 10, kResultsLayout);
  ASSERT_TRUE(built);
  auto sheet = built->workbook->add_worksheet("info");
  ASSERT_TRUE(sheet);
  // R2C3 counts from 1: second row, third cell. The text of exactly 10 units in the first row
  // passes; the one of 11 does not.
  EXPECT_EQ(write_information_sheet(**sheet, {{"a", std::string(10, 'b')}, {"c", "d", std::string(11, 'e')}}, {}, 10,
                                    built->formats, kResultsLayout)
                .error(),
            "Cell length limit exceeded in transaction '<context>' field 'context:R2C3': 11 UTF-16 units (limit 10)");
}

TEST_F(ExportWorkbookTest, CellTextsAndWidthRules) {
  // The emoji lies outside the basic plane and takes two units, the two letters one each: 1 + 2 +
  // 1 = 4.
  EXPECT_EQ(utf16_length("a\U0001F600ب"), 4u);
  EXPECT_TRUE(check_cell_length("t", "f", "abcd", 4));
  EXPECT_EQ(check_cell_length("t", "f", "a\U0001F600ب", 3).error(),
            "Cell length limit exceeded in transaction 't' field 'f': 4 UTF-16 units (limit 3)");
  // An empty text gives the floor of 12, not the 3 of the formula.
  EXPECT_EQ(capped_column_width("", 48), 12);
  // 20 characters give 20 * 1.15 + 3 = 26.
  EXPECT_EQ(capped_column_width(std::string(20, 'x'), 48), 20 * 1.15 + 3);
  // The longest line decides: 30 characters give 37.5, and the line of 10 and the break add
  // nothing.
  EXPECT_EQ(capped_column_width(std::string(10, 'x') + "\r\n" + std::string(30, 'y'), 48), 30 * 1.15 + 3);
  // The formula gives 118, so the cap applies, whichever one is passed in.
  EXPECT_EQ(capped_column_width(std::string(100, 'x'), 48), 48);
  EXPECT_EQ(capped_column_width(std::string(100, 'x'), 80), 80);
}

TEST_F(ExportWorkbookTest, FailureNoticesNameOnlyTheCode) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(report_export_failure("EXPORT_LIMIT_EXCEEDED: Row count 3 exceeds worksheet limit of 2"),
            "EXPORT_LIMIT_EXCEEDED");
  // A message without a known code in front is reported as EXPORT_FAILED.
  EXPECT_EQ(report_export_failure("Failed to save workbook: secret"), "EXPORT_FAILED");
  // Neither the row counts nor the text after "workbook:" may reach the error output.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tovren: export refused: EXPORT_LIMIT_EXCEEDED\nTovren: export failed while writing the workbook.\n");
}

TEST_F(ExportWorkbookTest, TheTemporaryWorkbookIsWrittenThroughItsOwnDescriptor) {
  // A link at the name is refused and its target untouched.
  const fs::path target = dir_.path() / "target.txt";
  { std::ofstream(target) << "keep"; }
  const fs::path link = dir_.path() / "linked.xlsx";
  fs::create_symlink(target, link);
  // The creation insists on a new name, so even a link counts as already existing.
  auto refused = create_export_temp_file(platform::real_file_system(), link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, platform::PlatformErrorKind::kExists);

  // A file swapped in at the name after the creation gets none of the
  // workbook: the save and the flush go through the descriptor.
  const fs::path path = dir_.path() / "May.tovren-incomplete-x.xlsx";
  auto temp = create_export_temp_file(platform::real_file_system(), path);
  ASSERT_TRUE(temp);
  const auto identity = platform::status_no_follow(path)->identity;
  EXPECT_EQ(temp->identity, durability::file_identity_of(identity));
  // A rename keeps the identity of the file, and the open descriptor follows it to moved.xlsx. A
  // new file then takes over the old name.
  fs::rename(path, dir_.path() / "moved.xlsx");
  { std::ofstream(path) << "swapped"; }

  auto built = build_export_workbook(platform::real_file_system(), scratch(), 10, 32'767, kResultsLayout);
  ASSERT_TRUE(built);
  ASSERT_TRUE(write_transaction_headers(*built));
  ASSERT_TRUE(finish_export_workbook(std::move(*built), *temp->file, sample_info_facts(kResultsLayout, 0)));
  std::uint8_t head[2] = {};
  EXPECT_EQ(temp->file->read_at(0, head), std::size_t{2});
  // A ZIP archive starts with the letters PK, so these two bytes show that the workbook went
  // through the descriptor.
  EXPECT_EQ(head[0], 'P');
  EXPECT_EQ(head[1], 'K');
  // The file now at the name kept its own seven bytes.
  EXPECT_EQ(read_file_bytes(path), (Bytes{'s', 'w', 'a', 'p', 'p', 'e', 'd'}));
  // The moved file has the size the descriptor reports: both are the same file.
  EXPECT_EQ(read_file_bytes(dir_.path() / "moved.xlsx").size(), temp->file->status()->size);
}

TEST_F(ExportWorkbookTest, LeftoversGoWorkbookFirstAndTheJournalOnlyOnceItIsGone) {
  ::tovren::testing::FaultFileSystem faults;
  const fs::path folder = dir_.path() / "Tovren";
  auto recorder = r5::ExportReceiptRecorder::create(faults, folder, std::string("0123456789abcdef"), nullptr,
                                                    [](std::string_view) {});
  auto scratch_dir = export_scratch_dir(faults, folder, recorder->workspace_key());
  ASSERT_TRUE(scratch_dir);
  // The workspace key names the subfolder, so each workspace has scratch space of its own.
  EXPECT_EQ(*scratch_dir, folder / "export-tmp" / "0123456789abcdef");
  EXPECT_TRUE(fs::is_directory(*scratch_dir));

  const fs::path path = dir_.path() / "Book.tovren-incomplete-y.xlsx";
  auto temp = create_export_temp_file(faults, path);
  ASSERT_TRUE(temp);
  // The journal needs the file's identity, so the file is created first.
  ASSERT_TRUE(write_export_journal(*recorder, *temp));
  const auto journal = recorder->read_marker();
  // The marker is read back to show that it holds both the path and the identity, which the
  // clean-up later compares.
  ASSERT_EQ(journal.kind, durability::ExportMarkerReadKind::Found);
  EXPECT_EQ(std::get<durability::GeneratingMarker>(*journal.marker),
            (durability::GeneratingMarker{path, temp->identity}));

  // The first removal fails. Since the workbook has to go first, this hits the workbook and the
  // journal must not be touched; with the order reversed, the journal check below would not prove
  // this.
  faults.fail_nth(::tovren::testing::FsOp::kRemoveFile, 1, EBUSY);
  EXPECT_FALSE(discard_export_leftovers(*recorder, path, temp->identity));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::exists(recorder->marker_path())) << "the journal is the only record of the workbook";

  // The fault was for one call only, so a second attempt removes both files.
  ASSERT_TRUE(discard_export_leftovers(*recorder, path, temp->identity));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(recorder->marker_path()));
  // Nothing left to remove is no failure.
  EXPECT_TRUE(discard_export_leftovers(*recorder, path, temp->identity));

  // Another's file put under the name is not the workbook: it stays, and so
  // the journal goes.
  auto second = create_export_temp_file(faults, path);
  ASSERT_TRUE(second);
  ASSERT_TRUE(write_export_journal(*recorder, *second));
  // The workbook moves away and a file with another identity takes its name.
  fs::rename(path, dir_.path() / "moved aside.xlsx");
  { std::ofstream(path) << "someone else's"; }
  // This succeeds without removing anything at the path: the recorded identity is no longer there,
  // so the journal has nothing left to track.
  ASSERT_TRUE(discard_export_leftovers(*recorder, path, second->identity));
  EXPECT_EQ(read_file_bytes(path), (Bytes{'s', 'o', 'm', 'e', 'o', 'n', 'e', ' ', 'e', 'l', 's', 'e', '\'', 's'}));
  EXPECT_FALSE(fs::exists(recorder->marker_path()));

}

}  // namespace
}  // namespace tovren::xlsx_export::testing
