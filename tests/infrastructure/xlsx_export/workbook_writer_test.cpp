// Worksheets and the package as the writer lays them out: streamed rows
// (column order, rewrites, heights, the order rule), the sheet's view,
// panes, columns, autofilter and ignored ranges, refusals, worksheet names,
// the package parts, rows that spill into unnamed scratch files, and a
// writer killed at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <cmath>
#include <limits>
#include <string>

#include "infrastructure/xlsx_export/xlsx_writer/xlsx_workbook.h"
#include "own_reader.h"
#include "temp_dir.h"
#include "writer_test_support.h"

namespace tovren::xlsx_export {
namespace {

using testing::entry_text;
using testing::MemoryFile;
using testing::read_own_part;

// Drives the workbook writer through its public calls and reads the result back from memory,
// either as exact XML text or through the tests' own reader. Book ties one writer to its own
// scratch folder and output file: a test adds formats and sheets, writes rows from top to bottom,
// then saves once, after which the writer refuses further calls. The scratch folder is declared
// before the workbook because the workbook is built from its path and must be destroyed first.
// Later tests look at the scratch folder itself, during writing, after saving and after a writer
// process has been killed.
struct Book {
  ::tovren::testing::TempDir scratch;
  XlsxWorkbook workbook{WorkbookOptions{scratch.path(), {}}};
  MemoryFile file;

  XlsxWorksheet& sheet(std::string_view name) {
    auto s = workbook.add_worksheet(name);
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    // The first star opens the result, the second follows the pointer in it. PackageParts keeps
    // such a reference while it adds more sheets, so a sheet must not move when another is added.
    return **s;
  }
  // Ids count for the whole workbook. The first added format gets 1, while 0 is the default and
  // leaves the cell without a style attribute.
  FormatId format(const CellFormat& f) { return *workbook.add_format(f); }
  testing::Bytes save() {
    auto r = workbook.save(file);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return file.bytes();
  }
};

TEST(WorkbookWriterTest, ASmallSheetIsWrittenExactly) {
  Book book;
  CellFormat bold;
  bold.bold = true;
  const FormatId b = book.format(bold);
  auto& s = book.sheet("S");
  s.set_right_to_left();
  ASSERT_TRUE(s.freeze_panes(1, 0));
  // The stored width includes padding: 21.4 characters at 7 pixels round to 150, plus 5 gives 155,
  // and 155 / 7 cut down to a 256th is 22.140625. In the same way 8 becomes 61 / 7, stored as
  // 8.7109375.
  ASSERT_TRUE(s.set_column_width(0, 21.4));
  // Width and format of one column meet in a single col element. Columns 1 and 2 have equal
  // settings and are joined into one with min 2 and max 3.
  ASSERT_TRUE(s.set_column_format(0, b));
  ASSERT_TRUE(s.set_column_width(1, 8));
  ASSERT_TRUE(s.set_column_width(2, 8));
  ASSERT_TRUE(s.set_row_height(0, 30));
  ASSERT_TRUE(s.write_string(0, 0, "head", b));
  // All 17 digits are needed: a shorter number would read back as a different double.
  ASSERT_TRUE(s.write_number(1, 1, 46303.395833333336, 0));
  // A blank cell has a style but no value, and it still counts for the sheet's extent, which is
  // why the dimension reaches C2.
  ASSERT_TRUE(s.write_blank(1, 2, b));
  ASSERT_TRUE(s.set_autofilter(CellRange{0, 0, 1, 2}));
  // A range of one cell is written as A2, not A2:A2, and both ranges share one sqref. The second
  // reaches down to row 6, past the last written row, without enlarging the dimension.
  ASSERT_TRUE(s.ignore_number_stored_as_text(CellRange{1, 0, 1, 0}));
  ASSERT_TRUE(s.ignore_number_stored_as_text(CellRange{1, 2, 5, 2}));
  const auto bytes = book.save();
  // The whole part is compared because the order of the elements matters too: the spreadsheet
  // schema fixes it, with cols before sheetData and autoFilter after it.
  EXPECT_EQ(entry_text(bytes, "xl/worksheets/sheet1.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<dimension ref=\"A1:C2\"/>"
            "<sheetViews><sheetView rightToLeft=\"1\" tabSelected=\"1\" workbookViewId=\"0\">"
            "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
            "<selection pane=\"bottomLeft\"/></sheetView></sheetViews>"
            "<sheetFormatPr defaultRowHeight=\"15\"/>"
            "<cols><col min=\"1\" max=\"1\" width=\"22.140625\" style=\"1\" customWidth=\"1\"/>"
            "<col min=\"2\" max=\"3\" width=\"8.7109375\" customWidth=\"1\"/></cols>"
            "<sheetData><row r=\"1\" ht=\"30\" customHeight=\"1\">"
            "<c r=\"A1\" s=\"1\" t=\"inlineStr\"><is><t>head</t></is></c></row>"
            "<row r=\"2\"><c r=\"B2\"><v>46303.395833333336</v></c><c r=\"C2\" s=\"1\"/></row></sheetData>"
            "<autoFilter ref=\"A1:C2\"/>"
            "<ignoredErrors><ignoredError sqref=\"A2 C2:C6\" numberStoredAsText=\"1\"/></ignoredErrors>"
            "</worksheet>");
}

TEST(WorkbookWriterTest, RowsStreamInOrder) {
  Book book;
  auto& s = book.sheet("S");
  // Within the open row cells may come in any column order, and writing a cell again replaces it.
  // The row is put in column order when it is written out, so A1 comes before C1.
  ASSERT_TRUE(s.write_string(0, 2, "c", 0));
  ASSERT_TRUE(s.write_string(0, 0, "a", 0));
  ASSERT_TRUE(s.write_string(0, 2, "c again", 0));
  ASSERT_TRUE(s.set_row_height(0, 20));  // the open row
  // A height for a later row is kept until the stream gets there and does not close the open row.
  // Row 3 is then written without cells.
  ASSERT_TRUE(s.set_row_height(3, 12.5));  // a row no cell will reach
  ASSERT_TRUE(s.set_row_height(5, 40));
  ASSERT_TRUE(s.write_number(5, 0, 1, 0));
  // The number in row 5 closed every row before it, those without cells included, so rows 4 and 0
  // are both too late.
  EXPECT_EQ(s.write_string(4, 0, "late", 0).error().kind, WriteError::Kind::RowOrder);
  EXPECT_EQ(s.write_string(0, 3, "late", 0).error().kind, WriteError::Kind::RowOrder);
  // Calls count rows from zero and messages count from one, so index 2 is reported as row 3.
  EXPECT_EQ(s.set_row_height(2, 10).error().message,
            "row 3 was already written; a streamed worksheet takes rows in order");
  // No cell follows in this row or after it, so it is up to save to write it out, as row 10.
  ASSERT_TRUE(s.set_row_height(9, 11));
  // A refused cell of a later row adds nothing but ends the rows before it.
  EXPECT_EQ(s.write_string(7, 0, "bad\x01", 0).error().kind, WriteError::Kind::InvalidText);
  EXPECT_EQ(s.write_string(6, 0, "late", 0).error().kind, WriteError::Kind::RowOrder);
  ASSERT_TRUE(s.write_string(8, 1, "b", 0));
  const auto bytes = book.save();
  auto part = read_own_part(entry_text(bytes, "xl/worksheets/sheet1.xml"));
  ASSERT_TRUE(part.ok) << part.error;
  EXPECT_EQ(part.cell_order, (std::vector<std::string>{"A1", "C1", "A6", "B9"}));
  EXPECT_EQ(part.cells["C1"].text, "c again");
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto* r : part.all("row")) {
    rows.emplace_back(r->attributes.at("r"), r->attributes.count("ht") ? r->attributes.at("ht") : "");
  }
  // Row 8, whose only cell was refused, leaves no element, and row 9 has cells but no height of
  // its own.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"1", "20"}, {"4", "12.5"}, {"6", "40"}, {"9", ""}, {"10", "11"}}));
}

TEST(WorkbookWriterTest, PanesInEachDirection) {
  struct Case {
    std::uint32_t row, column;
    std::map<std::string, std::string> pane;
  };
  // The small sheet above covers frozen rows alone; these cover columns alone and both together.
  // topLeftCell is the first cell that still scrolls: 3 rows and 1 column give B4.
  const Case cases[] = {
      {0, 2, {{"xSplit", "2"}, {"topLeftCell", "C1"}, {"activePane", "topRight"}, {"state", "frozen"}}},
      {3, 1,
       {{"xSplit", "1"}, {"ySplit", "3"}, {"topLeftCell", "B4"}, {"activePane", "bottomRight"}, {"state", "frozen"}}},
  };
  for (const Case& c : cases) {
    // A new Book for each case, since a saved one takes no more calls.
    Book book;
    auto& s = book.sheet("S");
    ASSERT_TRUE(s.freeze_panes(c.row, c.column));
    auto part = read_own_part(entry_text(book.save(), "xl/worksheets/sheet1.xml"));
    ASSERT_NE(part.first("pane"), nullptr);
    // The whole attribute map is compared, so a split of zero must be left out rather than written
    // as 0.
    EXPECT_EQ(part.first("pane")->attributes, c.pane);
    EXPECT_EQ(part.first("dimension")->attributes.at("ref"), "A1") << "an empty sheet";
  }
}

TEST(WorkbookWriterTest, RefusedCalls) {
  Book book;
  auto& s = book.sheet("S");
  using K = WriteError::Kind;
  // Indexes start at zero, so the last row is 1,048,575 and the last column 16,383; both values
  // here are the first ones outside.
  EXPECT_EQ(s.write_string(1'048'576, 0, "x", 0).error().kind, K::OutOfRange);
  EXPECT_EQ(s.write_blank(0, 16'384, 0).error().message,
            "the cell at row 1, column 16385 lies outside the worksheet (1,048,576 rows, 16,384 columns)");
  // No format was added to this workbook, so 7 names nothing.
  EXPECT_EQ(s.write_number(0, 0, 1, 7).error().kind, K::InvalidArgument) << "unknown format";
  // Infinity and NaN have no form as a number in the sheet's XML, so they are refused when the
  // cell is written.
  EXPECT_EQ(s.write_number(0, 0, std::numeric_limits<double>::infinity(), 0).error().kind, K::InvalidArgument);
  EXPECT_EQ(s.write_number(0, 0, std::nan(""), 0).error().kind, K::InvalidArgument);
  EXPECT_EQ(s.write_string(0, 0, "bad\x01", 0).error().kind, K::InvalidText);
  EXPECT_EQ(s.set_column_width(0, 0.5).error().kind, K::InvalidArgument);
  // The limits are tried from both sides: 256 is refused and 255 accepted.
  EXPECT_EQ(s.set_column_width(0, 256).error().kind, K::InvalidArgument);
  EXPECT_TRUE(s.set_column_width(0, 255));
  EXPECT_EQ(s.set_row_height(0, 409.5).error().kind, K::InvalidArgument);
  // A range is first row, first column, last row, last column; here the last row lies above the
  // first.
  EXPECT_EQ(s.set_autofilter(CellRange{2, 0, 1, 0}).error().kind, K::InvalidArgument);
  EXPECT_EQ(s.ignore_number_stored_as_text(CellRange{0, 0, 0, 16'384}).error().kind, K::OutOfRange);
  // Row 0 is still open although the first call named a far later row: a cell outside the
  // worksheet is refused before it can end any row.
  ASSERT_TRUE(s.write_string(0, 0, "kept", 0));  // the refusals left nothing behind
  book.save();
  // Saving closes the workbook for good: writing, adding a sheet and saving again all fail with
  // State, and the file keeps the bytes of the one save.
  EXPECT_EQ(s.write_string(1, 0, "after", 0).error().kind, K::State);
  EXPECT_EQ(book.workbook.add_worksheet("T").error().kind, K::State);
  EXPECT_EQ(book.workbook.save(book.file).error().kind, K::State);
  auto part = read_own_part(entry_text(book.file.bytes(), "xl/worksheets/sheet1.xml"));
  EXPECT_EQ(part.cell_order, std::vector<std::string>{"A1"});
}

TEST(WorkbookWriterTest, WorksheetNames) {
  Book book;
  struct Case {
    std::string name;
    bool accepted;
  };
  // All names go into one workbook, so the order counts: "s" is refused because "S" was added just
  // before it. 31 characters are the limit, and an apostrophe is refused at either end but allowed
  // inside.
  const Case cases[] = {
      {"\xD8\xA7\xD9\x84\xD8\xAD\xD8\xB1\xD9\x83\xD8\xA7\xD8\xAA", true},  // الحركات
      {std::string(31, 'n'), true},
      {std::string(32, 'm'), false},
      {"", false},
      {"a:b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a?b", false},
      {"a*b", false},
      {"[a]", false},
      {"'quoted", false},
      {"quoted'", false},
      {"it's", true},
      {"history", false},
      {"tab\there", false},
      {"S", true},
      {"s", false},  // the same name ignoring case
  };
  for (const Case& c : cases) {
    auto r = book.workbook.add_worksheet(c.name);
    EXPECT_EQ(r.has_value(), c.accepted) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().kind, WriteError::Kind::InvalidName);
    }
  }
  EXPECT_EQ((*book.workbook.find_worksheet("it's"))->name(), "it's");
  // Looking a sheet up respects case, although adding one treats names that differ in case as the
  // same.
  EXPECT_EQ(book.workbook.find_worksheet("IT'S").error().message, "the workbook has no worksheet of that name");
}

TEST(WorkbookWriterTest, PackageParts) {
  Book book;
  auto& first = book.sheet("Plain");
  // A name that needs two escapes: the ampersand becomes an entity in XML, and inside the quoted
  // sheet reference the apostrophe is doubled as well.
  auto& second = book.sheet("O'Brien & co");
  book.sheet("Third");
  ASSERT_TRUE(first.set_autofilter(CellRange{0, 0, 9, 19}));
  // Column index 76 is the 77th column: 77 = 2 * 26 + 25, which gives B and Y.
  ASSERT_TRUE(second.set_autofilter(CellRange{0, 0, 0, 76}));
  const auto bytes = book.save();
  std::vector<std::string> names;
  for (const auto& e : testing::read_archive(bytes)) names.push_back(e.entry.name);
  // The order of the entries is part of the check: the content types come first and the worksheets
  // last.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                             "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                             "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
                                             "xl/worksheets/sheet3.xml"}))
      << "no document properties";
  const std::string workbook = entry_text(bytes, "xl/workbook.xml");
  EXPECT_NE(workbook.find("<sheets><sheet name=\"Plain\" sheetId=\"1\" r:id=\"rId1\"/>"
                          "<sheet name=\"O'Brien &amp; co\" sheetId=\"2\" r:id=\"rId2\"/>"
                          "<sheet name=\"Third\" sheetId=\"3\" r:id=\"rId3\"/></sheets>"),
            std::string::npos);
  // Each autofilter needs a hidden defined name. Its localSheetId counts from zero, unlike
  // sheetId, and the third sheet has no filter and therefore no name.
  EXPECT_NE(workbook.find("<definedNames>"
                          "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">"
                          "'Plain'!$A$1:$T$10</definedName>"
                          "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"1\" hidden=\"1\">"
                          "'O''Brien &amp; co'!$A$1:$BY$1</definedName></definedNames>"),
            std::string::npos);
  const std::string types = entry_text(bytes, "[Content_Types].xml");
  EXPECT_NE(types.find("<Override PartName=\"/xl/worksheets/sheet3.xml\" "
                       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"),
            std::string::npos);
  const std::string rels = entry_text(bytes, "xl/_rels/workbook.xml.rels");
  // The sheets take rId1 to rId3, so the styles get the next number. A fourth sheet would move
  // them to rId5.
  EXPECT_NE(rels.find("<Relationship Id=\"rId4\" "
                      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                      "Target=\"styles.xml\"/>"),
            std::string::npos);
  for (const char* part : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                           "xl/styles.xml", "xl/worksheets/sheet2.xml"}) {
    auto own = read_own_part(entry_text(bytes, part));
    EXPECT_TRUE(own.ok) << part << ": " << own.error;
  }
  EXPECT_EQ(read_own_part(entry_text(bytes, "xl/worksheets/sheet2.xml")).first("sheetView")->attributes.count(
                "tabSelected"),
            0u)
      << "only the first sheet is selected";

  XlsxWorkbook empty(WorkbookOptions{book.scratch.path(), {}});
  MemoryFile file;
  EXPECT_EQ(empty.save(file).error().message, "a workbook needs at least one worksheet");
}

// The descriptors of this process that point at unnamed files in `folder`.
int unnamed_files_in(const std::filesystem::path& folder) {
  int count = 0;
  // Linux lists a process's open descriptors here as links. The link of an unlinked file still
  // shows the folder it was created in, followed by "(deleted)".
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
    // A descriptor whose link cannot be read is skipped. The added slash keeps a folder whose name
    // merely begins the same way from matching.
    if (!ec && target.rfind(folder.string() + "/", 0) == 0 && target.find("(deleted)") != std::string::npos) ++count;
  }
  return count;
}

TEST(WorkbookWriterTest, RowsSpillIntoUnnamedScratchFiles) {
  Book book;
  auto& s = book.sheet("Big");
  // Letters that barely compress, so that the sheet outgrows its buffers.
  std::uint32_t x = 1;
  std::string text(100, ' ');
  // 8,000 strings of 100 letters make 800,000 letters. With 26 equally likely letters each carries
  // about 4.7 bits, so some 470,000 bytes remain however well they are packed.
  for (std::uint32_t row = 0; row < 4'000; ++row) {
    for (std::uint32_t column = 0; column < 2; ++column) {
      for (char& c : text) {
        // Unsigned arithmetic wraps by definition, so each run produces the same text. The letter
        // comes from the top byte because the low bits of such a generator repeat quickly.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>('a' + (x >> 24) % 26);
      }
      ASSERT_TRUE(s.write_string(row, column, text, 0));
    }
    ASSERT_TRUE(s.write_number(row, 2, row + 0.25, 0));
  }
  // Counted before save, while the writer still holds the file open; an unnamed file is gone once
  // its last descriptor closes.
  EXPECT_EQ(unnamed_files_in(book.scratch.path()), 1) << "the sheet's rows went into one unnamed file";
  EXPECT_TRUE(std::filesystem::is_empty(book.scratch.path())) << "nothing named in the scratch folder";
  const auto bytes = book.save();
  EXPECT_TRUE(std::filesystem::is_empty(book.scratch.path()));
  auto part = read_own_part(entry_text(bytes, "xl/worksheets/sheet1.xml"));
  ASSERT_TRUE(part.ok) << part.error;
  EXPECT_EQ(part.cells.size(), 12'000u);
  // text still holds the last string written, the one in row index 3,999 and column 1, so it must
  // come back as B4000.
  EXPECT_EQ(part.cells["B4000"].text, text);
  EXPECT_EQ(part.cells["C4000"].text, "3999.25");
  EXPECT_EQ(part.first("dimension")->attributes.at("ref"), "A1:C4000");
}

TEST(WorkbookWriterTest, AMissingScratchFolderFailsWhenRowsSpill) {
  ::tovren::testing::TempDir dir;
  XlsxWorkbook workbook(WorkbookOptions{dir / "absent", {}});
  // Adding the sheet succeeds although the folder does not exist: the scratch file is created only
  // when the rows outgrow memory, and the error then comes from a plain write_string.
  auto sheet = workbook.add_worksheet("S");
  ASSERT_TRUE(sheet);
  WriteStatus status;
  std::uint32_t x = 1;
  std::string text(1000, ' ');
  // A default status counts as success, so the loop starts. The row limit ends it after 100
  // million letters if no write ever fails, and the assertion below then reports that.
  for (std::uint32_t row = 0; status && row < 100'000; ++row) {
    for (char& c : text) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>('a' + (x >> 24) % 26);
    }
    status = (*sheet)->write_string(row, 0, text, 0);
  }
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, WriteError::Kind::Scratch);
  EXPECT_EQ(status.error().message, "the worksheet scratch file could not be created: No such file or directory");
}

}  // namespace
}  // namespace tovren::xlsx_export

namespace tovren::xlsx_export {
namespace {

// A writer killed at a random moment, while its rows spill and while it
// saves, leaves nothing in its scratch folder: the rows lived in unnamed
// files only.
TEST(WorkbookWriterCrashTest, AKilledWriterLeavesNoRowsBehind) {
  // Seeded anew on each run, so the kill falls at different moments over time.
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 4; ++round) {
    ::tovren::testing::TempDir dir;
    const auto scratch = dir / "scratch";
    std::filesystem::create_directories(scratch);
    // The pipe tells the parent that rows are being written, so the kill cannot come before the
    // writer has started.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      close(ready[0]);
      // The child never leaves this loop by itself. It fills and saves one book after another
      // until it is killed, so the kill can hit either phase.
      for (int book = 0;; ++book) {
        XlsxWorkbook workbook(WorkbookOptions{scratch, {}});
        auto sheet = workbook.add_worksheet("S");
        // _exit skips destructors and the test runner's own shutdown; otherwise the child would
        // remove the folder it shares with the parent. The codes 3, 4 and 5 tell which step
        // failed.
        if (!sheet) _exit(3);
        std::uint32_t x = static_cast<std::uint32_t>(book) + 1;
        std::string text(200, ' ');
        for (std::uint32_t row = 0; row < 5'000; ++row) {
          for (char& c : text) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>('a' + (x >> 24) % 26);
          }
          if (!(*sheet)->write_string(row, 0, text, 0)) _exit(4);
          // Sent once, in the first book, after 2,001 rows or about 400,000 letters. The odd cast
          // discards the result of write without a compiler warning.
          if (book == 0 && row == 2'000) (void)!write(ready[1], "r", 1);
        }
        MemoryFile out;
        if (!workbook.save(out)) _exit(5);
      }
    }
    // The parent must close its copy of the write end. Otherwise, if the child died early, the
    // read below would wait forever instead of returning 0.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child wrote rows";
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
    // SIGKILL cannot be caught, so no cleanup code runs in the child.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Waiting comes before the folder check: once the child is reaped, the kernel has closed its
    // descriptors. It also yields the status that shows whether the child was killed or had
    // already ended with one of its own codes.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
    EXPECT_TRUE(std::filesystem::is_empty(scratch)) << "round " << round;
  }
}

}  // namespace
}  // namespace tovren::xlsx_export
