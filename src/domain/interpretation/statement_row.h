// One worksheet row as a row sink receives it: the 37 cell texts of columns
// A to AK (the empty text for an empty or missing cell), the row number, and
// the row's flags. The reader owns how it fills one; everything downstream
// reads only these fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tovren::domain::interpretation {

inline constexpr std::size_t kStatementColumnCount = 37;

// Zero-based column indexes of the columns the interpretation names.
namespace column {
inline constexpr std::size_t A = 0, B = 1, C = 2, D = 3, E = 4, F = 5, G = 6, H = 7, I = 8, J = 9,
                             K = 10, L = 11, M = 12, N = 13, O = 14, P = 15, Q = 16, R = 17, S = 18,
                             T = 19, U = 20, V = 21, W = 22, X = 23, Y = 24, Z = 25, AA = 26, AB = 27,
                             AC = 28, AD = 29, AE = 30, AF = 31, AG = 32, AH = 33, AI = 34, AJ = 35,
                             AK = 36;
}

struct StatementRow {
  std::array<std::string, kStatementColumnCount> cells;
  std::uint32_t row_number = 0;
  // False for a row number the worksheet skips between two existing rows
  // (handed over with all cells empty).
  bool present = true;
  bool hidden = false;
  // The column number of the first non-empty cell to the right of AK.
  std::optional<std::uint32_t> out_of_range_column;
};

// No out-of-range content and all 37 cells of length 0.
bool is_empty_row(const StatementRow& row);

}  // namespace tovren::domain::interpretation
