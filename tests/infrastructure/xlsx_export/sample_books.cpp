// Sample workbooks in the export's shape (see sample_books.h).
#include "sample_books.h"

#include <gtest/gtest.h>

#include "infrastructure/xlsx_export/presentation/export_information.h"
#include "infrastructure/xlsx_export/presentation/export_values.h"
#include "infrastructure/xlsx_export/presentation/workbook_texts.h"
#include "infrastructure/xlsx_export/xlsx_writer/cell_reference.h"
#include "infrastructure/xlsx_export/xlsx_writer/number_text.h"
#include "infrastructure/xlsx_export/xlsx_writer/worksheet_writer.h"
#include "infrastructure/xlsx_export/xlsx_writer/xlsx_workbook.h"
#include "temp_dir.h"
#include "writer_test_support.h"

namespace tovren::xlsx_export::testing {
namespace {

// Builds small workbooks through the XLSX writer and records, write by write, what a reader must
// get back. The write_ functions register their formats first, then add sheets and fill them. For
// the export-shaped book, SheetWriter makes each sheet call and notes the same fact in an
// ExpectedSheet; the long book notes its last row by hand. save_book comes last, and the
// ExpectedBook is returned for comparison. Each cell style comes as a FormatPair, the same format
// without and with the quote prefix.
struct FormatPair {
  FormatId plain = 0;
  FormatId quoted = 0;
};

// Works on its own copy of format, so callers can go on changing theirs for the next pair. The
// format must be one the book accepts, as both results are dereferenced unchecked.
FormatPair add_pair(XlsxWorkbook& book, CellFormat format) {
  FormatPair p;
  p.plain = *book.add_format(format);
  format.quote_prefix = true;
  p.quoted = *book.add_format(format);
  return p;
}

// The common base: callers copy it and change only what sets their cells apart.
CellFormat data_family() {
  CellFormat f;
  f.font_name = "Segoe UI";
  f.font_size = 11;
  f.vertical = VerticalAlignment::Center;
  f.bottom = BorderSide{BorderStyle::Hair, Rgb{0xE1E6E5}};
  return f;
}

CellFormat header_family(Rgb fill) {
  CellFormat f;
  f.font_name = "Segoe UI";
  f.font_size = 11;
  f.bold = true;
  f.font_color = Rgb{0xFFFFFF};
  f.fill_color = fill;
  f.horizontal = HorizontalAlignment::Center;
  f.vertical = VerticalAlignment::Center;
  f.wrap_text = true;
  return f;
}

// The formats of the transactions sheet's data cells: band 0 or 1, kind 0
// to 21 (kinds 20 and 21 serve the direction column for incoming and
// outgoing rows).
CellFormat band_format(int band, int kind) {
  CellFormat f = data_family();
  f.horizontal = HorizontalAlignment::Center;
  // Columns 0 to 3 are the emphasised ones; 20 and 21 count among them because they stand in for
  // column 3.
  const bool key = kind <= 3 || kind >= 20;
  f.bold = key;
  f.font_size = key ? 12 : 11;
  // 20 and 21 are key kinds too, so they must be tested before key or they would get the plain key
  // colour.
  f.font_color = Rgb{kind == 20 ? 0x15803Du : kind == 21 ? 0xB45309u : key ? 0x183F3Bu : 0x4B5563u};
  f.fill_color = key ? Rgb{band == 0 ? 0xF0F8F6u : 0xE2F0EDu} : Rgb{band == 0 ? 0xFFFFFFu : 0xF4F8F7u};
  // All three kinds that column 3 can take need the border, or its line would break between rows.
  if (kind == 3 || kind >= 20) f.left = BorderSide{BorderStyle::Medium, Rgb{0xA8C9C5}};
  // The sheet runs right to left; without this a leading sign, as in "+972599123456", would be
  // shown on the wrong side of the digits.
  if (kind == 1 || kind == 2 || kind == 4 || kind == 5 || kind == 8 || kind == 9 || (kind >= 15 && kind <= 19)) {
    f.reading_order = ReadingOrder::LeftToRight;
  }
  // Must equal the format strings that the expectations carry for columns 1 and 4.
  if (kind == 1) f.number_format = "#,##0.00";
  if (kind == 4) f.number_format = "yyyy-mm-dd hh:mm";
  return f;
}

std::string decimal(std::uint64_t n) {
  std::string out;
  append_decimal(out, n);
  return out;
}

// Row and column are zero-based: 3 and 19 give "T4".
std::string ref_of(std::uint32_t row, std::uint32_t column) {
  std::string r;
  append_cell_reference(r, row, column);
  return r;
}

std::string letters_of(std::uint32_t column) {
  std::string r;
  append_column_letters(r, column);
  return r;
}

// Pairs each call on the sheet with its entry in the expectation. Rows and columns are zero-based.
// A failed ASSERT leaves the method before anything is noted, so the expectation holds only what
// was written. Both references are borrowed: the sheet and the ExpectedSheet must stay in place
// while this object is used.
class SheetWriter {
 public:
  SheetWriter(XlsxWorksheet& sheet, ExpectedSheet& expected) : sheet_(sheet), expected_(expected) {}

  void text(std::uint32_t row, std::uint32_t column, std::string_view text, FormatPair pair,
            std::string number_format = "") {
    // An empty text writes no cell and notes none; callers that want the formatting kept call
    // blank instead.
    if (text.empty()) return;
    // Texts that could be taken for formulas get the quoted format, and the expectation records
    // that flag.
    const bool quoted = starts_with_formula_trigger(text);
    auto r = sheet_.write_string(row, column, text, quoted ? pair.quoted : pair.plain);
    ASSERT_TRUE(r) << r.error().message;
    ExpectedCell c;
    // The raw text is expected back, so any escaping on the way into the file must be undone on
    // reading: "_x0041_" must not come back as "A".
    c.text = std::string(text);
    c.quote_prefix = quoted;
    c.number_format = std::move(number_format);
    note(row, column, std::move(c));
  }
  // The number format is passed twice, as an id to write and as a string to expect; the caller
  // must keep the two in step.
  void number(std::uint32_t row, std::uint32_t column, double value, FormatId format, std::string number_format) {
    auto r = sheet_.write_number(row, column, value, format);
    ASSERT_TRUE(r) << r.error().message;
    ExpectedCell c;
    c.kind = ExpectedCell::Kind::Number;
    c.number = value;
    c.number_format = std::move(number_format);
    note(row, column, std::move(c));
  }
  void date(std::uint32_t row, std::uint32_t column, std::string_view minute, FormatId format) {
    const double serial = *local_minute_serial(minute);
    ASSERT_TRUE(sheet_.write_number(row, column, serial, format));
    ExpectedCell c;
    c.kind = ExpectedCell::Kind::Date;
    c.number = serial;
    // "2026-10-08 09:30" becomes "2026-10-08T09:30:00": the first ten characters, a T in place of
    // the space, the rest, and zero seconds.
    c.date = std::string(minute.substr(0, 10)) + "T" + std::string(minute.substr(11)) + ":00";
    c.number_format = "yyyy-mm-dd hh:mm";
    note(row, column, std::move(c));
  }
  // A blank is a cell with a format and no value, which differs from a cell that was never
  // written.
  void blank(std::uint32_t row, std::uint32_t column, FormatId format, std::string number_format = "") {
    ASSERT_TRUE(sheet_.write_blank(row, column, format));
    ExpectedCell c;
    c.kind = ExpectedCell::Kind::Blank;
    c.number_format = std::move(number_format);
    note(row, column, std::move(c));
  }
  void width(std::uint32_t column, double width) {
    ASSERT_TRUE(sheet_.set_column_width(column, width));
    // Expects the width as stored, not as asked for: 15 is noted as 15.7109375.
    expected_.widths[letters_of(column)] = stored_column_width(width);
  }
  void height(std::uint32_t row, double points) {
    ASSERT_TRUE(sheet_.set_row_height(row, points));
    // The expectation counts rows from 1, so height(0, 30) lands under key 1.
    expected_.heights[row + 1] = points;
  }
  void freeze_header() {
    ASSERT_TRUE(sheet_.freeze_panes(1, 0));
    expected_.frozen_rows = 1;
  }
  void right_to_left() {
    sheet_.set_right_to_left();
    expected_.right_to_left = true;
  }
  void autofilter(std::uint32_t last_row, std::uint32_t last_column) {
    ASSERT_TRUE(sheet_.set_autofilter(CellRange{0, 0, last_row, last_column}));
    expected_.autofilter = "A1:" + ref_of(last_row, last_column);
  }
  XlsxWorksheet& sheet() { return sheet_; }

 private:
  // Noting a cell twice keeps the later expectation. rows only grows, so the order of writes
  // doesn't matter.
  void note(std::uint32_t row, std::uint32_t column, ExpectedCell c) {
    expected_.cells[ref_of(row, column)] = std::move(c);
    expected_.rows = std::max(expected_.rows, row + 1);
  }
  XlsxWorksheet& sheet_;
  ExpectedSheet& expected_;
};

// The returned reference points into expected.sheets. Adding another sheet may move the vector's
// storage and leave it dangling, unless room was reserved beforehand.
ExpectedSheet& add_sheet(XlsxWorkbook& book, ExpectedBook& expected, std::string_view name, XlsxWorksheet*& sheet) {
  auto s = book.add_worksheet(name);
  EXPECT_TRUE(s) << (s ? "" : s.error().message);
  sheet = s ? *s : nullptr;
  ExpectedSheet sheet_expectation;
  sheet_expectation.name = std::string(name);
  expected.sheets.push_back(std::move(sheet_expectation));
  return expected.sheets.back();
}

// Saves, syncs and closes in that order, and each step must succeed. A failed ASSERT ends only
// this function; the caller still returns its expectation.
void save_book(XlsxWorkbook& book, const std::filesystem::path& path) {
  auto file = new_output_file(path);
  ASSERT_NE(file, nullptr);
  auto r = book.save(*file);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
}

}  // namespace

// An unknown name is a test failure, but a reference must still be returned, so the first sheet
// stands in; the book must have at least one.
const ExpectedSheet& ExpectedBook::sheet(std::string_view sheet_name) const {
  for (const auto& s : sheets) {
    if (s.name == sheet_name) return s;
  }
  ADD_FAILURE() << "no sheet " << sheet_name;
  return sheets.front();
}

ExpectedBook write_export_shaped_book(const std::filesystem::path& folder, const std::string& name,
                                      const ZipWriterOptions& archive) {
  ::tovren::testing::TempDir scratch;
  // Declared after scratch, so the book is destroyed before its scratch folder.
  XlsxWorkbook book(WorkbookOptions{scratch.path(), archive});
  ExpectedBook expected{name, {}};
  // Keeps the references from the three add_sheet calls valid, since push_back then never
  // reallocates.
  expected.sheets.reserve(3);

  const FormatPair header = add_pair(book, header_family(Rgb{0x0F766E}));
  CellFormat full_text = data_family();
  const FormatPair text_pair = add_pair(book, full_text);
  CellFormat full_ltr = data_family();
  full_ltr.reading_order = ReadingOrder::LeftToRight;
  const FormatPair ltr_pair = add_pair(book, full_ltr);
  CellFormat matched = data_family();
  matched.fill_color = Rgb{0xDDF0EE};
  const FormatPair matched_pair = add_pair(book, matched);
  CellFormat info = data_family();
  info.wrap_text = true;
  const FormatPair info_pair = add_pair(book, info);
  const FormatPair key_header = add_pair(book, header_family(Rgb{0x115E59}));
  CellFormat direction_header = header_family(Rgb{0x115E59});
  direction_header.left = BorderSide{BorderStyle::Medium, Rgb{0xA8C9C5}};
  const FormatPair key_header_direction = add_pair(book, direction_header);
  // The second index is the column number for 0 to 19; 20 and 21 are the extra direction kinds.
  FormatPair bands[2][22];
  for (int band = 0; band < 2; ++band) {
    for (int kind = 0; kind < 22; ++kind) bands[band][kind] = add_pair(book, band_format(band, kind));
  }
  CellFormat totals = data_family();
  totals.bold = true;
  totals.horizontal = HorizontalAlignment::Center;
  totals.fill_color = Rgb{0xD5EBE8};
  totals.top = BorderSide{BorderStyle::Medium, Rgb{0x0F766E}};
  const FormatPair totals_pair = add_pair(book, totals);
  // totals_pair is already registered, so this change reaches only the amount cell's formats.
  totals.number_format = "#,##0.00";
  const FormatPair totals_amount = add_pair(book, totals);

  // The transactions sheet: header, three data rows, the totals row.
  XlsxWorksheet* sheet = nullptr;
  ExpectedSheet& tx = add_sheet(book, expected, kTransactionsSheetName, sheet);
  SheetWriter t(*sheet, tx);
  t.right_to_left();
  t.freeze_header();
  t.height(0, 30);
  const auto& headers = transaction_headers();
  for (std::uint32_t j = 0; j < kTransactionColumns; ++j) {
    EXPECT_TRUE(sheet->set_column_format(j, bands[0][j].plain)) << j;
    t.text(0, j, headers[j], j <= 2 ? key_header : j == 3 ? key_header_direction : header);
  }
  struct DataRow {
    std::string name, amount, phone, direction, minute;
    std::vector<std::string> rest;  // columns 5 to 19
  };
  // Entry i of rest goes to column 5 + i, and columns past its end become blanks. The first row's
  // eleven entries fill columns 5 to 15, leaving 16 to 19 blank. The texts include leading zeros,
  // formula-like starts, a tab and escape lookalikes, which must all come back unchanged.
  const DataRow rows[] = {
      {"محمد الأحمد", "1234.50", "0599123456", "وارد", "2026-10-08 09:30",
       {"007", "=1+2", "مطابق", "ACC-1", "0.00", "@user", "دائن", "مطابقة", "", "X", "+972599123456"}},
      {"", "-0.05", "+972599123456", "صادر", "1900-03-01 00:00",
       {"-5", "\xEF\xBC\x9D" "full width", "\tTab", "ACC-2", "", "_x0041_", "مدين", "صادر"}},
      {"_x005F_x0041_", "999999999.99", "", "غير ذلك", "2024-02-29 23:59", {"00000123"}},
  };
  // Summed in minor units and converted once at the end, so no rounding error builds up in
  // doubles: 1234.50 - 0.05 + 999999999.99 gives 1000001234.44.
  ExportMinorUnits total = 0;
  std::uint32_t r = 1;
  for (const DataRow& d : rows) {
    // Row 1 takes band 0, row 2 band 1, row 3 band 0 again.
    const int band = r % 2 == 1 ? 0 : 1;
    t.text(r, 0, d.name, bands[band][0]);
    // text skipped the empty name, so the cell is written here to keep its band formatting.
    if (d.name.empty()) t.blank(r, 0, bands[band][0].plain);
    const ExportMinorUnits minor = *parse_export_amount(d.amount);
    total += minor;
    t.number(r, 1, *amount_cell_number(minor), bands[band][1].plain, "#,##0.00");
    const std::string phone = phone_cell_text(d.phone);
    if (phone.empty()) {
      t.blank(r, 2, bands[band][2].plain);
    } else {
      t.text(r, 2, phone, bands[band][2]);
    }
    // Any direction other than the two named, as in the third row, falls back to the neutral kind
    // 3.
    const int direction_kind = d.direction == "وارد" ? 20 : d.direction == "صادر" ? 21 : 3;
    t.text(r, 3, d.direction, bands[band][direction_kind]);
    t.date(r, 4, d.minute, bands[band][4].plain);
    for (std::uint32_t j = 5; j < kTransactionColumns; ++j) {
      const std::string value = j - 5 < d.rest.size() ? d.rest[j - 5] : "";
      if (value.empty()) {
        t.blank(r, j, bands[band][j].plain);
      } else {
        t.text(r, j, value, bands[band][j]);
      }
    }
    ++r;
  }
  // After the loop r is 4, the row just below the data.
  t.text(r, 0, kTotalsLabel, totals_pair);
  t.number(r, 1, *amount_cell_number(total), totals_amount.plain, "#,##0.00");
  for (std::uint32_t j = 2; j < kTransactionColumns; ++j) {
    // The 3 here is a literal, as are the last rows in the ranges below; adding a data row means
    // changing them too.
    if (j == 5) {
      t.number(r, j, 3, totals_pair.plain, "");
    } else {
      t.blank(r, j, totals_pair.plain);
    }
  }
  // Ends at the last data row, giving "A1:T4", so filtering or sorting leaves the totals row
  // alone.
  t.autofilter(3, 19);
  for (std::uint32_t j = 0; j < kTransactionColumns; ++j) {
    t.width(j, j == 2 ? 15 : text_column_width(headers[j]));
    // Columns 1 and 4 hold real numbers. The others hold texts such as "00000123", which a
    // spreadsheet program would otherwise flag as numbers stored as text.
    if (j != 1 && j != 4) {
      EXPECT_TRUE(sheet->ignore_number_stored_as_text(CellRange{1, j, 3, j}));
    }
  }

  // The full-data sheet: its 77 headers and three rows of texts.
  ExpectedSheet& full = add_sheet(book, expected, kFullDataSheetName, sheet);
  SheetWriter f(*sheet, full);
  f.right_to_left();
  f.freeze_header();
  const auto full_headers = full_data_headers(kResultsLayout);
  for (std::uint32_t j = 0; j < full_headers.size(); ++j) {
    f.text(0, j, full_headers[j], header);
    f.width(j, j < 37 ? 24 : 30);
  }
  std::string long_arabic;
  // Three characters a thousand times: 3000 characters, but 5000 bytes in UTF-8.
  for (int i = 0; i < 1000; ++i) long_arabic += "نص ";
  struct FullCell {
    std::uint32_t row, column;
    std::string text;
    bool ltr;
  };
  // Sparse on purpose of position: cells not listed are never written. The values include outer
  // spaces, a line break, a character outside the basic plane, XML's special characters and
  // invisible direction marks.
  const FullCell cells[] = {
      {1, 0, "00123", true},
      {1, 4, "1234.50", true},
      {1, 23, "  spaced  ", false},
      {1, 36, "line1\nline2", false},
      {1, 37, "2026-10-08 09:30", false},
      {1, 38, "1234.50", true},
      {1, 51, "Matched", true},
      {1, 76, "2026-10-08T09:30:00.000+03:00", true},
      {2, 0, "\xF0\x9F\x98\x80 emoji", true},
      {2, 23, "&<>\"'", false},
      {2, 36, "=cmd|' /C calc'!A0", false},
      {2, 40, "_x0041__x0042_", false},
      {3, 36, long_arabic, false},
      {3, 30, "0599123456", true},
      {3, 24, "\xE2\x80\x8F\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7\xE2\x80\x8E", false},
  };
  // Column 51 is tested first, so its ltr flag has no effect.
  for (const FullCell& c : cells) f.text(c.row, c.column, c.text, c.column == 51 ? matched_pair : c.ltr ? ltr_pair : text_pair);
  f.autofilter(3, 76);

  // The information sheet.
  ExpectedSheet& info_sheet = add_sheet(book, expected, kInformationSheetName, sheet);
  SheetWriter in(*sheet, info_sheet);
  in.right_to_left();
  ExportInfoFacts facts;
  facts.export_time = "2026-10-08T09:30:00.000+03:00";
  facts.description_arabic = describe_export_filter({}).arabic;
  facts.description_english = describe_export_filter({}).english;
  facts.accounts = {{"حساب 3456", 1, 3}};
  facts.active_rule_version = "rules-v3";
  facts.matching_fingerprint = std::string(64, 'f');
  facts.total_transactions = 3;
  facts.preview_revision = 12;
  auto info_rows = build_export_info_rows(facts, kResultsLayout);
  const auto status_rows = build_status_count_rows({{"مطابق", 2}, {"غير محدّثة", 1}});
  for (std::size_t i = 0; i < info_rows.size(); ++i) {
    // Rows can be empty, so that is tested before the first cell is read. The counts go directly
    // below the heading, and the loop ends because the insertion has shifted the rows after it.
    if (!info_rows[i].empty() && info_rows[i][0] == kStatusHeading) {
      info_rows.insert(info_rows.begin() + static_cast<std::ptrdiff_t>(i) + 1, status_rows.begin(), status_rows.end());
      break;
    }
  }
  in.width(0, 48);
  in.width(1, 80);
  in.width(2, 80);
  for (std::uint32_t row = 0; row < info_rows.size(); ++row) {
    const auto& cells_of_row = info_rows[row];
    // Heading rows are recognised by the text of their first cell, so a changed label in the
    // builder silently loses its header format and height here.
    const bool heading = !cells_of_row.empty() &&
                         (cells_of_row[0] == "الحالة" || cells_of_row[0] == "الحساب" ||
                          cells_of_row[0] == "تفاصيل فنية" || cells_of_row[0] == "البيان / Property" ||
                          cells_of_row[0] == "رمز العمود / Column Code" ||
                          cells_of_row[0] == "معرف الحساب / Account ID");
    if (heading) in.height(row, 30);
    for (std::uint32_t c = 0; c < cells_of_row.size(); ++c) in.text(row, c, cells_of_row[c], heading ? header : info_pair);
  }
  save_book(book, folder / (name + ".xlsx"));
  return expected;
}

// Only columns A and B of the last row are noted, besides the row count; the time in column C is
// written but not expected. With zero rows the loop never runs and no cell is expected.
ExpectedBook write_long_book(const std::filesystem::path& folder, const std::string& name, std::uint32_t rows) {
  ::tovren::testing::TempDir scratch;
  XlsxWorkbook book(WorkbookOptions{scratch.path(), {}});
  ExpectedBook expected{name, {}};
  XlsxWorksheet* sheet = nullptr;
  ExpectedSheet& s = add_sheet(book, expected, "Rows", sheet);
  CellFormat amount;
  amount.number_format = "#,##0.00";
  const FormatId amount_format = *book.add_format(amount);
  CellFormat time;
  time.number_format = "yyyy-mm-dd hh:mm";
  const FormatId time_format = *book.add_format(time);
  // Letters that barely compress, so that the rows spill into the scratch file.
  std::uint32_t x = 7;
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::string text = "row " + decimal(r) + " ";
    for (int i = 0; i < 80; ++i) {
      // A fixed start and unsigned wraparound give the same letters on each run. The letter comes
      // from the top eight bits, as the low bits of such a generator repeat quickly.
      x = x * 1664525u + 1013904223u;
      text.push_back(static_cast<char>('a' + (x >> 24) % 26));
    }
    EXPECT_TRUE(sheet->write_string(r, 0, text, 0));
    const double value = *amount_cell_number(ExportMinorUnits{r} * 101);
    EXPECT_TRUE(sheet->write_number(r, 1, value, amount_format));
    // A whole step in the serial is one day, so row r holds the same time r days later.
    EXPECT_TRUE(sheet->write_number(r, 2, *local_minute_serial("2026-10-08 09:30") + r, time_format));
    if (r == rows - 1) {
      s.cells["A" + decimal(rows)] = ExpectedCell{ExpectedCell::Kind::Text, text, 0, "", "", false};
      s.cells["B" + decimal(rows)] = ExpectedCell{ExpectedCell::Kind::Number, "", value, "", "#,##0.00", false};
    }
  }
  s.rows = rows;
  save_book(book, folder / (name + ".xlsx"));
  return expected;
}

// The defaults of ExpectedSheet already describe a sheet with no cells, so only its name is set.
ExpectedBook write_empty_book(const std::filesystem::path& folder, const std::string& name) {
  ::tovren::testing::TempDir scratch;
  XlsxWorkbook book(WorkbookOptions{scratch.path(), {}});
  ExpectedBook expected{name, {}};
  XlsxWorksheet* sheet = nullptr;
  add_sheet(book, expected, "Empty", sheet);
  save_book(book, folder / (name + ".xlsx"));
  return expected;
}

}  // namespace tovren::xlsx_export::testing
