// The export workbook's layout on the streaming XLSX writer. Every decision
// here (formats, widths, ranges, row heights) is read back by the export
// verifier, so the values are fixed by the layout, not by taste.
#include "infrastructure/xlsx_export/writer/export_workbook.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/hex.h"
#include "domain/utf8.h"
#include "platform/file_status.h"
#include "platform/process.h"
#include "platform/random.h"

namespace tovren::xlsx_export {
namespace {

// Builds the export workbook in three stages that pass one ExportWorkbook along. The first checks
// the scratch folder and registers every cell format, the second adds the two data sheets with
// their headers, and the third writes the totals row and the information sheet, then saves and
// syncs into the caller's file. Between the last two, next_row, total_minor, status_tally and the
// width lists carry the state of the data rows, and the finish relies on them. Text cells pass
// through write_text_cell, which picks between the two variants of a format. A failure at any step
// comes back as text and ends that stage at once.
constexpr std::string_view kFontName = "Segoe UI";
constexpr Rgb kWhite{0xFFFFFF};
constexpr Rgb kHairColor{0xE1E6E5};
constexpr Rgb kKeyBorderColor{0xA8C9C5};
// Limits the column widths derived from the full data sheet's headers; the information sheet has
// its own caps.
constexpr double kFullWidthCap = 48;
constexpr double kHeaderHeight = 30;
constexpr double kPhoneColumnWidth = 15;

// Shared by all exports of the process, possibly on several threads. Relaxed order is enough
// because only the uniqueness of each number matters, not its order against other memory.
std::atomic<std::uint64_t> probe_counter{0};

// The largest 64-bit value has 20 digits, so to_chars cannot run out of the 24 bytes and its error
// code needs no check. It writes no terminator, so the string is built from the start and end
// pointers.
std::string unsigned_text(std::uint64_t value) {
  char buffer[24];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string with_error(std::string_view prefix, const WriteError& error) {
  return std::string(prefix) + error.message;
}

CellFormat header_family(Rgb fill) {
  CellFormat f;
  f.font_name = kFontName;
  f.bold = true;
  f.font_color = kWhite;
  f.fill_color = fill;
  f.horizontal = HorizontalAlignment::Center;
  f.vertical = VerticalAlignment::Center;
  f.wrap_text = true;
  return f;
}

// Base of every body format, including the totals row: callers take a copy and change only what
// differs, so an edit here reaches both data sheets and the information sheet.
CellFormat data_family() {
  CellFormat f;
  f.font_name = kFontName;
  f.vertical = VerticalAlignment::Center;
  f.bottom = BorderSide{BorderStyle::Hair, kHairColor};
  return f;
}

CellFormat with_fill(CellFormat f, Rgb fill) {
  f.fill_color = fill;
  return f;
}

// Kinds 0 to 3 are the first four columns of the transactions sheet; the two direction kinds are
// extra variants that have no column index of their own.
bool is_key_kind(std::size_t kind) { return kind <= 3 || kind == kIncomingDirectionKind || kind == kOutgoingDirectionKind; }

// The kind is the column index on the transactions sheet, or one of the two direction kinds. Band
// 0 and band 1 differ only in fill colour; everything else depends on the kind alone.
CellFormat band_format(std::size_t band, std::size_t kind) {
  CellFormat f = data_family();
  f.horizontal = HorizontalAlignment::Center;
  if (is_key_kind(kind)) {
    f.bold = true;
    f.font_size = 12;
    f.font_color = kind == kIncomingDirectionKind   ? Rgb{0x15803D}
                   : kind == kOutgoingDirectionKind ? Rgb{0xB45309}
                                                    : Rgb{0x183F3B};
    f.fill_color = band == 0 ? Rgb{0xF0F8F6} : Rgb{0xE2F0ED};
  } else {
    f.font_color = Rgb{0x4B5563};
    f.fill_color = band == 0 ? Rgb{0xFFFFFF} : Rgb{0xF4F8F7};
  }
  // The same left edge as key_header_direction, which heads column 3, so the line runs on from the
  // header into the cells below it.
  if (kind == 3 || kind == kIncomingDirectionKind || kind == kOutgoingDirectionKind) {
    f.left = BorderSide{BorderStyle::Medium, kKeyBorderColor};
  }
  // These kinds hold their left-to-right order although the sheet itself is set right to left; the
  // others leave the reading order at its default.
  switch (kind) {
    case 1: case 2: case 4: case 5: case 8: case 9: case 15: case 16: case 17: case 18: case 19:
      f.reading_order = ReadingOrder::LeftToRight;
      break;
    default:
      break;
  }
  // Kinds 1 and 4 are the ones with a number format. The finish leaves these same two columns out
  // when it marks columns as numbers stored as text, so the two places must change together.
  if (kind == 1) f.number_format = "#,##0.00";
  if (kind == 4) f.number_format = "yyyy-mm-dd hh:mm";
  return f;
}

CellFormat totals_format() {
  CellFormat f = data_family();
  f.bold = true;
  f.horizontal = HorizontalAlignment::Center;
  f.fill_color = Rgb{0xD5EBE8};
  f.top = BorderSide{BorderStyle::Medium, Rgb{0x0F766E}};
  return f;
}

// Registers the format twice, the second time with the quote prefix, and returns both ids.
// write_text_cell chooses between them for each text; numbers, blanks and column defaults use the
// plain one.
std::expected<FormatPair, std::string> add_pair(XlsxWorkbook& book, CellFormat f) {
  auto plain = book.add_format(f);
  if (!plain) return std::unexpected(with_error("EXPORT_FAILED: cell format: ", plain.error()));
  // The quote prefix makes a spreadsheet program keep the content as literal text when the cell is
  // edited. It is a property of the format, so the stored string itself gains no character.
  f.quote_prefix = true;
  auto quoted = book.add_format(f);
  if (!quoted) return std::unexpected(with_error("EXPORT_FAILED: cell format: ", quoted.error()));
  return FormatPair{*plain, *quoted};
}

// Registers every format before any sheet exists, so later steps only look ids up. The first
// format that fails ends the setup.
std::expected<ExportFormats, std::string> create_formats(XlsxWorkbook& book) {
  ExportFormats out;
  const CellFormat data = data_family();
  CellFormat ltr = data;
  ltr.reading_order = ReadingOrder::LeftToRight;
  CellFormat info = data;
  info.wrap_text = true;
  CellFormat key_direction = header_family(Rgb{0x115E59});
  key_direction.left = BorderSide{BorderStyle::Medium, kKeyBorderColor};
  // Each entry pairs a slot inside `out` with the format to register for it. The pointers stay
  // valid because `out` is not moved until the loop below has filled them.
  const std::pair<FormatPair*, CellFormat> named[] = {
      {&out.header, header_family(Rgb{0x0F766E})},
      {&out.full_text, data},
      {&out.full_ltr, ltr},
      {&out.status_matched, with_fill(data, Rgb{0xDDF0EE})},
      {&out.status_unmatched, with_fill(data, Rgb{0xFBE3DC})},
      {&out.status_conflict, with_fill(data, Rgb{0xFCEFD3})},
      {&out.status_neutral, with_fill(data, Rgb{0xEEF0F0})},
      {&out.info_text, info},
      {&out.key_header, header_family(Rgb{0x115E59})},
      {&out.key_header_direction, key_direction},
  };
  for (const auto& [slot, format] : named) {
    auto pair = add_pair(book, format);
    if (!pair) return std::unexpected(pair.error());
    *slot = *pair;
  }
  // Fills the whole table, so any band below 2 with any kind below kBandKinds can be looked up
  // later without a check.
  for (std::size_t band = 0; band < 2; ++band) {
    for (std::size_t kind = 0; kind < kBandKinds; ++kind) {
      auto pair = add_pair(book, band_format(band, kind));
      if (!pair) return std::unexpected(pair.error());
      out.band[band][kind] = *pair;
    }
  }
  auto totals = add_pair(book, totals_format());
  if (!totals) return std::unexpected(totals.error());
  out.totals = *totals;
  // The totals look with the same number format as the amount column, so the sum reads like the
  // amounts above it.
  CellFormat amount = totals_format();
  amount.number_format = "#,##0.00";
  auto totals_amount = add_pair(book, amount);
  if (!totals_amount) return std::unexpected(totals_amount.error());
  out.totals_amount = *totals_amount;
  return out;
}


std::expected<XlsxWorksheet*, std::string> add_data_sheet(XlsxWorkbook& book, std::string_view name) {
  auto sheet = book.add_worksheet(name);
  if (!sheet) {
    return std::unexpected("Failed to set worksheet name '" + std::string(name) + "': " + sheet.error().message);
  }
  (*sheet)->set_right_to_left();
  // Keeps the header row in view while scrolling; no column is frozen.
  if (auto r = (*sheet)->freeze_panes(1, 0); !r) return std::unexpected(with_error("Failed to freeze panes: ", r.error()));
  return *sheet;
}

// The finish gets its sheets back by name, so it fails here with a clear message when the header
// stage has not run.
std::expected<XlsxWorksheet*, std::string> find_sheet(XlsxWorkbook& book, std::string_view name) {
  auto sheet = book.find_worksheet(name);
  if (!sheet) return std::unexpected("Worksheet '" + std::string(name) + "' is missing: " + sheet.error().message);
  return *sheet;
}

// Covers rows 1 to last_row and leaves out the header in row 0. last_row must be at least 1, or
// the range would end before it starts; callers test next_row for that.
ExportStatus mark_text_column(XlsxWorksheet& sheet, std::uint32_t column, std::uint32_t last_row) {
  if (auto r = sheet.ignore_number_stored_as_text(CellRange{1, column, last_row, column}); !r) {
    return std::unexpected(with_error("EXPORT_FAILED: ignored error range: ", r.error()));
  }
  return {};
}

// Only the first cell decides, compared byte for byte. An empty row is answered before front(),
// which is undefined on an empty vector.
bool is_heading(const InformationRow& row) {
  if (row.empty()) return false;
  // Must match the texts of the information rows exactly. A heading reworded there but not here
  // would lose its header format and its row height.
  static constexpr std::string_view kHeadings[] = {
      "الحالة", "الحساب", "تفاصيل فنية", "البيان / Property", "رمز العمود / Column Code",
      "معرف الحساب / Account ID", "رمز التصنيف / Classification Code"};
  return std::find(std::begin(kHeadings), std::end(kHeadings), row.front()) != std::end(kHeadings);
}

// The interpreted fields whose cells read left to right, by dictionary index.
bool interpreted_is_ltr(std::size_t index) { return (index >= 1 && index <= 10) || index == 13; }
// Counted from the first interpreted column, not from the first column of the sheet; the same
// holds for the next constant.
constexpr std::size_t kMatchStatusIndex = 14;
constexpr std::size_t kConflictStateIndex = 15;

// Takes a zero-based column index: A is 0, Z is 25 and AC is 26 + 2 = 28.
bool raw_is_ltr(std::size_t index) {
  // A D E F H I J K L M O Q S T W Z AC AD AE AF
  static constexpr std::size_t kLtr[] = {0, 3, 4, 5, 7, 8, 9, 10, 11, 12, 14, 16, 18, 19, 22, 25, 28, 29, 30, 31};
  return std::find(std::begin(kLtr), std::end(kLtr), index) != std::end(kLtr);
}

// Labels are compared as exact text. No label, or one not listed here, gets the ordinary text
// format rather than an error. The result refers into `formats`, which must outlive it.
const FormatPair& status_format(const ExportFormats& formats, std::optional<std::string_view> label) {
  if (!label) return formats.full_text;
  const std::string_view l = *label;
  if (l == "مطابق" || l == "محلول بقرارك" || l == "بيع فوري مكتمل") return formats.status_matched;
  if (l == "غير مطابق" || l == "بانتظار قرار") return formats.status_unmatched;
  if (l == "تعارض" || l == "يحتاج إعادة تأكيد") return formats.status_conflict;
  if (l == "غير محدّثة" || l == "لا تحتاج مطابقة" || l == "غير قابل للمطابقة") return formats.status_neutral;
  return formats.full_text;
}

}  // namespace

std::uint32_t full_data_column_count(std::uint8_t layout) {
  return static_cast<std::uint32_t>(full_data_headers(layout).size());
}

// Proves the folder usable by making a new file in it and removing it again; nothing is written to
// the file. It runs again before each sheet is added, so a folder that became unusable in between
// is reported under its own message instead of as a sheet failure.
ExportStatus check_scratch_writable(platform::FileSystem& fs, const std::filesystem::path& dir) {
  // fetch_add returns the value before the increment, so the first probe of a process is number 0
  // and no two threads get the same number.
  const std::uint64_t n = probe_counter.fetch_add(1, std::memory_order_relaxed);
  // The process id and the counter keep this process's probes apart; the
  // random part keeps them apart from anything left under a name that an
  // earlier process of the same id used.
  auto random = platform::random_bytes<8>();
  if (!random) {
    return std::unexpected("EXPORT_FAILED: worksheet scratch directory is not writable: " +
                           platform::system_error_text(random.error()));
  }
  const std::filesystem::path probe =
      dir / (".tovren-worksheet-probe-" + unsigned_text(static_cast<std::uint64_t>(platform::current_process_id())) + "-" +
             unsigned_text(n) + "-" + hex_lower(*random));
  auto file = fs.create_new_file(probe);
  if (!file) {
    return std::unexpected("EXPORT_FAILED: worksheet scratch directory is not writable: " +
                           platform::system_error_text(file.error()));
  }
  (void)fs.remove_file(probe);
  (void)(*file)->close();
  return {};
}

std::expected<ExportWorkbook, std::string> build_export_workbook(platform::FileSystem& fs,
                                                                 const std::filesystem::path& scratch_dir,
                                                                 std::uint64_t max_data_rows,
                                                                 std::uint64_t cell_length_limit,
                                                                 std::uint8_t layout) {
  if (auto r = check_scratch_writable(fs, scratch_dir); !r) return std::unexpected(r.error());
  // The probe above would also succeed through a symbolic link to a folder. This status does not
  // follow links, so a scratch path that is itself a link is refused.
  auto status = platform::status_no_follow(scratch_dir);
  if (!status || status->type != platform::FileType::kDirectory) {
    // A status that was read but shows something other than a folder carries no error code, so
    // ENOTDIR is supplied for the message.
    const platform::PlatformError error =
        status ? platform::error_from_errno(ENOTDIR) : status.error();
    return std::unexpected("EXPORT_FAILED: cannot use the export scratch directory: " +
                           platform::system_error_text(error));
  }
  ExportWorkbook book;
  book.workbook = std::make_unique<XlsxWorkbook>(WorkbookOptions{scratch_dir, {}});
  auto formats = create_formats(*book.workbook);
  if (!formats) return std::unexpected(formats.error());
  book.formats = *formats;
  book.scratch_dir = scratch_dir;
  // The row limit is only stored here; the cell length limit is applied to the information sheet
  // in the finish.
  book.max_data_rows = max_data_rows;
  book.cell_length_limit = cell_length_limit;
  book.layout = layout;
  // A borrowed pointer for the later scratch checks: the caller's file system must outlive the
  // book.
  book.file_system = &fs;
  return book;
}

// Adds both data sheets and leaves next_row at 1. It must run before any data row and before the
// finish, which looks the sheets up and uses the width lists started here.
ExportStatus write_transaction_headers(ExportWorkbook& book) {
  if (auto r = check_scratch_writable(*book.file_system, book.scratch_dir); !r) return r;
  auto readable = add_data_sheet(*book.workbook, kTransactionsSheetName);
  if (!readable) return std::unexpected(readable.error());
  XlsxWorksheet& sheet = **readable;

  const auto& headers = transaction_headers();
  book.readable_widths.assign(kTransactionColumns, 0);
  for (std::size_t j = 0; j < kTransactionColumns; ++j) {
    // Column 2 gets a fixed width whatever its header measures; the other columns start from their
    // header text and can be widened until the finish applies them.
    book.readable_widths[j] = j == 2 ? kPhoneColumnWidth : text_column_width(headers[j]);
  }
  const std::vector<std::string_view> full_headers = full_data_headers(book.layout);
  book.full_widths.clear();
  for (std::string_view h : full_headers) book.full_widths.push_back(capped_column_width(h, kFullWidthCap));

  if (auto r = sheet.set_row_height(0, kHeaderHeight); !r) return std::unexpected(with_error("Failed to size header: ", r.error()));
  for (std::uint32_t j = 0; j < kTransactionColumns; ++j) {
    // The plain format becomes the column's default, which is what an empty text shows, since
    // write_text_cell writes no cell for it.
    if (auto r = set_column_layout(sheet, j, book.readable_widths[j], book.formats.band[0][j].plain); !r) return r;
    const FormatPair& pair = j <= 2 ? book.formats.key_header : j == 3 ? book.formats.key_header_direction : book.formats.header;
    if (auto r = write_text_cell(sheet, 0, j, headers[j], pair, "<header>", "readable_header"); !r) return r;
  }

  if (auto r = check_scratch_writable(*book.file_system, book.scratch_dir); !r) return r;
  auto full = add_data_sheet(*book.workbook, kFullDataSheetName);
  if (!full) return std::unexpected(full.error());
  XlsxWorksheet& full_sheet = **full;
  const auto column_count = static_cast<std::uint32_t>(full_headers.size());
  for (std::uint32_t j = 0; j < column_count; ++j) {
    // Provisional widths; the finish replaces them with full_widths.
    const double width = j < kRawColumns ? 24 : 30;
    // With no status label yet, the two status columns get the ordinary text format as their
    // default; the coloured ones depend on a row's label.
    const FormatPair& pair = full_sheet_cell_format(book.formats, book.layout, j, std::nullopt);
    if (auto r = set_column_layout(full_sheet, j, width, pair.plain); !r) return r;
  }
  for (std::uint32_t j = 0; j < column_count; ++j) {
    // Only names the column in an error message. Raw columns share one name, while the later
    // blocks use the code of their own column.
    std::string_view field = "raw";
    if (j >= kRawColumns && j < kRawColumns + kInterpretedColumns) {
      field = column_dictionary()[j - kRawColumns].code;
    } else if (j >= kRawColumns + kInterpretedColumns) {
      // The branch ensures j is past both earlier blocks, so the unsigned subtraction cannot wrap;
      // the first column after them gives k = 0.
      const std::size_t k = j - kRawColumns - kInterpretedColumns;
      field = layout_has_review_columns(book.layout) ? review_columns()[k].code : import_columns()[k].code;
    }
    if (auto r = write_text_cell(full_sheet, 0, j, full_headers[j], book.formats.header, "<header>", field); !r) return r;
  }
  // Row 0 holds the headers, so next_row - 1 is both the last data row and the number of data
  // rows.
  book.next_row = 1;
  return {};
}

// Takes the book by value, so the workbook is consumed and released on return, whether it succeeds
// or fails. The file stays the caller's and is not closed here.
ExportStatus finish_export_workbook(ExportWorkbook book, platform::WritableFile& temp_file,
                                    const ExportInfoFacts& facts) {
  XlsxWorkbook& wb = *book.workbook;
  auto readable = find_sheet(wb, kTransactionsSheetName);
  if (!readable) return std::unexpected(readable.error());
  auto full = find_sheet(wb, kFullDataSheetName);
  if (!full) return std::unexpected(full.error());
  XlsxWorksheet& sheet = **readable;
  XlsxWorksheet& full_sheet = **full;
  // With three data rows next_row is 4: the filter covers rows 0 to 3 and the totals go to row 4,
  // outside it, so filtering or sorting leaves them in place. With no data rows this is 0 and the
  // filter covers the header alone.
  const std::uint32_t last_data_row = book.next_row - 1;
  const std::uint32_t full_last_column = full_data_column_count(book.layout) - 1;
  if (auto r = sheet.set_autofilter(CellRange{0, 0, last_data_row, kTransactionColumns - 1}); !r) {
    return std::unexpected(with_error("Failed to set worksheet autofilter: ", r.error()));
  }
  if (auto r = full_sheet.set_autofilter(CellRange{0, 0, last_data_row, full_last_column}); !r) {
    return std::unexpected(with_error("Failed to set worksheet autofilter: ", r.error()));
  }

  auto& widths = book.readable_widths;
  // Columns 0, 1 and 5 receive content in the totals row, so each grows to fit it and never
  // shrinks.
  widths[0] = std::max(widths[0], text_column_width(kTotalsLabel));
  widths[1] = std::max(widths[1], amount_column_width(format_minor_units(book.total_minor)));
  widths[5] = std::max(widths[5], text_column_width(unsigned_text(last_data_row)));

  const std::uint32_t totals_row = book.next_row;
  auto total = amount_cell_number(book.total_minor);
  if (!total) return std::unexpected(std::string(total.error()));
  // Every column gets a cell, blank where there is nothing to show, so the fill and the top border
  // run across the whole row.
  for (std::uint32_t j = 0; j < kTransactionColumns; ++j) {
    WriteStatus written;
    if (j == 0) {
      if (auto r = write_text_cell(sheet, totals_row, 0, kTotalsLabel, book.formats.totals, "<total>", "label"); !r) return r;
      continue;
    }
    if (j == 1) {
      written = sheet.write_number(totals_row, 1, *total, book.formats.totals_amount.plain);
    } else if (j == 5) {
      written = sheet.write_number(totals_row, 5, static_cast<double>(last_data_row), book.formats.totals.plain);
    } else {
      written = sheet.write_blank(totals_row, j, book.formats.totals.plain);
    }
    if (!written) return std::unexpected(written.error().message);
  }

  for (std::uint32_t j = 0; j < kTransactionColumns; ++j) {
    if (auto r = sheet.set_column_width(j, widths[j]); !r) return std::unexpected(with_error("Failed to size column: ", r.error()));
  }
  // With no data rows the range would run from row 1 to row 0, so marking is skipped.
  if (book.next_row > 1) {
    for (std::uint32_t j = 0; j < kTransactionColumns; ++j) {
      if (j == 1 || j == 4) continue;
      if (auto r = mark_text_column(sheet, j, last_data_row); !r) return r;
    }
  }
  for (std::uint32_t j = 0; j < book.full_widths.size(); ++j) {
    if (auto r = full_sheet.set_column_width(j, book.full_widths[j]); !r) {
      return std::unexpected(with_error("Failed to size column: ", r.error()));
    }
  }
  if (book.next_row > 1) {
    for (std::uint32_t j = 0; j <= full_last_column; ++j) {
      if (auto r = mark_text_column(full_sheet, j, last_data_row); !r) return r;
    }
  }

  // The counts are checked before the information sheet is added, under names that give their
  // place in this block, such as context:counts:R1C2. The later check on the sheet names the
  // merged position instead.
  const std::vector<InformationRow> status_rows = build_status_count_rows(book.status_tally);
  for (std::size_t r = 0; r < status_rows.size(); ++r) {
    for (std::size_t c = 0; c < status_rows[r].size(); ++c) {
      const std::string field = "context:counts:R" + unsigned_text(r + 1) + "C" + unsigned_text(c + 1);
      if (auto ok = check_cell_length("<context>", field, status_rows[r][c], book.cell_length_limit); !ok) return ok;
    }
  }
  if (auto r = check_scratch_writable(*book.file_system, book.scratch_dir); !r) return r;
  auto info = wb.add_worksheet(kInformationSheetName);
  if (!info) {
    return std::unexpected("Failed to set worksheet name '" + std::string(kInformationSheetName) +
                           "': " + info.error().message);
  }
  if (auto r = write_information_sheet(**info, build_export_info_rows(facts, book.layout), status_rows,
                                       book.cell_length_limit, book.formats, book.layout);
      !r) {
    return r;
  }
  // Success is reported only after the sync, so the caller can rely on the content having been
  // flushed, not just written.
  if (auto r = wb.save(temp_file); !r) return std::unexpected(with_error("Failed to save workbook: ", r.error()));
  if (auto r = temp_file.sync(); !r) {
    return std::unexpected("Failed to save workbook: " + platform::system_error_text(r.error()));
  }
  return {};
}

// Merges the two row lists first, since widths and row numbers depend on the final order, then
// lays out the three columns and writes the cells.
ExportStatus write_information_sheet(XlsxWorksheet& sheet, const std::vector<InformationRow>& info_rows,
                                     const std::vector<InformationRow>& status_rows, std::uint64_t cell_length_limit,
                                     const ExportFormats& formats, std::uint8_t) {
  sheet.set_right_to_left();
  std::vector<InformationRow> rows;
  rows.reserve(info_rows.size() + status_rows.size());
  bool inserted = false;
  for (const InformationRow& row : info_rows) {
    rows.push_back(row);
    // The counts go directly below the first status heading only; a second row with the same text
    // does not repeat them.
    if (!inserted && !row.empty() && row.front() == kStatusHeading) {
      rows.insert(rows.end(), status_rows.begin(), status_rows.end());
      inserted = true;
    }
  }
  const double caps[3] = {48, 80, 80};
  for (std::uint32_t c = 0; c < 3; ++c) {
    // Starting at 12 gives a column its minimum width even when no row reaches it.
    double width = 12;
    for (const InformationRow& row : rows) {
      if (c < row.size()) width = std::max(width, capped_column_width(row[c], caps[c]));
    }
    if (auto r = set_column_layout(sheet, c, width, formats.info_text.plain); !r) return r;
  }
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    const bool heading = is_heading(rows[r]);
    if (heading) {
      if (auto ok = sheet.set_row_height(r, kHeaderHeight); !ok) return std::unexpected(with_error("Failed to size header: ", ok.error()));
    }
    for (std::uint32_t c = 0; c < rows[r].size(); ++c) {
      // Numbered from 1, as spreadsheet users count: r = 0 and c = 1 give context:R1C2.
      const std::string field = "context:R" + unsigned_text(r + 1) + "C" + unsigned_text(c + 1);
      if (auto ok = check_cell_length("<context>", field, rows[r][c], cell_length_limit); !ok) return ok;
      if (auto ok = write_text_cell(sheet, r, c, rows[r][c], heading ? formats.header : formats.info_text, "<context>", field);
          !ok) {
        return ok;
      }
    }
  }
  return {};
}

// Writes the text unchanged or fails. The two context arguments serve only the error message,
// where placeholders such as <header> stand in when no transaction is involved.
ExportStatus write_text_cell(XlsxWorksheet& sheet, std::uint32_t row, std::uint32_t column, std::string_view text,
                             const FormatPair& pair, std::string_view transaction_context,
                             std::string_view field_context) {
  // No cell is written for empty text, so the column's default format shows through.
  if (text.empty()) return {};
  // Text that begins like a formula keeps every character and differs only in its format.
  const FormatId format = starts_with_formula_trigger(text) ? pair.quoted : pair.plain;
  if (auto r = sheet.write_string(row, column, text, format); !r) {
    return std::unexpected("EXPORT_FAILED: cannot represent value exactly in transaction '" +
                           std::string(transaction_context) + "' field '" + std::string(field_context) +
                           "': " + r.error().message);
  }
  return {};
}

// next_code_point moves pos forward, which is why the loop has no step of its own. Code points
// from 0x10000 up take a surrogate pair: the letter a followed by U+1F600 counts as 1 + 2 = 3
// units, though it is 5 bytes of UTF-8.
std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) units += domain::next_code_point(text, pos) >= 0x10000 ? 2u : 1u;
  return units;
}

// A text of exactly `limit` units passes. The message gives the place and the length but not the
// text itself.
ExportStatus check_cell_length(std::string_view transaction_context, std::string_view field_context,
                               std::string_view text, std::uint64_t limit) {
  const std::uint64_t units = utf16_length(text);
  if (units <= limit) return {};
  return std::unexpected("Cell length limit exceeded in transaction '" + std::string(transaction_context) +
                         "' field '" + std::string(field_context) + "': " + unsigned_text(units) +
                         " UTF-16 units (limit " + unsigned_text(limit) + ")");
}

double capped_column_width(std::string_view text, double cap) {
  const double width = static_cast<double>(line_width_count(text)) * 1.15 + 3;
  return std::min(std::max(width, 12.0), std::max(cap, 12.0));
}

ExportStatus set_column_layout(XlsxWorksheet& sheet, std::uint32_t column, double width, FormatId format) {
  if (auto r = sheet.set_column_width(column, width); !r) return std::unexpected(with_error("Failed to size column: ", r.error()));
  if (auto r = sheet.set_column_format(column, format); !r) {
    return std::unexpected(with_error("Failed to format column: ", r.error()));
  }
  return {};
}

// Picks the format by block: raw columns, interpreted columns, then the extra columns of the
// layout. The label matters only for the two status columns. The result refers into `formats`.
const FormatPair& full_sheet_cell_format(const ExportFormats& formats, std::uint8_t layout, std::uint32_t column,
                                         std::optional<std::string_view> status_label) {
  if (column < kRawColumns) return raw_is_ltr(column) ? formats.full_ltr : formats.full_text;
  if (column < kRawColumns + kInterpretedColumns) {
    const std::size_t index = column - kRawColumns;
    if (interpreted_is_ltr(index)) return formats.full_ltr;
    if (index == kMatchStatusIndex || index == kConflictStateIndex) return status_format(formats, status_label);
    return formats.full_text;
  }
  // Unlike the blocks above, these are positions on the whole sheet, so they must be adjusted when
  // the size of an earlier block changes.
  if (layout_has_import_columns(layout)) return column == 68 || column == 70 ? formats.full_ltr : formats.full_text;
  return column >= 70 ? formats.full_ltr : formats.full_text;
}

// Reduces a detailed error to one of two fixed codes. The detail may name a transaction, so stderr
// gets a fixed line without it. The returned view points to a string literal and stays valid.
std::string_view report_export_failure(std::string_view error_text) {
  // The code may stand anywhere in the text. Any error without it, such as the message of
  // check_cell_length, is answered as EXPORT_FAILED.
  if (error_text.find("EXPORT_LIMIT_EXCEEDED") != std::string_view::npos) {
    std::fputs("Tovren: export refused: EXPORT_LIMIT_EXCEEDED\n", stderr);
    return "EXPORT_LIMIT_EXCEEDED";
  }
  std::fputs("Tovren: export failed while writing the workbook.\n", stderr);
  return "EXPORT_FAILED";
}

}  // namespace tovren::xlsx_export
