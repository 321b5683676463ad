// A1 reference parsing (see cell_ref_parse.h).
#include "parser/xlsx/cell_ref_parse.h"

namespace tovren::xlsx {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1..3 capital letters at `pos`; none when absent or above XFD.
std::optional<std::uint32_t> read_column(std::string_view text, std::size_t& pos) {
  std::uint32_t column = 0;
  std::size_t letters = 0;
  while (pos < text.size() && is_upper(text[pos])) {
    if (++letters > 3) return std::nullopt;
    column = column * 26 + static_cast<std::uint32_t>(text[pos] - 'A' + 1);
    ++pos;
  }
  if (letters == 0 || column > kMaxColumn) return std::nullopt;
  return column;
}

// Reads the digits from `pos` to the end; none when there are none, another
// character follows, there are more than `max_digits`, or the value is out of
// the row range.
std::optional<std::uint32_t> read_row(std::string_view text, std::size_t pos, std::size_t max_digits) {
  if (pos >= text.size() || text.size() - pos > max_digits) return std::nullopt;
  std::uint64_t row = 0;
  for (; pos < text.size(); ++pos) {
    if (!is_digit(text[pos])) return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(text[pos] - '0');
    if (row > kMaxRow) {
      // Leading zeros cannot raise the value, so once above the range it stays above.
      return std::nullopt;
    }
  }
  if (row == 0) return std::nullopt;
  return static_cast<std::uint32_t>(row);
}

}  // namespace

std::optional<CellRef> parse_cell_ref(std::string_view text) {
  std::size_t pos = 0;
  auto column = read_column(text, pos);
  if (!column) return std::nullopt;
  auto row = read_row(text, pos, text.size());
  if (!row) return std::nullopt;
  return CellRef{*row, *column};
}

std::optional<AbsoluteCellRef> parse_absolute_cell_ref(std::string_view text) {
  if (text.empty() || text[0] != '$') return std::nullopt;
  std::size_t pos = 1;
  auto column = read_column(text, pos);
  if (!column || pos >= text.size() || text[pos] != '$') return std::nullopt;
  auto row = read_row(text, pos + 1, 7);
  if (!row) return std::nullopt;
  return AbsoluteCellRef{*column, *row};
}

}  // namespace tovren::xlsx
