// Parsing of A1 cell references: the relative form of worksheet cells and
// merge ranges ("B7"), and the absolute form of the export's autofilter range
// ("$B$7"). Pure; a refusal is none and the caller chooses its reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "parser/common/cell_ref.h"

namespace tovren::xlsx {

inline constexpr std::uint32_t kMaxColumn = 16'384;   // XFD
inline constexpr std::uint32_t kMaxRow = 1'048'576;

// One to three capital letters (the column, A = 1, at most XFD), then one or
// more decimal digits and nothing else (the row, leading zeros allowed, 1 to
// 1,048,576).
std::optional<CellRef> parse_cell_ref(std::string_view text);

struct AbsoluteCellRef {
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  friend bool operator==(const AbsoluteCellRef&, const AbsoluteCellRef&) = default;
};

// "$", one to three capital letters, "$", one to seven digits; the same
// ranges as parse_cell_ref.
std::optional<AbsoluteCellRef> parse_absolute_cell_ref(std::string_view text);

}  // namespace tovren::xlsx
