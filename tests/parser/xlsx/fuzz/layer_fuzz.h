// Shared pieces of the fuzz targets over the workbook reader's layers: the
// input as an in-memory part source, the checks every layer's result must
// pass (UTF-8 texts within the value limit, the budget), and the tighter
// limits a second read runs under, chosen from the input so that the search
// reaches the refusal paths. A failed check aborts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/utf8.h"
#include "parser/common/memory_budget.h"
#include "parser/common/reader_limits.h"
#include "parser/common/xlsx_error.h"

namespace tovren::xlsx::fuzzing {

using Input = std::span<const std::uint8_t>;

inline void require(bool holds) {
  if (!holds) std::abort();
}

// The UTF-16 length of a UTF-8 text, or none when it is not UTF-8 (overlong
// forms, surrogates and code points over U+10FFFF included): one unit per
// code point, two for those a four-byte sequence writes.
inline std::optional<std::uint64_t> utf16_units(std::string_view text) {
  if (!domain::is_valid_utf8(text)) return std::nullopt;
  std::uint64_t units = 0;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) ++units;
    if (b >= 0xF0) ++units;
  }
  return units;
}

// A text a reader hands out: UTF-8 of at most `limit` UTF-16 units.
inline void require_text(std::string_view text, std::uint64_t limit) {
  const auto units = utf16_units(text);
  require(units.has_value() && *units <= limit);
}

// After a read has given back everything it held.
inline void require_settled(const MemoryBudget& budget) {
  require(budget.used == 0 && !budget.poisoned && budget.peak <= budget.limit);
}

inline bool is_limit(const XlsxError& error) { return error.detail.kind == XlsxDetail::Kind::Limit; }

// Whether two row lists agree as far as both go.
template <class Row>
bool agree_on_common_rows(const std::vector<Row>& a, const std::vector<Row>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

// The limits of the second read, each picked by one of the input's last
// bytes: a byte with its top bit set tightens its limit (the budget to
// between half the first read's peak and one byte below it; rows, columns,
// cells and the value length to small numbers), any other keeps the
// default. Without any such byte there are none (a second read would only
// repeat the first).
inline std::optional<ReaderLimits> tighter_limits(Input input, std::uint64_t first_peak) {
  ReaderLimits limits = ReaderLimits::import_defaults();
  bool tightened = false;
  auto pick = [&](std::size_t from_end) -> std::optional<std::uint64_t> {
    if (input.size() <= from_end) return std::nullopt;
    const std::uint8_t b = input[input.size() - 1 - from_end];
    if ((b & 0x80) == 0) return std::nullopt;
    tightened = true;
    return b & 0x7F;
  };
  if (auto b = pick(0)) limits.memory_budget = first_peak > 1 ? first_peak - 1 - (first_peak / 2) * *b / 128 : 1;
  if (auto b = pick(1)) limits.rows = 1 + *b % 16;
  if (auto b = pick(2)) limits.columns = 1 + *b % 48;
  if (auto b = pick(3)) limits.cells = 1 + *b;
  if (auto b = pick(4)) limits.value_utf16_units = 1 + *b % 64;
  if (!tightened) return std::nullopt;
  return limits;
}

}  // namespace tovren::xlsx::fuzzing
