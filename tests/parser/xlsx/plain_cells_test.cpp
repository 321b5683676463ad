// Cells and shared-strings items read in one step give what their events
// give: the same rows, counts and budget peak, and the same failures near
// the budget's limit. Each workbook is read as written (its plain cells and
// items taken in one step) and once more with every cell and item written so
// that it must be read event by event (a space around the "=" of an
// attribute), which changes no charge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/xlsx/statement_workbook.h"
#include "workbook_builder.h"

namespace tovren::xlsx {
namespace {

using testing::WorkbookParts;

struct Recorded final : StatementRowSink {
  std::vector<std::string> rows;
  XlsxResult<void> accept_row(const StatementRow& row, StatementSheetState& state) override {
    count_statement_row(row, state);
    std::string r = std::to_string(row.row) + (row.present ? ":" : ":gap") + (row.hidden ? "h" : "");
    for (std::size_t c = 0; c < row.cells.size(); ++c) r += std::string(row.cells[c]) + "|";
    rows.push_back(std::move(r));
    return {};
  }
  bool cancelled() const override { return false; }
};

std::string outcome(const testing::Bytes& zip, std::uint64_t budget, std::uint64_t value_limit = 32'767) {
  zip::MemoryInput input(zip);
  Recorded sink;
  ReaderLimits limits = ReaderLimits::import_defaults();
  limits.memory_budget = budget;
  limits.value_utf16_units = value_limit;
  MemoryBudget charges(budget);
  auto r = read_statement_workbook(input, sink, limits, charges);
  std::string out;
  for (const auto& row : sink.rows) out += row + "\n";
  if (!r) return out + "fail " + xlsx_error_debug(r.error().error);
  // A pass that succeeds has given every charge back.
  return out + "peak " + std::to_string(r->memory_peak) + " records " + std::to_string(r->records) + " empty " +
         std::to_string(r->empty_rows) + " left " + std::to_string(charges.used) +
         (charges.poisoned ? " poisoned" : "");
}

const char* kColumns[] = {"A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "I",  "J",  "K",  "L",  "M",
                          "N",  "O",  "P",  "Q",  "R",  "S",  "T",  "U",  "V",  "W",  "X",  "Y",  "Z",
                          "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AI", "AJ", "AK"};

// Texts of every kind the one-step path takes or leaves: Arabic, a
// character outside the basic plane, a long text, white space kept by
// xml:space, and the escapes, line ends and references it leaves alone.
const std::vector<std::string> kTexts = {
    "تحويل", "abc", "\xF0\x9F\x98\x80 x", std::string(300, 'w'), " lead and trail ", "_x0041_", "a\r\nb",
    "&amp;&#65;", "", "q_q", "ـ"};

std::string cell(std::size_t column, std::uint32_t row, std::size_t n, bool shared) {
  const std::string ref = std::string(kColumns[column]) + std::to_string(row);
  switch (n % 7) {
    case 0:
      return "<c r=\"" + ref + "\"/>";
    case 1:
      return "<c r=\"" + ref + "\"></c>";
    case 2:
      return "<c r=\"" + ref + "\" t=\"n\">  </c>";
    case 3:
      if (shared) return "<c r=\"" + ref + "\" t=\"s\"><v>" + std::string(n % 3 == 0 ? "00" : "") +
                         std::to_string(n % kTexts.size()) + "</v></c>";
      [[fallthrough]];
    default: {
      const std::string space = n % 2 == 0 ? " xml:space=\"preserve\"" : "";
      return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t" + space + ">" + kTexts[n % kTexts.size()] + "</t></is></c>";
    }
  }
}

// Built anew rather than replaced in place: a sheet of 800 rows has tens of
// thousands of cells, and moving the rest of the text at each one took most
// of this file's run time.
std::string replace_all(const std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size() + s.size() / from.size() * (to.size() > from.size() ? to.size() - from.size() : 0));
  std::size_t done = 0;
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, done)) {
    out.append(s, done, at - done).append(to);
    done = at + from.size();
  }
  out.append(s, done, std::string::npos);
  return out;
}

// A statement workbook of `rows` data rows, as written and as read event by
// event. The title and the first item are long, and read by events in both
// (one step takes no token longer than the working buffer has grown to), so
// that the longer tags of the event-by-event form change no charge.
std::pair<testing::Bytes, testing::Bytes> workbook(std::uint32_t rows, bool shared) {
  const std::string head = testing::title_and_header(std::string(600, 't'));
  std::string data;
  std::size_t n = 0;
  for (std::uint32_t r = 3; r < rows + 3; ++r) {
    data += "<row r=\"" + std::to_string(r) + "\">";
    for (std::size_t c = 0; c < 37; ++c) data += cell(c, r, n++, shared);
    data += "</row>";
  }
  std::string items;
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    items += i % 4 == 3 ? "<si/>" : "<si><t" + std::string(i % 2 == 0 ? " xml:space=\"preserve\"" : "") + ">" +
                                        kTexts[i] + "</t></si>";
  }
  const std::string items_head =
      "<sst xmlns=\"" + std::string(testing::kMainNs) + "\" count=\"1\"><si><t>" + std::string(600, 'i') + "</t></si>";
  const std::string sheet = testing::worksheet_xml(head + data);
  const std::string sst = items_head + items + "</sst>";
  // The event path: no element of a cell or an item is plain any more.
  const std::string sheet_events =
      testing::worksheet_xml(head + replace_all(replace_all(data, "<c r=\"", "<c r = \""), "</row>", "</row >"));
  const std::string items_events = items_head + replace_all(items, "<si>", "<si x = \"1\">") + "</sst>";
  auto zip = [&](const std::string& s, const std::string& t) {
    return WorkbookParts::standard(s, shared ? std::optional<std::string>(t) : std::nullopt).zip();
  };
  return {zip(sheet, sst), zip(sheet_events, items_events)};
}

// The first line where two outcomes differ, with its number; "" when equal.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t line = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    const std::size_t ai = a.find('\n', i);
    const std::size_t bj = b.find('\n', j);
    const std::string la = a.substr(i, ai == std::string::npos ? std::string::npos : ai - i);
    const std::string lb = b.substr(j, bj == std::string::npos ? std::string::npos : bj - j);
    if (la != lb) return "line " + std::to_string(line) + ":\n  " + la.substr(0, 300) + "\n  " + lb.substr(0, 300);
    if (ai == std::string::npos || bj == std::string::npos) return ai == bj ? "" : "lengths differ";
    i = ai + 1;
    j = bj + 1;
    ++line;
  }
}

TEST(PlainCells, OneStepReadsGiveWhatTheEventsGive) {
  for (const bool shared : {false, true}) {
    // 40 rows fit one buffer of the input; 800 rows (1.3 MiB) run across
    // many and are inflated ahead.
    for (const std::uint32_t rows : {40u, 800u}) {
      SCOPED_TRACE(std::to_string(rows) + (shared ? " shared" : " inline"));
      const auto [plain, events] = workbook(rows, shared);
      const std::string expected = outcome(events, MemoryBudget::kWorkbookReadLimit);
      EXPECT_NE(expected.find("peak"), std::string::npos) << expected.substr(expected.size() - 300);
      EXPECT_NE(expected.find(" left 0"), std::string::npos) << expected.substr(expected.size() - 300);
      EXPECT_EQ(first_difference(outcome(plain, MemoryBudget::kWorkbookReadLimit), expected), "");
      // Budgets that run out part-way: the same rows, then the same failure.
      for (const std::uint64_t budget : {20'000u, 60'000u, 90'000u}) {
        EXPECT_EQ(first_difference(outcome(plain, budget), outcome(events, budget)), "") << budget;
      }
    }
  }
}

// A data row of cells given as written, with the header the statement
// reader needs, as written and as read event by event.
// With `prefixed`, the shared-strings root binds the main namespace to a
// prefix and the default namespace to another.
std::pair<testing::Bytes, testing::Bytes> sheet_with(const std::string& rows, const std::string& items,
                                                     bool prefixed) {
  const std::string head = testing::title_and_header(std::string(600, 't'));
  const std::string main = std::string(testing::kMainNs);
  const std::string p = prefixed ? "x:" : "";
  const std::string items_head =
      (prefixed ? "<x:sst xmlns:x=\"" + main + "\" xmlns=\"urn:other\">" : "<sst xmlns=\"" + main + "\">") + "<" + p +
      "si><" + p + "t>" + std::string(600, 'i') + "</" + p + "t></" + p + "si>";
  auto zip = [&](const std::string& data, const std::string& sst_items) {
    return WorkbookParts::standard(testing::worksheet_xml(head + data), items_head + sst_items + "</" + p + "sst>")
        .zip();
  };
  return {zip(rows, items),
          zip(replace_all(replace_all(rows, "<c r=\"", "<c r = \""), "</row>", "</row >"),
              replace_all(items, "<si>", "<si x = \"1\">"))};
}

TEST(PlainCells, ReferencesAndNamespaceScopesReadAsTheirEvents) {
  const std::string ns = "xmlns=\"" + std::string(testing::kMainNs) + "\"";
  struct Case {
    const char* what;
    std::string rows;
    std::string items;
    bool prefixed = false;
  };
  const std::vector<Case> cases = {
      {"leading zeros in the row", "<row r=\"3\"><c r=\"A003\" t=\"s\"><v>0</v></c><c r=\"B3\"/></row>", ""},
      {"another row's reference", "<row r=\"3\"><c r=\"A4\" t=\"s\"><v>0</v></c></row>", ""},
      {"row zero", "<row r=\"3\"><c r=\"A0\" t=\"s\"><v>0</v></c></row>", ""},
      {"four letters", "<row r=\"3\"><c r=\"AAAA3\" t=\"s\"><v>0</v></c></row>", ""},
      {"past the last column", "<row r=\"3\"><c r=\"XFE3\" t=\"s\"><v>0</v></c></row>", ""},
      {"the last column", "<row r=\"3\"><c r=\"A3\"/><c r=\"XFD3\" t=\"s\"><v>0</v></c></row>", ""},
      {"lower case", "<row r=\"3\"><c r=\"a3\" t=\"s\"><v>0</v></c></row>", ""},
      {"no digits", "<row r=\"3\"><c r=\"A\" t=\"s\"><v>0</v></c></row>", ""},
      {"a sign", "<row r=\"3\"><c r=\"A+3\" t=\"s\"><v>0</v></c></row>", ""},
      {"columns out of order", "<row r=\"3\"><c r=\"C3\"/><c r=\"B3\" t=\"s\"><v>0</v></c></row>", ""},
      {"a repeated column", "<row r=\"3\"><c r=\"B3\"/><c r=\"B3\" t=\"s\"><v>0</v></c></row>", ""},
      {"no references", "<row r=\"3\"><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c></row>", "<si><t>x</t></si>"},
      // A row's end tag is read in one step only when written </row> of
      // an element that declared nothing.
      {"white space in a row's end tag",
       "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>0</v></c></row\t><row r=\"4\"><c r=\"A4\"/></row\n>", ""},
      {"a row's end tag of another name", "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>0</v></c></rows>", ""},
      {"a row ended after an inline string",
       "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>x</t></is></c></row><row r=\"4\"></row>", ""},
      // The default namespace changes between rows: cells of a row in
      // another namespace are not the worksheet's, those of a row that
      // binds the main one again are.
      {"cells in another namespace",
       "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>0</v></c></row><x:row r=\"4\" xmlns:x=\"" +
           std::string(testing::kMainNs) + "\" xmlns=\"urn:other\"><c r=\"A4\" t=\"s\"><v>0</v></c></x:row>",
       ""},
      {"rows binding the main namespace again",
       "<row r=\"3\" " + ns + "><c r=\"A3\" t=\"s\"><v>0</v></c></row><row r=\"4\" xmlns=\"\"><c r=\"A4\"/></row>"
       "<row r=\"5\"><c r=\"A5\" t=\"s\"><v>0</v></c></row>",
       ""},
      {"items in another namespace",
       "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>1</v></c><c r=\"B3\" t=\"s\"><v>2</v></c></row>",
       "<si><t>a</t></si><si xmlns=\"urn:other\"><t>b</t></si><si><t>c</t></si>"},
      // The root binds the main namespace to a prefix and the default one
      // to another: its plain items are not the table's.
      {"a prefixed root over items of another namespace", "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>1</v></c></row>",
       "<x:si><x:t>a</x:t></x:si><si><t>b</t></si><x:si><x:t>c</x:t></x:si>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [plain, events] = sheet_with(c.rows, c.items, c.prefixed);
    EXPECT_EQ(first_difference(outcome(plain, MemoryBudget::kWorkbookReadLimit),
                               outcome(events, MemoryBudget::kWorkbookReadLimit)),
              "");
  }
}

// Cells written in every way near the forms a row's run of plain cells is
// matched in (blank and shared-string cells, attributes in any order, with
// a style, without a reference), and in the ways just outside them, each
// inside a row of such cells: the same rows and failures as their events
// give. The events' form writes every attribute with a space before its
// "=" and a space in the rows' end tags, which no one-step path takes.
TEST(PlainCells, CellRunsReadAsTheirEvents) {
  const std::string items = "<si><t>a</t></si><si><t>b</t></si>";
  struct Case {
    const char* what;
    std::string cells;  // between the first cell A3 and the last one AK3
  };
  const std::vector<Case> cases = {
      {"a style and the type first", "<c t=\"s\" r=\"B3\" s=\"12\"><v>1</v></c><c s=\"1\" r=\"C3\"/>"},
      {"no references", "<c t=\"s\"><v>1</v></c><c/><c t=\"n\"/><c t=\"s\"><v>0</v></c>"},
      {"a number type on a blank cell", "<c r=\"B3\" t=\"n\"/>"},
      {"leading zeros", "<c r=\"B03\" t=\"s\"><v>0001</v></c><c r=\"C3\" t=\"s\"><v>0000000000</v></c>"},
      {"the largest index", "<c r=\"B3\" t=\"s\"><v>4294967295</v></c>"},
      {"an index past 32 bits", "<c r=\"B3\" t=\"s\"><v>4294967296</v></c>"},
      {"eleven digits", "<c r=\"B3\" t=\"s\"><v>00000000001</v></c>"},
      {"an empty value", "<c r=\"B3\" t=\"s\"><v></v></c>"},
      {"an empty value tag", "<c r=\"B3\" t=\"s\"><v/></c>"},
      {"a sign in the value", "<c r=\"B3\" t=\"s\"><v>+1</v></c>"},
      {"white space in the end tags", "<c r=\"B3\" t=\"s\"><v>1</v ></c ><c r=\"C3\" t=\"s\"><v>1 </v></c>"},
      {"two spaces and a tab", "<c  r=\"B3\" t=\"s\"><v>1</v></c><c\tr=\"C3\"/><c r=\"D3\"\tt=\"s\"><v>1</v></c>"},
      {"single quotes", "<c r='B3' t='s'><v>1</v></c><c r=\"C3\" t='s'><v>1</v></c>"},
      {"an attribute of the xml prefix", "<c xml:space=\"preserve\" r=\"B3\"/>"},
      {"a repeated attribute", "<c r=\"B3\" r=\"B3\"/>"},
      {"nine attributes", "<c r=\"B3\" a=\"1\" b=\"1\" d=\"1\" e=\"1\" f=\"1\" g=\"1\" h=\"1\" i=\"1\"/>"},
      {"a long attribute name", "<c r=\"B3\" " + std::string(65, 'n') + "=\"1\"/>"},
      {"a reference to another row", "<c r=\"B4\" t=\"s\"><v>1</v></c>"},
      {"a reference to the row's tail", "<c r=\"B33\" t=\"s\"><v>1</v></c>"},
      {"a repeated column", "<c r=\"B3\"/><c r=\"B3\" t=\"s\"><v>1</v></c>"},
      {"four letters", "<c r=\"AAAA3\"/>"},
      {"past the last column", "<c r=\"XFE3\"/>"},
      {"a number", "<c r=\"B3\"><v>1</v></c>"},
      {"a boolean", "<c r=\"B3\" t=\"b\"><v>1</v></c>"},
      {"a shared string without a value", "<c r=\"B3\" t=\"s\"/>"},
      {"a formula", "<c r=\"B3\" t=\"s\"><f>1</f><v>1</v></c>"},
      {"an index with no item", "<c r=\"B3\" t=\"s\"><v>7</v></c>"},
      {"a reference in the value", "<c r=\"B3\" t=\"s\"><v>&#49;</v></c>"},
      {"a namespace declaration",
       "<c r=\"B3\" xmlns=\"urn:other\" t=\"s\"><v>1</v></c><c r=\"C3\" t=\"s\"><v>1</v></c>"},
      {"a value outside ASCII", "<c r=\"B3\" s=\"\xD8\xA7\" t=\"s\"><v>1</v></c>"},
  };
  const std::string first = "<c r=\"A3\" t=\"s\"><v>0</v></c>";
  const std::string last = "<c r=\"AK3\" t=\"s\"><v>1</v></c>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rows = "<row r=\"3\">" + first + c.cells + last + "</row><row r=\"4\">" + first + last +
                             "</row>";
    const std::string head = testing::title_and_header(std::string(600, 't'));
    const std::string sst = "<sst xmlns=\"" + std::string(testing::kMainNs) + "\">" + items + "</sst>";
    const auto plain = WorkbookParts::standard(testing::worksheet_xml(head + rows), sst).zip();
    const auto events =
        WorkbookParts::standard(
            testing::worksheet_xml(
                head + replace_all(replace_all(replace_all(rows, "=\"", " =\""), "='", " ='"), "</row>", "</row >")),
            sst)
            .zip();
    EXPECT_EQ(first_difference(outcome(plain, MemoryBudget::kWorkbookReadLimit),
                               outcome(events, MemoryBudget::kWorkbookReadLimit)),
              "");
  }
}

// Shared-strings items written in every way near the form a run of plain
// items is matched in, and just outside it, among items of that form: the
// same table (every item shown through a cell), budget peak and failures as
// their events give.
TEST(PlainCells, ItemRunsReadAsTheirEvents) {
  // Within the 600 bytes the working buffer has grown to, so that the
  // longer tags of the events' form move no token's charge.
  std::string arabic;
  for (int i = 0; i < 120; ++i) arabic += i % 5 == 0 ? "\xF0\x9F\x98\x80" : "\xD8\xA8";
  const auto emoji = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\xF0\x9F\x98\x80";
    return out;
  };
  struct Case {
    const char* what;
    std::string items;  // between two plain items
  };
  const std::vector<Case> cases = {
      {"long texts of two- and four-byte characters", "<si><t>" + arabic + "</t></si><si><t xml:space=\"preserve\"> " +
                                                           arabic + " </t></si>"},
      {"empty texts", "<si><t></t></si><si><t xml:space=\"preserve\"></t></si><si><t/></si><si/>"},
      {"escapes and line ends", "<si><t>_x0041_</t></si><si><t>a\r\nb</t></si><si><t>a\rb</t></si>"},
      {"references", "<si><t>&amp;</t></si><si><t>&#x628;</t></si>"},
      {"brackets", "<si><t>a]]b</t></si><si><t>a]]&gt;b</t></si>"},
      {"another xml:space", "<si><t xml:space=\"default\">x</t></si>"},
      {"white space in the end tags", "<si><t>x</t ></si><si><t>x</t></si >"},
      {"runs", "<si><r><t>a</t></r><r><t>b</t></r></si>"},
      // At and past a limit of 100 UTF-16 units (read with that limit too).
      {"texts at the limit", "<si><t>" + std::string(100, 'a') + "</t></si><si><t>" + emoji(50) + "</t></si>"},
      {"a text past the limit", "<si><t>" + std::string(101, 'a') + "</t></si>"},
      {"four-byte characters past the limit", "<si><t>" + emoji(50) + "a</t></si>"},
      {"a control character", "<si><t>a\x01</t></si>"},
      {"a broken character", "<si><t>a\xD8</t></si>"},
      {"an item of another namespace", "<si xmlns=\"urn:other\"><t>x</t></si><si><t>y</t></si>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string items = "<si><t>first</t></si>" + c.items + "<si><t>last</t></si>";
    std::size_t count = 0;
    for (std::size_t at = items.find("<si"); at != std::string::npos; at = items.find("<si", at + 1)) ++count;
    std::string row = "<row r=\"3\">";
    for (std::size_t i = 0; i < count && i < 37; ++i) {
      row += "<c r=\"" + std::string(kColumns[i]) + "3\" t=\"s\"><v>" + std::to_string(i) + "</v></c>";
    }
    row += "</row>";
    const auto [plain, events] = sheet_with(row, items, false);
    for (const std::uint64_t budget : {std::uint64_t{MemoryBudget::kWorkbookReadLimit}, std::uint64_t{40'000}}) {
      for (const std::uint64_t limit : {32'767u, 100u}) {
        EXPECT_EQ(first_difference(outcome(plain, budget, limit), outcome(events, budget, limit)), "")
            << budget << " " << limit;
      }
    }
  }
}

// A cell limit reached inside a run of plain cells fails at the same cell
// as its events do.
TEST(PlainCells, CellLimitInsideARun) {
  const auto [plain, events] = workbook(40, true);
  for (const std::uint64_t cells : {80u, 100u, 1000u}) {
    SCOPED_TRACE(cells);
    auto read = [&](const testing::Bytes& zip) {
      zip::MemoryInput input(zip);
      Recorded sink;
      ReaderLimits limits = ReaderLimits::import_defaults();
      limits.cells = cells;
      auto r = read_statement_workbook(input, sink, limits);
      return std::to_string(sink.rows.size()) + (r ? " read" : " " + xlsx_error_debug(r.error().error));
    };
    const std::string expected = read(events);
    EXPECT_NE(expected.find("Cells"), std::string::npos) << expected;
    EXPECT_EQ(read(plain), expected);
  }
}

}  // namespace
}  // namespace tovren::xlsx
