// The sample statement workbook: 300 rows of one merchant account in the
// layout the statement reader accepts (a title in A1, the 37 Arabic column
// titles in row 2, one record per row as text cells), written with the
// export's XLSX writer. Most rows are customers paying the merchant ("Pay to
// merchant", credit) with a balance chain that runs through the file; every
// 25th row moves the takings to the bank ("Administration", debit). Three
// kinds of warning are planted for the review to show and the user to
// acknowledge: an amount of zero, a balance that does not reconcile, and a
// sender number without its international prefix (ambiguous).
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "domain/interpretation/statement_row.h"
#include "infrastructure/xlsx_export/xlsx_writer/xlsx_workbook.h"
#include "parser/xlsx/statement_titles.h"
#include "platform/file_system.h"
#include "platform/random.h"
#include "samples.h"

namespace tovren::inspect::samples {
namespace {

namespace col = domain::interpretation::column;
namespace fs = std::filesystem;
using xlsx_export::CellFormat;
using xlsx_export::FormatId;
using xlsx_export::XlsxWorkbook;
using xlsx_export::XlsxWorksheet;

inline constexpr std::uint32_t kRows = 300;
inline constexpr std::uint32_t kAdministrationEvery = 25;
// Planted rows are counted from 0 like the loop's i, so 40 lands on row 43 as a spreadsheet
// numbers it. None of them may leave 24 when divided by 25, because an administration row ignores
// them.
inline constexpr std::uint32_t kZeroAmountRow = 40;
inline constexpr std::uint32_t kUnreconciledRow = 120;
inline constexpr std::uint32_t kAmbiguousRows[] = {150, 230};
inline constexpr std::uint32_t kAmbiguousCustomer = 40;
inline constexpr std::int64_t kOpeningBalance = 150000;  // minor units

inline constexpr std::string_view kMerchantName = "متجر العينة";
inline constexpr std::string_view kPointOfSale = "متجر العينة - الفرع الرئيسي";
inline constexpr std::string_view kDevice = "جهاز نقطة البيع 1";
inline constexpr std::string_view kMerchantKind = "تاجر";
inline constexpr std::string_view kCredit = "دائن";
inline constexpr std::string_view kDebit = "مدين";

// A fixed linear congruential sequence: the same file on every run.
class Sequence {
 public:
  // Each call moves the state on, so adding, dropping or reordering a call changes the values
  // drawn after it and with them the file's bytes.
  std::uint32_t next(std::uint32_t bound) {
    // Unsigned arithmetic wraps modulo 2^64, which is well defined. The low bits of such a
    // sequence repeat after short periods, so the result comes from the top 31 bits. bound must
    // not be 0.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>((state_ >> 33) % bound);
  }

 private:
  std::uint64_t state_ = 20240301;
};

std::string decimal(std::int64_t n) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  return ec == std::errc{} ? std::string(buffer, end) : std::string();
}

std::string two_digits(unsigned n) {
  std::string text = decimal(n);
  return n < 10 ? "0" + text : text;
}

// Minor units as the statement writes money: "1234.50".
std::string money(std::int64_t minor) {
  // Expects minor to be zero or more: a negative remainder would become a huge number in the
  // unsigned cast. 5 gives "0.05" and 123450 gives "1234.50".
  return decimal(minor / 100) + "." + two_digits(static_cast<unsigned>(minor % 100));
}

// "DD/MM/YYYY HH:MM" of a local minute.
std::string statement_time(std::chrono::sys_time<std::chrono::minutes> at) {
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{at - day};
  return two_digits(static_cast<unsigned>(date.day())) + "/" + two_digits(static_cast<unsigned>(date.month())) + "/" +
         decimal(static_cast<int>(date.year())) + " " + two_digits(static_cast<unsigned>(clock.hours().count())) + ":" +
         two_digits(static_cast<unsigned>(clock.minutes().count()));
}

using Cells = std::array<std::string, domain::interpretation::kStatementColumnCount>;

// The columns every record of the merchant fills the same way.
void merchant_columns(Cells& c) {
  c[col::D] = kMerchantAccount;
  c[col::G] = "ILS";
  c[col::Z] = kMerchantAccount;
  c[col::AA] = kPointOfSale;
  c[col::AB] = kMerchantKind;
  c[col::AG] = kDevice;
}

struct Writer {
  XlsxWorksheet& sheet;
  FormatId text;
  FormatId header;

  xlsx_export::WriteStatus row(std::uint32_t r, const Cells& cells, FormatId format) {
    for (std::uint32_t c = 0; c < cells.size(); ++c) {
      // An empty string means that no cell is written at all; the first refused write ends the
      // row.
      if (cells[c].empty()) continue;
      if (auto written = sheet.write_string(r, c, cells[c], format); !written) return written;
    }
    return {};
  }
};

std::expected<void, std::string> write_rows(Writer& out) {
  Sequence random;
  Cells title{};
  title[col::A] = std::string("كشف حساب المحفظة ") + kMerchantAccount;
  if (auto r = out.row(0, title, out.header); !r) return std::unexpected(r.error().message);
  Cells header{};
  for (std::size_t c = 0; c < header.size(); ++c) header[c] = xlsx::kStatementTitles[c];
  if (auto r = out.row(1, header, out.header); !r) return std::unexpected(r.error().message);

  using namespace std::chrono;
  sys_time<minutes> at = sys_days{year{2024} / March / 1} + hours{8};
  std::int64_t balance = kOpeningBalance;
  for (std::uint32_t i = 0; i < kRows; ++i) {
    at += minutes{40 + random.next(110)};
    // Open from 08:00 to 21:00.
    const auto day = floor<days>(at);
    // Before this test the time is still on the same day: the latest case, 20:59 plus 149 minutes,
    // is 23:28. A time of 21:00 or later moves to the next day between 08:00 and 08:29, so the
    // rows keep rising in time.
    if (at - day >= hours{21}) at = day + days{1} + hours{8} + minutes{random.next(30)};

    Cells c{};
    merchant_columns(c);
    c[col::A] = decimal(9000000000001LL + i);
    c[col::B] = statement_time(at);
    std::int64_t amount = 0;
    std::int64_t after = 0;
    if (i % kAdministrationEvery == kAdministrationEvery - 1) {
      // The takings to the bank: whole hundreds, half the balance.
      amount = balance / 2 / 10000 * 10000;
      // The integer division drops what is below 100.00: a balance of 1234550 halves to 617275 and
      // gives an amount of 610000, leaving 624550. At most half goes out, so the balance cannot
      // turn negative.
      after = balance - amount;
      c[col::C] = "Administration";
      c[col::O] = kMerchantAccount;
      c[col::P] = kMerchantAccount;
      c[col::Q] = "تحويل إلى حساب بنكي";
      c[col::R] = "حساب التسوية";
      c[col::T] = kMerchantAccount;
      c[col::U] = kMerchantName;
      c[col::W] = "000000001";
      c[col::X] = kMerchantName;
      c[col::Y] = "بنك المثال";
      c[col::AH] = kDebit;
    } else {
      std::uint32_t customer = random.next(kCustomers);
      // A draw of the shared customer is moved to the one before, and the shared customer is put
      // in only where i leaves 5 after division by 37. That makes eight rows, 5, 42, 79 and so on
      // to 264, whatever the draws.
      if (customer == kSharedCustomer) customer = kSharedCustomer - 1;
      if (i % 37 == 5) customer = kSharedCustomer;
      std::string sender = customer_number(customer);
      for (const std::uint32_t ambiguous : kAmbiguousRows) {
        // Swaps the leading 0 for 972 without a plus sign: customer 40 turns from 0100000141 into
        // 972100000141. The ordinary customer is still drawn above, so these rows do not shift the
        // sequence.
        if (i == ambiguous) sender = "972" + customer_number(kAmbiguousCustomer).substr(1);
      }
      // Takes 10 to 789 steps of 50 minor units, thus 5.00 to 394.50. The zero row makes no draw
      // here, so moving it shifts the sequence for later rows.
      amount = i == kZeroAmountRow ? 0 : static_cast<std::int64_t>(10 + random.next(780)) * 50;
      after = balance + amount;
      // Only this row fails to add up: the lowered figure is carried on as the next row's opening
      // balance, so the chain reconciles again from i = 121.
      if (i == kUnreconciledRow) after -= 500;
      c[col::C] = "Pay to merchant";
      c[col::O] = sender;
      c[col::P] = sender;
      c[col::Q] = kMerchantAccount;
      c[col::R] = kMerchantName;
      c[col::AH] = kCredit;
    }
    c[col::E] = money(amount);
    c[col::F] = money(amount);
    c[col::H] = money(balance);
    c[col::I] = money(after);
    balance = after;
    // Sheet rows count from 0, with the title in 0 and the column titles in 1, so records start at
    // 2.
    if (auto r = out.row(i + 2, c, out.text); !r) return std::unexpected(r.error().message);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> write_book(const fs::path& folder) {
  XlsxWorkbook book(xlsx_export::WorkbookOptions{folder, {}});
  CellFormat text_format;
  text_format.reading_order = xlsx_export::ReadingOrder::RightToLeft;
  CellFormat header_format = text_format;
  header_format.bold = true;
  auto text = book.add_format(text_format);
  auto header = book.add_format(header_format);
  if (!text || !header) return std::unexpected("the sample statement's formats were refused");
  auto sheet = book.add_worksheet("كشف الحساب");
  if (!sheet) return std::unexpected(sheet.error().message);
  (*sheet)->set_right_to_left();
  if (auto r = (*sheet)->freeze_panes(2, 0); !r) return std::unexpected(r.error().message);
  for (std::uint32_t c = 0; c < domain::interpretation::kStatementColumnCount; ++c) {
    if (auto r = (*sheet)->set_column_width(c, 18); !r) return std::unexpected(r.error().message);
  }
  Writer out{**sheet, *text, *header};
  if (auto r = write_rows(out); !r) return std::unexpected(r.error());

  platform::FileSystem& files = platform::real_file_system();
  const fs::path path = folder / kStatementFileName;
  auto file = files.create_new_file(path);
  if (!file) return std::unexpected("cannot create " + path.string());
  if (auto saved = book.save(**file); !saved) return std::unexpected(saved.error().message);
  if (!(*file)->close()) return std::unexpected("cannot close " + path.string());
  auto bytes = files.read_file(path, 64U << 20);
  if (!bytes) return std::unexpected("cannot read back " + path.string());
  // The explicit move hands the vector over; returning *bytes alone would copy it.
  return std::move(*bytes);
}

}  // namespace

// Gives ten digits while k is at most 898; the last sample customer, k = 47, is 0100000148. The
// contact file cuts this string at fixed positions, so its length matters.
std::string customer_number(std::uint32_t k) { return "0100000" + decimal(101 + k); }

std::expected<std::vector<std::uint8_t>, std::string> statement_workbook(const fs::path& scratch_parent) {
  auto salt = platform::random_bytes<8>();
  if (!salt) return std::unexpected(std::string("no random bytes for the scratch folder"));
  std::string name = "tovren-samples-";
  for (const std::uint8_t b : *salt) name += decimal(b);
  const fs::path folder = scratch_parent / name;
  platform::FileSystem& files = platform::real_file_system();
  if (!files.create_directory(folder)) return std::unexpected("cannot create " + folder.string());
  // The result is held until the folder has been dealt with, so cleanup follows a failure as well
  // as a success, and a failed cleanup does not change the answer.
  auto bytes = write_book(folder);
  (void)files.remove_tree(folder);
  return bytes;
}

}  // namespace tovren::inspect::samples
