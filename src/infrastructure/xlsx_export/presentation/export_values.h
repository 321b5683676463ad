// The value rules of an export: how the text values of an export row become
// spreadsheet cell values, and the measuring and hashing rules that the
// workbook writer and the export verifier share, so that both sides derive
// the same numbers, widths and digests. Every conversion is exact or
// refuses with a fixed text beginning "EXPORT_FAILED: "; nothing is rounded
// or shifted. Pure functions: no database, no file, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/sha256.h"

namespace tovren::xlsx_export {

// A signed count of agorot (hundredths of a shekel).
__extension__ typedef __int128 ExportMinorUnits;

// The refusal texts.
inline constexpr std::string_view kInvalidAmount = "EXPORT_FAILED: invalid amount";
inline constexpr std::string_view kAmountBeyondExactRange = "EXPORT_FAILED: amount exceeds exact export range";
inline constexpr std::string_view kAmountBeyondCentPrecision = "EXPORT_FAILED: amount exceeds Excel cent precision";
inline constexpr std::string_view kAmountLosesCentPrecision = "EXPORT_FAILED: amount loses Excel cent precision";
inline constexpr std::string_view kInvalidDateTime = "EXPORT_FAILED: invalid export date-time";
inline constexpr std::string_view kDateTimeOutsideRange = "EXPORT_FAILED: date-time outside Excel range";

template <typename T>
using ValueResult = std::expected<T, std::string_view>;

// The largest magnitude a cell number holds to the cent: 9,999,999,999,999.99.
inline constexpr std::int64_t kMaxCellMinorUnits = 999'999'999'999'999;

// An amount text in major units: an optional "-", one or more ASCII digits,
// ".", exactly two ASCII digits ("007.10" is 710). "-0.00" is 0.
ValueResult<ExportMinorUnits> parse_export_amount(std::string_view text);

// The cell number of an amount: refused beyond kMaxCellMinorUnits, and when
// the double does not print back with two decimals to the canonical text.
ValueResult<double> amount_cell_number(ExportMinorUnits minor);

// The canonical text: "-" only for a negative value, the integer part
// without leading zeros, ".", two digits ("0.00", "-0.05"). Any value.
std::string format_minor_units(ExportMinorUnits minor);

// The serial date-time (1900 date system, 1900-02-29 counted) of a
// workspace minute "YYYY-MM-DD hh:mm": 2026-10-08 09:30 is
// 46303.395833333336. The range is 1899-12-31 00:00 to 9999-12-31 23:59.
ValueResult<double> local_minute_serial(std::string_view text);

// What the phone column shows: the normalized key the current phone rules
// derive from the source text (the key the workspace matched the row by,
// also when the statement writes it with dashes), else the text unchanged.
std::string phone_cell_text(std::string_view phone);

// The longest line of `text` in Unicode scalar values (line feeds cut
// lines; a carriage return before a line feed is not counted).
std::size_t line_width_count(std::string_view text);

// Column widths in character units, 8 to 60: the longest line (line feeds
// cut lines; a carriage return before a line feed is not counted) in
// Unicode scalar values, times 1.15, plus 3.
double text_column_width(std::string_view text);
// The width of an amount text as it shows with digit grouping
// ("-1234567.89" measures "-1,234,567.89"); a text that is not of that
// shape is measured as it is.
double amount_column_width(std::string_view text);

// Whether a spreadsheet could take the text for a formula: it starts with
// a tab, line feed, carriage return, "+", "-", "=", "@" or their full-width
// forms U+FF0B, U+FF0D, U+FF1D, U+FF20.
bool starts_with_formula_trigger(std::string_view text);

// Feeds the text's byte length (unsigned 64-bit, little-endian) and then
// its bytes into the state.
void hash_framed_text(Sha256& state, std::string_view text);

}  // namespace tovren::xlsx_export
