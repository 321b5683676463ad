// Fuzz target over the statement workbook read: any input must end in a
// workbook or an XlsxError, never a crash. The input is read as a whole
// archive, and again as the worksheet part (then as the shared-strings part)
// of an otherwise valid statement workbook, so that the mutations reach the
// row and cell rules instead of stopping at the ZIP checks.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "archive_writer.h"
#include "parser/xlsx/statement_workbook.h"
#include "parser/zip/zip_input.h"

namespace {

using namespace tovren;

struct Sink final : xlsx::StatementRowSink {
  XlsxResult<void> accept_row(const xlsx::StatementRow& row, xlsx::StatementSheetState& state) override {
    xlsx::count_statement_row(row, state);
    // Touch every text so that a dangling view shows under the sanitizers.
    for (auto c : row.cells) sum += c.empty() ? 0u : static_cast<unsigned char>(c.front()) + c.size();
    return state.records > 5000 ? std::unexpected(XlsxError::malformed("sink_abort", XlsxLocation::none()))
                                : XlsxResult<void>{};
  }
  bool cancelled() const override { return false; }
  std::uint64_t sum = 0;
};

void read(const std::vector<std::uint8_t>& bytes) {
  zip::MemoryInput input(bytes);
  Sink sink;
  (void)xlsx::read_statement_workbook(input, sink);
}

std::vector<std::uint8_t> workbook_with(const std::string& sheet, const std::string& sst) {
  const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
       "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
       "<Override PartName=\"/xl/sharedStrings.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>"},
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"r\" Type=\"" + rels + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" + rels +
           "\"><sheets><sheet r:id=\"a\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"a\" Type=\"" + rels + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"b\" Type=\"" + rels + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/sharedStrings.xml", sst},
  };
  // Stored entries: the fuzzer's time goes to the reader, not to deflate.
  std::vector<testing::WriterEntry> entries;
  for (const auto& [name, content] : files) {
    testing::WriterEntry e;
    e.name = name;
    e.content = testing::bytes_of(content);
    e.method = 0;
    entries.push_back(std::move(e));
  }
  return testing::build_archive(entries).bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  read(bytes);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string sst = "<sst xmlns=\"" + main_ns + "\"><si><t>a</t></si><si><t>b</t></si></sst>";
  const std::string sheet =
      "<worksheet xmlns=\"" + main_ns + "\"><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>";
  read(workbook_with(text, sst));
  read(workbook_with(sheet, text));
  return 0;
}
