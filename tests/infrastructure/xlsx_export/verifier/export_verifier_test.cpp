// The export verifier over exports the builder wrote: they pass, through the
// descriptor they were written through too; and over edited copies: each
// deviation is refused with its own error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "infrastructure/xlsx_export/xlsx_writer/zip_writer.h"

#include "infrastructure/xlsx_export/verifier/worksheet_check.h"
#include "temp_dir.h"
#include "peer_readers.h"
#include "verifier_fixture.h"

namespace tovren::xlsx_export::testing {
namespace {
using namespace tovren::xlsx_export::verifier;

using Kind = ExportVerifyError::Kind;

// Turns a result into text so that a failed comparison prints the verifier's error instead of a
// bare false.
std::string describe(const VerifyResult& r) { return r ? "success" : export_verify_error_text(r.error()); }

// Holds two exports that are written once per suite and shared by its tests. Tests that edit take
// a copy first, because a change to the shared books would reach the tests after them.
class ExportVerifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ::tovren::testing::TempDir();
    // Three data rows give the transactions sheet a header in row 1, data in rows 2 to 4 and
    // totals in row 5; the edits below rely on these positions.
    results_ = new TinyExport(write_tiny_export(dir_->path(), 3, kResultsLayout));
    import_ = new TinyExport(write_tiny_export(dir_->path(), 2, kImportLayout));
  }
  static void TearDownTestSuite() {
    delete results_;
    delete import_;
    delete dir_;
  }
  static inline ::tovren::testing::TempDir* dir_ = nullptr;
  static inline TinyExport* results_ = nullptr;
  static inline TinyExport* import_ = nullptr;
};

TEST_F(ExportVerifierTest, WrittenExportsPass) {
  for (const TinyExport* book : {results_, import_}) {
    // This also backs the edit tests: since rebuilding alone is accepted, a refusal of a rebuilt
    // archive comes from the edit made to it.
    EXPECT_EQ(describe(verify_bytes(book->bytes, *book)), "success") << int(book->layout);
    // Rebuilt stored from the same parts, the book still passes.
    EXPECT_EQ(describe(verify_bytes(stored_zip(export_entries(book->bytes)), *book)), "success");
  }
}

// The verifier tells the rows it has checked over both data sheets, the
// full-data sheet's first: at every 1,024th of their 2 × 1,500.
TEST_F(ExportVerifierTest, TellsTheRowsCheckedOfBothDataSheets) {
  // The count runs on from one sheet to the next: 1,024 falls in the first sheet, 2,048 is row 548
  // of the second, and the 3,000 rows end before 3,072.
  const TinyExport book = write_tiny_export(dir_->path() / "progress", 1500, kResultsLayout);
  std::vector<std::uint64_t> told;
  zip::MemoryInput input(book.bytes);
  EXPECT_EQ(describe(verify_export_input(input, book.rows, book.layout, book.digests,
                                         [&told](std::uint64_t rows) { told.push_back(rows); })),
            "success");
  EXPECT_EQ(told, (std::vector<std::uint64_t>{1024, 2048}));
}

// One edit of one part of the results export: the text `from` (first
// occurrence, or every one with `all`) becomes `to`.
struct PartEdit {
  // Also picks out a case: the loop compares it with "too many styles" to add the generated
  // records, so that label must match in both places.
  const char* label;
  const char* part;
  const char* from;
  const char* to;
  const char* expected;  // export_verify_error_text, or a Package reason
  bool all = false;
};

// Fails the test if `from` does not occur, so an edit that no longer fits the written XML cannot
// go unnoticed. The text is then returned unchanged.
std::string replaced(std::string text, std::string_view from, std::string_view to, bool all) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  while (at != std::string::npos) {
    text.replace(at, from.size(), to);
    if (!all) break;
    // Searching goes on after the inserted text; otherwise a replacement that contains `from`
    // would be found again without end.
    at = text.find(from, at + to.size());
  }
  return text;
}

// The error text, with a Package error reduced to its reason or limit.
std::string outcome(const VerifyResult& r) {
  if (r) return "success";
  if (r.error().kind != Kind::Package) return export_verify_error_text(r.error());
  const std::string& t = r.error().text;
  // Keeps what follows the eight characters of "detail: " and drops the two characters that close
  // the text, leaving for example Reason("entry_reopened").
  const std::size_t at = t.find("detail: ");
  return t.substr(at + 8, t.size() - at - 8 - 2);
}

TEST_F(ExportVerifierTest, EditedPartsAreRefusedWithTheirError) {
  // Three edits are meant to pass and mark the edge of what is refused: a filter name without
  // sheet scope, a width off by 10^-7, and a formula trigger on the information sheet. Their
  // counterparts fail: scope 3 with sheets numbered 0 to 2, a width off by 1/256, and the same
  // trigger on the transactions sheet. The two relationship targets differ in spelling but lead to
  // one part, so that case is caught when the part is opened a second time.
  const PartEdit edits[] = {
      {"content type", "[Content_Types].xml", "worksheet+xml", "worksheet+xmm",
       "Reason(\"missing_worksheet_content_type\")", true},
      {"hyperlink word in relationships", "xl/_rels/workbook.xml.rels", "<Relationship ", "<!-- HyperLink --><Relationship ",
       "Reason(\"prohibited_relationship\")"},
      {"relationship lost", "xl/_rels/workbook.xml.rels", "Id=\"rId2\"", "Id=\"rId9\"",
       "MissingPart(worksheet part for sheet 'البيانات الكاملة')"},
      {"two sheets on one part", "xl/_rels/workbook.xml.rels", "worksheets/sheet3.xml", "/xl/worksheets/sheet2.xml",
       "Reason(\"entry_reopened\")"},
      {"sheet order", "xl/workbook.xml", "<sheet name=\"الحركات\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"البيانات الكاملة\" sheetId=\"2\" r:id=\"rId2\"/>",
       "<sheet name=\"البيانات الكاملة\" sheetId=\"2\" r:id=\"rId2\"/><sheet name=\"الحركات\" sheetId=\"1\" r:id=\"rId1\"/>",
       "SheetOrder(الحركات | البيانات الكاملة | معلومات التصدير; البيانات الكاملة | الحركات | معلومات التصدير)"},
      {"fourth sheet", "xl/workbook.xml", "</sheets>", "<sheet name=\"x\" sheetId=\"4\" r:id=\"rId1\"/></sheets>",
       "UnexpectedSheet(x)"},
      {"repeated sheet", "xl/workbook.xml", "</sheets>", "<sheet name=\"الحركات\" sheetId=\"4\" r:id=\"rId1\"/></sheets>",
       "UnexpectedSheet(?)"},
      {"missing sheet", "xl/workbook.xml", "name=\"معلومات التصدير\"", "name=\"x\"", "MissingSheet(معلومات التصدير)"},
      {"print area", "xl/workbook.xml", "name=\"_xlnm._FilterDatabase\" localSheetId=\"0\"",
       "name=\"_xlnm.Print_Area\" localSheetId=\"0\"", "Invalid(prohibited definedName '_xlnm.Print_Area' in workbook)"},
      {"filter past T", "xl/workbook.xml", "$A$1:$T$4", "$A$1:$U$4",
       "Invalid(invalid autofilter definedName range or sheet scope)"},
      {"filter scope past the sheets", "xl/workbook.xml", "localSheetId=\"0\"", "localSheetId=\"3\"",
       "Invalid(invalid autofilter definedName range or sheet scope)"},
      {"filter without scope", "xl/workbook.xml", " localSheetId=\"0\"", "", "success"},
      {"empty defined name", "xl/workbook.xml", "</definedNames>", "<definedName name=\"x\"/></definedNames>",
       "Invalid(empty definedName in workbook)"},
      {"nested defined name", "xl/workbook.xml", "$A$1:$T$4", "$A$1:$T$4<b/>",
       "Invalid(nested content in autofilter definedName)"},
      {"too many styles", "xl/styles.xml", "<numFmts count=\"1\">",
       "<numFmts count=\"1\">", "Reason(\"too_many_export_styles\")"},
      {"left-to-right view", "xl/worksheets/sheet1.xml", "rightToLeft=\"1\"", "rightToLeft=\"0\"", "ContentMismatch"},
      {"header height", "xl/worksheets/sheet1.xml", "ht=\"30\"", "ht=\"31\"", "ContentMismatch"},
      {"autofilter a row short", "xl/worksheets/sheet1.xml", "<autoFilter ref=\"A1:T4\"/>", "<autoFilter ref=\"A1:T3\"/>",
       "ContentMismatch"},
      {"no frozen pane", "xl/worksheets/sheet1.xml", "state=\"frozen\"", "state=\"split\"", "ContentMismatch"},
      {"hyperlinks", "xl/worksheets/sheet1.xml", "</worksheet>", "<hyperlinks/></worksheet>", "WorksheetLink"},
      {"drawing", "xl/worksheets/sheet2.xml", "</worksheet>", "<drawing/></worksheet>",
       "Invalid(prohibited active content <drawing> in worksheet)"},
      {"formula", "xl/worksheets/sheet1.xml", "<v>3.03</v>", "<f>1</f><v>3.03</v>", "FormulaCell"},
      {"boolean cell", "xl/worksheets/sheet1.xml", "<c r=\"A5\" s=\"57\" t=\"inlineStr\">", "<c r=\"A5\" s=\"57\" t=\"b\">",
       "CellType(b)"},
      {"number in column A", "xl/worksheets/sheet1.xml",
       "<c r=\"A5\" s=\"57\" t=\"inlineStr\"><is><t>الإجمالي / عدد الحركات</t></is></c>", "<c r=\"A5\" s=\"57\"><v>1</v></c>",
       "CellType(<missing>)"},
      {"totals changed", "xl/worksheets/sheet1.xml", "<v>3.03</v>", "<v>3.04</v>", "ContentMismatch"},
      {"amount in double precision", "xl/worksheets/sheet1.xml", "<v>3.03</v>", "<v>3.0300000000000002</v>",
       "ContentMismatch"},
      {"formula trigger unquoted", "xl/worksheets/sheet1.xml", "<t>0.00</t>", "<t>=0.00</t>", "ContentMismatch"},
      {"column width", "xl/worksheets/sheet1.xml", "width=\"29\"", "width=\"29.00390625\"", "ContentMismatch"},
      {"column width within 10^-6", "xl/worksheets/sheet1.xml", "width=\"29\"", "width=\"29.0000001\"", "success"},
      {"hidden column", "xl/worksheets/sheet1.xml", "customWidth=\"1\"", "hidden=\"1\"", "ContentMismatch"},
      {"information sheet after review block", "xl/worksheets/sheet3.xml", "</sheetData>",
       "<row r=\"999\"><c r=\"A999\" t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData>", "ContentMismatch"},
      {"information sheet takes a formula trigger", "xl/worksheets/sheet3.xml", "<t>وقت التصدير</t>", "<t>=x</t>",
       "success"},
  };
  std::string many_styles;
  // The records go in after the opening numFmts tag, whose count attribute still says 1. The
  // refusal therefore has to come from the records met, not from the declared count.
  for (int i = 0; i < 2'049; ++i) many_styles += "<numFmt numFmtId=\"200\" formatCode=\"0\"/>";
  const Entries original = export_entries(results_->bytes);
  for (const PartEdit& edit : edits) {
    // A fresh copy for each case keeps the edits from adding up.
    Entries entries = original;
    std::string to = edit.to;
    if (std::string_view(edit.label) == "too many styles") to += many_styles;
    entry_of(entries, edit.part) = replaced(entry_of(entries, edit.part), edit.from, to, edit.all);
    // The rebuilt archive carries checksums and sizes of the edited data, so the edit reaches the
    // check it is aimed at instead of failing as a damaged entry.
    EXPECT_EQ(outcome(verify_bytes(stored_zip(entries), *results_)), edit.expected) << edit.label;
  }
}

TEST_F(ExportVerifierTest, PackageEntriesAndPropertiesAreChecked) {
  const Entries original = export_entries(results_->bytes);
  // Takes the entries by value and runs them against the digests and row count of the untouched
  // export.
  auto with = [&](Entries entries) { return outcome(verify_bytes(stored_zip(entries), *results_)); };
  {
    // The content is a single letter, so the refusal rests on the name. The capital V, where
    // Office writes vbaProject.bin, shows that letter case does not hide a part.
    for (const char* name : {"xl/VbaProject.bin", "xl/externalLinks/externalLink1.xml", "xl/connections.xml",
                             "customXml/item1.xml"}) {
      Entries e = original;
      e.emplace_back(name, "x");
      EXPECT_EQ(with(e), std::string("ForbiddenPart(") + name + ")");
    }
  }
  {
    Entries e = original;
    // Differs from xl/styles.xml by letter case alone and still counts as the same entry.
    e.emplace_back("xl/Styles.xml", "x");
    EXPECT_EQ(with(e), "Reason(\"duplicate_entry\")");
  }
  // A part that is gone is reported by its path, sheet parts included. This differs from a lost
  // relationship in the edits above, which is reported by sheet name.
  for (const char* part : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                           "xl/styles.xml", "xl/worksheets/sheet2.xml"}) {
    Entries e = original;
    std::erase_if(e, [&](const auto& entry) { return entry.first == part; });
    EXPECT_EQ(with(e), std::string("MissingPart(") + part + ")");
  }
  struct Properties {
    const char* core;
    const char* app;
    const char* expected;
  };
  // Declares the cp and dc prefixes used by the cases, so that the part stays well-formed XML with
  // namespaces.
  const std::string core_head =
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
  // Empty elements pass in both spellings, self-closed and as an open and close pair. Text in a
  // person or company field is refused, and so is a template that holds a drive path or a home
  // directory.
  const Properties properties[] = {
      {"<dc:creator/>", "<Company></Company>", "success"},
      {"<dc:creator></dc:creator><cp:lastModifiedBy/>", "<Manager/>", "success"},
      {"<dc:creator>Someone</dc:creator>", "", "Reason(\"suspicious_metadata\")"},
      {"<cp:lastModifiedBy>Someone</cp:lastModifiedBy>", "", "Reason(\"suspicious_metadata\")"},
      {"", "<Company>ACME</Company>", "Reason(\"suspicious_metadata\")"},
      {"", "<Template>C:/Templates/x.xltx</Template>", "Reason(\"suspicious_metadata\")"},
      {"", "<Template>/home/user/x</Template>", "Reason(\"suspicious_metadata\")"},
  };
  for (const auto& p : properties) {
    // Both property parts are added in each case, even when one has no fields, so their mere
    // presence must be accepted.
    Entries e = original;
    e.emplace_back("docProps/core.xml", core_head + p.core + "</cp:coreProperties>");
    e.emplace_back("docProps/app.xml", std::string("<Properties>") + p.app + "</Properties>");
    EXPECT_EQ(with(e), p.expected) << p.core << p.app;
  }
}

TEST(ExportVerifierPaths, UserPathsAndSheetParts) {
  EXPECT_TRUE(contains_user_path("D:\\x"));
  EXPECT_TRUE(contains_user_path("\\\\server\\share"));
  EXPECT_TRUE(contains_user_path("C:/x"));
  EXPECT_TRUE(contains_user_path("x:/"));
  EXPECT_TRUE(contains_user_path("see /Users/a"));
  // The "p:/" of http and the "s:/" of https look like a drive letter with a slash and must not
  // count as one.
  EXPECT_FALSE(contains_user_path("http://schemas.openxmlformats.org/x https://a"));
  // A web address earlier in the text must not end the search: the drive path behind it is still
  // found.
  EXPECT_TRUE(contains_user_path("http://a and c:/b"));
  const std::vector<SheetRef> sheets{{"s", "r1"}};
  // Relationship targets come relative to the xl folder, absolute from the package root, or as a
  // package path with blanks around it. All three must give the same entry name.
  for (const char* target : {"worksheets/sheet1.xml", "/xl/worksheets/sheet1.xml", "  xl/worksheets/sheet1.xml "}) {
    EXPECT_EQ(sheet_part_path(sheets, {{"r1", target}}, "s"), "xl/worksheets/sheet1.xml") << target;
  }
  EXPECT_EQ(sheet_part_path(sheets, {{"r2", "x"}}, "s"), std::nullopt);
}

TEST_F(ExportVerifierTest, CountsAndDigestsMustAgree) {
  TinyExport wrong = *results_;
  // The bytes stay as written and the expectation is changed instead. The error names the expected
  // count first, then the count found.
  wrong.rows = 4;
  EXPECT_EQ(outcome(verify_bytes(results_->bytes, wrong)), "FullDataRowCount(4, 3)");
  wrong = *results_;
  // One bit is flipped in the first byte of one digest and, below, in the last byte of the other,
  // so both digests are compared and both ends of a digest matter.
  wrong.digests.transactions[0] ^= 1;
  EXPECT_EQ(outcome(verify_bytes(results_->bytes, wrong)), "ContentMismatch");
  wrong = *results_;
  wrong.digests.full_data[31] ^= 1;
  EXPECT_EQ(outcome(verify_bytes(results_->bytes, wrong)), "ContentMismatch");
  wrong = *import_;
  wrong.layout = kResultsLayout;
  // The exact error is left open, since an import book read as a results book can deviate in more
  // than one place.
  EXPECT_NE(outcome(verify_bytes(import_->bytes, wrong)), "success");
  // A transactions sheet one data row short, behind a full-data sheet that passes.
  Entries e = export_entries(results_->bytes);
  // A reference into the entry list, so the erase and the assignment below change the archive that
  // is rebuilt.
  std::string& tx = entry_of(e, "xl/worksheets/sheet1.xml");
  const std::size_t from = tx.find("<row r=\"4\"");
  const std::size_t to = tx.find("<row r=\"5\"");
  tx.erase(from, to - from);
  // The totals row moves up to number 4, which keeps the row numbers without a gap after the data
  // row is cut out.
  tx = replaced(tx, "<row r=\"5\"", "<row r=\"4\"", false);
  EXPECT_EQ(outcome(verify_bytes(stored_zip(e), *results_)), "ContentMismatch");
}

// What the verifier holds of a part is charged to its budget: parts read
// whole of 80 MiB (deflated to little), and a cell text of 80 MiB, are
// refused before they are held.
TEST_F(ExportVerifierTest, PartsReadWholeAreChargedToTheBudget) {
  for (const char* part : {"[Content_Types].xml", "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet2.xml"}) {
    Entries entries = export_entries(results_->bytes);
    MemoryFile file;
    // The archive writer is used here instead of the stored rebuild because it compresses: 80 MiB
    // of one repeated character shrinks to a small archive.
    auto zip = ZipArchiveWriter::create(file);
    ASSERT_TRUE(zip);
    for (const auto& [name, data] : entries) {
      ASSERT_TRUE(zip->begin_entry(name));
      // Blanks at the end of a part read whole, letters in the first cell of
      // a sheet.
      const bool sheet = name.starts_with("xl/worksheets/");
      // In a sheet the split lies just behind the first <t>, so the filler becomes part of that
      // cell's text. In other parts it lies at the end, and the second write below is empty.
      const std::size_t split = name == part && sheet ? data.find("<t>") + 3 : data.size();
      ASSERT_TRUE(zip->write(std::string_view(data).substr(0, split)));
      if (name == part) {
        // One MiB, written 80 times. Blanks after the root element are allowed in XML, so the part
        // stays well-formed and its size is what gets it refused.
        const std::string filler(1 << 20, sheet ? 'x' : ' ');
        for (int i = 0; i < 80; ++i) ASSERT_TRUE(zip->write(filler));
      }
      ASSERT_TRUE(zip->write(std::string_view(data).substr(split)));
      ASSERT_TRUE(zip->end_entry());
    }
    ASSERT_TRUE(zip->finish());
    // 67,108,864 bytes are 64 MiB, less than the 80 MiB of filler.
    EXPECT_EQ(outcome(verify_bytes(file.bytes(), *results_)), "Limit { limit: 67108864, kind: MemoryBudget }") << part;
  }
}

// The workbook is read back through the descriptor it was written through.
TEST_F(ExportVerifierTest, VerifiesThroughTheWrittenDescriptor) {
  const auto path = dir_->path() / "through-descriptor.xlsx";
  auto file = new_output_file(path);
  ASSERT_TRUE(platform::write_all(*file, results_->bytes));
  EXPECT_EQ(describe(verify_export_workbook(*file, results_->rows, results_->layout, results_->digests)), "success");
  // A file swapped in at the name afterwards is not what is verified.
  std::filesystem::remove(path);
  {
    auto other = new_output_file(path);
    // The new file holds nothing but the four-byte signature of a ZIP entry, so a verifier that
    // opened the name again would fail on it. The removed file lives on behind the open
    // descriptor.
    ASSERT_TRUE(platform::write_all(*other, Bytes{'P', 'K', 3, 4}));
  }
  EXPECT_EQ(describe(verify_export_workbook(*file, results_->rows, results_->layout, results_->digests)), "success");
  ASSERT_TRUE(file->close());
  // With the descriptor closed, the failure must be reported as an input error and not as a fault
  // of the workbook.
  EXPECT_EQ(verify_export_workbook(*file, results_->rows, results_->layout, results_->digests).error().kind, Kind::Io);
}

// Every single-byte change of a one-row export is refused, or the archive
// still holds exactly the same entries with the same contents (the byte lay
// in a field nothing reads, such as an entry's time). The positions are
// split into four slices so that the test shards share them.
class ExportVerifierByteChange : public ExportVerifierTest, public ::testing::WithParamInterface<int> {
 protected:
  // Written on first use and then kept for the process. It needs the suite's directory, so the
  // first call has to come from a running test.
  static const TinyExport& one_row_book() {
    static const TinyExport book = write_tiny_export(dir_->path() / "one-row", 1, kResultsLayout);
    return book;
  }
};

TEST_P(ExportVerifierByteChange, IsRefusedOrHarmless) {
  const TinyExport& book = one_row_book();
  // Without this check a book refused from the start would make each change below look detected.
  ASSERT_EQ(describe(verify_bytes(book.bytes, book)), "success");
  const Entries original = export_entries(book.bytes);
  std::size_t refused = 0;
  std::size_t tried = 0;
  Bytes changed = book.bytes;
  // Slice 0 tries bytes 0, 4, 8 and so on, slice 1 bytes 1, 5, 9; together the four slices reach
  // each byte once.
  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < changed.size(); i += 4) {
    ++tried;
    // Flips all eight bits, so the byte differs from its old value whatever that was.
    changed[i] ^= 0xFF;
    const VerifyResult r = verify_bytes(changed, book);
    if (r) {
      EXPECT_TRUE(export_entries(changed) == original) << "byte " << i << " changed content yet passed";
    } else {
      ++refused;
    }
    // Restores the byte, so there is never more than one changed byte at a time.
    changed[i] = book.bytes[i];
  }
  // Guards against a test that passes because hardly anything is refused: of 1,000 bytes tried, at
  // least 901 must be.
  EXPECT_GT(refused, tried * 9 / 10);
}

// The upper end of the range is left out, giving the starts 0, 1, 2 and 3.
INSTANTIATE_TEST_SUITE_P(Slices, ExportVerifierByteChange, ::testing::Range(0, 4));

}  // namespace
}  // namespace tovren::xlsx_export::testing

namespace tovren::xlsx_export::testing {
namespace {
using namespace tovren::xlsx_export::verifier;

// The same export opened and saved again by python3-openpyxl and by
// LibreOffice: the workbooks still hold the data, but not as the export
// wrote it, and are refused.
TEST(ExportVerifierResaved, OtherProgramsSavesAreRefused) {
  ::tovren::testing::TempDir dir;
  const TinyExport book = write_tiny_export(dir.path(), 2, kResultsLayout);
  const auto source = dir.path() / "book.xlsx";
  {
    auto file = new_output_file(source);
    ASSERT_TRUE(platform::write_all(*file, book.bytes));
  }
  const auto by_openpyxl = dir.path() / "openpyxl.xlsx";
  ASSERT_EQ(run_program({"/usr/bin/python3", TOVREN_RESAVE_SCRIPT, "openpyxl", source.string(), by_openpyxl.string()},
                        dir.path() / "openpyxl.log"),
            0);
  // LibreOffice saves under the source's own file name, so it gets a separate folder; in the same
  // one it would meet book.xlsx itself.
  std::filesystem::create_directories(dir.path() / "lo");
  ASSERT_EQ(run_program({"/usr/bin/python3", TOVREN_RESAVE_SCRIPT, "libreoffice", source.string(),
                         (dir.path() / "lo").string(), dir.path().string()},
                        dir.path() / "libreoffice.log"),
            0);
  for (const auto& path : {by_openpyxl, dir.path() / "lo" / "book.xlsx"}) {
    const Bytes resaved = read_file_bytes(path);
    // An empty file would be refused too, and the test would pass without a resaved workbook
    // having been looked at.
    ASSERT_FALSE(resaved.empty()) << path;
    const VerifyResult r = verify_bytes(resaved, book);
    EXPECT_FALSE(r) << path;
    // The error is noted in the test report and not compared, because which deviation is met first
    // depends on the program that saved the book.
    if (!r) RecordProperty(path.filename().string(), export_verify_error_text(r.error()));
  }
}

}  // namespace
}  // namespace tovren::xlsx_export::testing
