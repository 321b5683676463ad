// Fuzz target over the statement workbook read: any input must end in a
// workbook or an XlsxError, never a crash. The input is read as a whole
// archive, and again as the worksheet part (then as the shared-strings part)
// of an otherwise valid statement workbook, so that the mutations reach the
// row and cell rules instead of stopping at the ZIP checks. Each archive is
// read twice, from whole buffers and through an input that hands out one
// byte per read: both must end the same way, and deliver the same rows (a
// pass that fails may have delivered more or fewer rows before the check
// that failed it, as its bytes came in one larger read or in several; the
// rows it delivered agree). The pass's budget never passes its limit, and a
// pass that succeeds has given every charge back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "parser/xlsx/statement_workbook.h"
#include "parser/zip/zip_input.h"

namespace {

using namespace tovren;

// Hands out at most one byte per read.
class TrickleInput final : public zip::RandomAccessInput {
 public:
  explicit TrickleInput(std::span<const std::uint8_t> bytes) : whole_(bytes) {}
  std::expected<std::uint64_t, ReadError> size() override { return whole_.size(); }
  ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return whole_.read_at(offset, out.first(std::min<std::size_t>(out.size(), 1)));
  }

 private:
  zip::MemoryInput whole_;
};

struct Sink final : xlsx::StatementRowSink {
  XlsxResult<void> accept_row(const xlsx::StatementRow& row, xlsx::StatementSheetState& state) override {
    xlsx::count_statement_row(row, state);
    // Every text is copied, so a dangling view shows under the sanitizers
    // and the two reads can be compared.
    rows.emplace_back();
    rows.back().push_back(std::to_string(row.row) + (row.present ? "+" : "-"));
    for (auto c : row.cells) rows.back().emplace_back(c);
    return state.records > 2000 ? std::unexpected(XlsxError::malformed("sink_abort", XlsxLocation::none()))
                                : XlsxResult<void>{};
  }
  bool cancelled() const override { return false; }
  std::vector<std::vector<std::string>> rows;
};

// A pass's result without its memory peak, which follows the read sizes.
struct Outcome {
  std::vector<std::vector<std::string>> rows;
  std::optional<XlsxError> error;
  std::optional<xlsx::StatementWorkbook> workbook;
  bool operator==(const Outcome& other) const {
    if (workbook.has_value() != other.workbook.has_value()) return false;
    if (error != other.error) return false;
    if (error) {
      const std::size_t n = std::min(rows.size(), other.rows.size());
      return std::equal(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n), other.rows.begin());
    }
    if (rows != other.rows) return false;
    const xlsx::StatementWorkbook& a = *workbook;
    const xlsx::StatementWorkbook& b = *other.workbook;
    return a.title == b.title && a.raw_headers == b.raw_headers && a.application == b.application &&
           a.created == b.created && a.modified == b.modified &&
           a.trailing_empty_header_cells == b.trailing_empty_header_cells && a.records == b.records &&
           a.empty_rows == b.empty_rows && a.gap_rows == b.gap_rows &&
           a.trailing_content_rows == b.trailing_content_rows && a.hidden_rows == b.hidden_rows &&
           a.hidden_columns == b.hidden_columns && a.rows_hidden_by_default == b.rows_hidden_by_default;
  }
};

Outcome pass(zip::RandomAccessInput& input) {
  const ReaderLimits limits = ReaderLimits::import_defaults();
  MemoryBudget budget(limits.memory_budget);
  Sink sink;
  auto result = xlsx::read_statement_workbook(input, sink, limits, budget);
  if (budget.peak > budget.limit) std::abort();
  Outcome outcome;
  outcome.rows = std::move(sink.rows);
  if (result) {
    if (budget.used != 0 || budget.poisoned || result->memory_peak != budget.peak) std::abort();
    outcome.workbook = std::move(*result);
  } else {
    outcome.error = result.error().error;
  }
  return outcome;
}

void read(const std::vector<std::uint8_t>& bytes) {
  zip::MemoryInput whole(bytes);
  TrickleInput trickle(bytes);
  if (!(pass(whole) == pass(trickle))) std::abort();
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
