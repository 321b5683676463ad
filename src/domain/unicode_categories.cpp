// Parsing and lookup of the general-category projection. Invariant of the
// parsed form: entries sorted by start (stable), so a binary search for the
// last start not above a code point finds the only entry that can hold it.
#include "domain/unicode_categories.h"

#include <algorithm>
#include <charconv>

#include "domain/invariant.h"
#include "domain/table_lines.h"
#include "domain/unicode_tables_data.h"
#include "domain/utf8.h"

namespace tovren::domain {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Only narrows the view: the result points into the caller's text, and a text of nothing but white
// space comes back empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A hexadecimal number (either case) of at most 32 bits.
std::optional<std::uint32_t> parse_hex32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
  // The pointer check makes the number cover the whole text: "41G" parses as 0x41 without an error
  // code and is refused only because parsing stopped at G. "100000000" needs 33 bits and is
  // refused through the error code.
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// Takes the projected names only, in exact case: "Lu" is unknown here because the table must
// already have folded it into "L".
std::optional<UnicodeClass> parse_class(std::string_view s) {
  if (s == "Cc") return UnicodeClass::Cc;
  if (s == "Cf") return UnicodeClass::Cf;
  if (s == "L") return UnicodeClass::L;
  if (s == "Nd") return UnicodeClass::Nd;
  return std::nullopt;
}

}  // namespace

std::string to_string(const UnicodeTableError& error) {
  const auto with_line = [&](std::string_view name) {
    return std::string(name) + "(" + std::to_string(error.line) + ")";
  };
  switch (error.kind) {
    case UnicodeTableError::Kind::InvalidUtf8: return "InvalidUtf8";
    case UnicodeTableError::Kind::InvalidLine: return with_line("InvalidLine");
    case UnicodeTableError::Kind::InvalidHex: return with_line("InvalidHex");
    case UnicodeTableError::Kind::UnknownCategory: return with_line("UnknownCategory");
  }
  return "InvalidUtf8";
}

std::expected<std::vector<UnicodeCategoryEntry>, UnicodeTableError> parse_unicode_category_table(
    std::string_view text) {
  using Kind = UnicodeTableError::Kind;
  // Checked over the whole text first, so a bad byte even in a comment line wins over any line's
  // error.
  if (!is_valid_utf8(text)) return std::unexpected(UnicodeTableError{Kind::InvalidUtf8, 0});
  std::vector<UnicodeCategoryEntry> entries;
  TableLines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    // TableLines also counts the blank and comment lines skipped below, so the number is the
    // line's place in the text.
    const std::size_t line_number = lines.line_number();
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;

    // In "0041..005A;L" the semicolon is at 10 and the dots at 4, which gives start 0x41, end 0x5A
    // and class L.
    const std::size_t semicolon = line.find(';');
    if (semicolon == std::string_view::npos)
      return std::unexpected(UnicodeTableError{Kind::InvalidLine, line_number});
    const std::string_view range = line.substr(0, semicolon);
    // A single code point still has to be written as a range, such as "00AD..00AD"; without the
    // dots the line is invalid.
    const std::size_t dots = range.find("..");
    if (dots == std::string_view::npos)
      return std::unexpected(UnicodeTableError{Kind::InvalidLine, line_number});
    const auto start = parse_hex32(trim(range.substr(0, dots)));
    const auto end = parse_hex32(trim(range.substr(dots + 2)));
    if (!start || !end) return std::unexpected(UnicodeTableError{Kind::InvalidHex, line_number});
    const auto cls = parse_class(trim(line.substr(semicolon + 1)));
    if (!cls) return std::unexpected(UnicodeTableError{Kind::UnknownCategory, line_number});
    entries.push_back({*start, *end, *cls});
  }
  // Lookup tests a single entry, the last one whose start is not above the code point, so ranges
  // must not overlap; of equal starts it sees the one latest in the table.
  std::ranges::stable_sort(entries, {}, &UnicodeCategoryEntry::start);
  return entries;
}

std::span<const UnicodeCategoryEntry> load_unicode_category_table() {
  // A function-local static is initialised once even when threads race here, and the returned span
  // points into it.
  static const std::vector<UnicodeCategoryEntry> table = [] {
    auto parsed = parse_unicode_category_table(unicode_category_table_text());
    if (!parsed) {
      invariant_failure("V1 Unicode projection table must parse successfully: " +
                        to_string(parsed.error()));
    }
    return std::move(*parsed);
  }();
  return table;
}

std::optional<UnicodeClass> class_of(std::span<const UnicodeCategoryEntry> table, char32_t cp) {
  // With ranges 41..5A and 61..7A, code point 0x5F finds the second entry here; the one before it
  // ends at 0x5A, so the answer is none.
  const auto after = std::ranges::upper_bound(table, static_cast<std::uint32_t>(cp), {},
                                              &UnicodeCategoryEntry::start);
  // Either the table is empty or its first range starts above the code point; stepping back would
  // leave the table.
  if (after == table.begin()) return std::nullopt;
  const UnicodeCategoryEntry& entry = *(after - 1);
  if (static_cast<std::uint32_t>(cp) > entry.end) return std::nullopt;
  return entry.cls;
}

std::optional<UnicodeClass> class_of(char32_t cp) {
  return class_of(load_unicode_category_table(), cp);
}

}  // namespace tovren::domain
