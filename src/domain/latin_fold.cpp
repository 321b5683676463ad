// Parsing and lookup of the Latin case-folding projection. Invariant of the
// parsed form: sources strictly ascending, so lookup is a binary search.
#include "domain/latin_fold.h"

#include <algorithm>
#include <optional>

#include "domain/hex6.h"
#include "domain/invariant.h"
#include "domain/table_lines.h"
#include "domain/unicode_tables_data.h"
#include "domain/utf8.h"

namespace tovren::domain {
namespace {

// Six hex digits can spell values up to FFFFFF, so both the upper limit and the surrogate range
// need checking.
bool is_scalar_value(char32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

}  // namespace

std::string to_string(const LatinFoldTableError& error) {
  const auto with_line = [&](std::string_view name) {
    return std::string(name) + "(" + std::to_string(error.line) + ")";
  };
  switch (error.kind) {
    // Has no line number, because the encoding is checked over the whole text before any line is
    // read.
    case LatinFoldTableError::Kind::InvalidUtf8: return "InvalidUtf8";
    case LatinFoldTableError::Kind::InvalidLine: return with_line("InvalidLine");
    case LatinFoldTableError::Kind::InvalidHex: return with_line("InvalidHex");
    case LatinFoldTableError::Kind::InvalidScalarValue: return with_line("InvalidScalarValue");
    case LatinFoldTableError::Kind::UnsortedOrDuplicate: return with_line("UnsortedOrDuplicate");
  }
  return "InvalidUtf8";
}

// Stops at the first error and returns no partial table. A line such as "000041;000061" maps
// U+0041 to U+0061.
std::expected<std::vector<LatinFoldPair>, LatinFoldTableError> parse_latin_fold_table(
    std::string_view text) {
  using Kind = LatinFoldTableError::Kind;
  if (!is_valid_utf8(text)) return std::unexpected(LatinFoldTableError{Kind::InvalidUtf8, 0});
  std::vector<LatinFoldPair> pairs;
  TableLines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    const std::size_t line_number = lines.line_number();
    if (line.empty() || line.front() == '#') continue;

    // Six digits, a semicolon and six digits make 13 characters. The size test comes first so that
    // line[6] exists.
    if (line.size() != 13 || line[6] != ';')
      return std::unexpected(LatinFoldTableError{Kind::InvalidLine, line_number});
    const auto source = parse_hex6(line.substr(0, 6));
    const auto target = parse_hex6(line.substr(7, 6));
    if (!source || !target)
      return std::unexpected(LatinFoldTableError{Kind::InvalidHex, line_number});
    if (!is_scalar_value(*source) || !is_scalar_value(*target))
      return std::unexpected(LatinFoldTableError{Kind::InvalidScalarValue, line_number});
    // Equal sources are refused too, so each code point has at most one target and the binary
    // search in fold_latin stays valid.
    if (!pairs.empty() && *source <= pairs.back().source)
      return std::unexpected(LatinFoldTableError{Kind::UnsortedOrDuplicate, line_number});
    pairs.push_back({*source, *target});
  }
  return pairs;
}

// Parsed once, on first use; initialisation of a function-local static is thread-safe. The table
// lives until the program ends, so the returned span stays valid. A parse failure aborts the
// process.
std::span<const LatinFoldPair> load_latin_fold_table() {
  static const std::vector<LatinFoldPair> table = [] {
    auto parsed = parse_latin_fold_table(latin_fold_table_text());
    if (!parsed) {
      invariant_failure("V1 Latin fold table must parse successfully: " +
                        to_string(parsed.error()));
    }
    return std::move(*parsed);
  }();
  return table;
}

char32_t fold_latin(std::span<const LatinFoldPair> table, char32_t cp) {
  // Finds the first source not below cp, which may belong to a larger code point, hence the
  // equality test. The table must be sorted by source. The target is not folded again.
  const auto it = std::ranges::lower_bound(table, cp, {}, &LatinFoldPair::source);
  return it != table.end() && it->source == cp ? it->target : cp;
}

char32_t fold_latin(char32_t cp) { return fold_latin(load_latin_fold_table(), cp); }

}  // namespace tovren::domain
