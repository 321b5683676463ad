/*
 * Builds export rows purely from a row number, so the same number gives the same row on every run
 * and tests can predict each value. A shared helper fills the fields common to both kinds of row;
 * the results builder then adds review data, and the import builder adds an occurrence instead.
 * Remainders of the number drive direction, match status and class, so neighbouring rows cover
 * different cases.
 */
#include "synthetic_rows.h"

#include <charconv>

namespace tovren::xlsx_export::testing {
namespace {

// Pads with zeros on the left but never cuts: 7 at width 2 gives 07, 123 stays 123. The buffer
// holds the 20 digits of the largest 64-bit value.
std::string digits(std::uint64_t n, std::size_t width) {
  char buffer[24];
  std::string s(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

void fill_common(ExportRow& row, std::uint64_t n) {
  // Odd rows are outgoing; even rows leave the receiver columns Q, X and AE empty.
  const bool outgoing = n % 2 == 1;
  row.transaction_reference = "TX" + digits(n + 1, 8);
  row.account_key = "972599000111";
  row.account_id = 7;
  row.transaction_id = static_cast<std::int64_t>(n) + 1;
  row.first_import_id = 5;
  row.raw[0] = row.transaction_reference;                        // A
  row.raw[2] = n % 3 == 0 ? "Pay to merchant" : "Transfer";      // C
  row.raw[3] = "REF-" + digits(n, 6);                            // D
  row.raw[14] = "0599" + digits(n % 1'000'000, 6);               // O
  row.raw[16] = outgoing ? "0598" + digits(n % 1'000'000, 6) : "";  // Q
  row.raw[20] = "مرسل " + digits(n % 97, 2);                      // U
  row.raw[23] = outgoing ? "مستقبل " + digits(n % 89, 2) : "";    // X
  row.raw[30] = outgoing ? "0598" + digits(n % 1'000'000, 6) : "";  // AE
  row.raw[33] = outgoing ? "مدين" : "دائن";                        // AH
  // Day and minute wrap separately, so times stay valid but do not rise with n: row 1439 gives
  // 2026-10-12 23:59, row 28 gives 2026-10-01 00:28.
  const std::uint64_t minute = n % 1440;
  row.interpreted[0] = "2026-10-" + digits(1 + n % 28, 2) + " " + digits(minute / 60, 2) + ":" + digits(minute % 60, 2);
  row.interpreted[1] = digits(n % 100'000, 1) + "." + digits(n % 100, 2);  // amount_exact
  row.interpreted[5] = "0.50";                                               // fee_exact
  for (std::size_t k = 6; k <= 9; ++k) row.interpreted[k] = "0.00";
  row.interpreted[10] = "0599" + digits(n % 1'000'000, 6);  // matching_phone_raw
  // Every fifth row, starting at 0, is unmatched, and its contact name below is empty to agree.
  row.interpreted[14] = n % 5 == 0 ? "Unmatched" : "Matched";
  row.interpreted[18] = n % 5 == 0 ? "" : "جهة " + digits(n % 61, 2);
}

}  // namespace

ExportRow synthetic_results_row(std::uint64_t n) {
  ExportRow row;
  fill_common(row, n);
  row.review_status_code = static_cast<std::uint8_t>(n % 5 == 0 ? 5 : 0);
  row.review[0] = "NoReview";
  row.review[1] = "Matching";
  return row;
}

ExportRow synthetic_import_row(std::uint64_t n) {
  ExportRow row;
  fill_common(row, n);
  static constexpr const char* kClasses[] = {"New", "Duplicate", "InFileDuplicate"};
  // Source rows start at 3 and rise with n, so feeding rows in ascending order satisfies the order
  // check. The class repeats every three rows.
  row.occurrence = ExportOccurrence{5, "statement.xlsx", static_cast<std::int64_t>(n) + 3, kClasses[n % 3]};
  return row;
}

}  // namespace tovren::xlsx_export::testing
