// The embedded general-category projection of Unicode 16.0.0: which code
// points are control (Cc), format (Cf), letters (L: Lu, Ll, Lt, Lm, Lo) or
// decimal digits (Nd). The embedded table is parsed once per process, on the
// first lookup from any thread; afterwards it is read-only and shared without
// locks. Lookups allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovren::domain {

enum class UnicodeClass : std::uint8_t { Cc = 0, Cf = 1, L = 2, Nd = 3 };

struct UnicodeCategoryEntry {
  std::uint32_t start = 0;  // inclusive
  std::uint32_t end = 0;    // inclusive
  UnicodeClass cls = UnicodeClass::Cc;
  bool operator==(const UnicodeCategoryEntry&) const = default;
};

struct UnicodeTableError {
  enum class Kind : std::uint8_t { InvalidUtf8, InvalidLine, InvalidHex, UnknownCategory };
  Kind kind = Kind::InvalidUtf8;
  std::size_t line = 0;  // 1-based; 0 for InvalidUtf8
  bool operator==(const UnicodeTableError&) const = default;
};

// "InvalidUtf8", "InvalidLine(3)", "InvalidHex(12)", "UnknownCategory(7)".
std::string to_string(const UnicodeTableError& error);

// Parses a table text in the embedded form (comment lines start with "#";
// data lines "start..end;class", surrounding white space ignored; LF or
// CR LF line endings). The entries come back sorted by start, equal starts
// in table order.
std::expected<std::vector<UnicodeCategoryEntry>, UnicodeTableError> parse_unicode_category_table(
    std::string_view text);

// The parsed embedded table. Stops the process if the embedded text does not
// parse (it always does).
std::span<const UnicodeCategoryEntry> load_unicode_category_table();

// The class of a code point in the given parsed table, or none.
std::optional<UnicodeClass> class_of(std::span<const UnicodeCategoryEntry> table, char32_t cp);

// The class of a code point in the embedded table, or none.
std::optional<UnicodeClass> class_of(char32_t cp);

}  // namespace tovren::domain
