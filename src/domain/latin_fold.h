// The embedded Latin simple case-folding projection of Unicode 16.0.0: every
// Latin-script code point with a simple (C or S) case folding, mapped to its
// folded form. Folding is one code point to one code point, so folding a text
// never changes its length in code points. The embedded table is parsed once
// per process on first use (thread-safe); afterwards it is read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovren::domain {

struct LatinFoldPair {
  char32_t source = 0;
  char32_t target = 0;
  bool operator==(const LatinFoldPair&) const = default;
};

struct LatinFoldTableError {
  enum class Kind : std::uint8_t {
    InvalidUtf8,
    InvalidLine,
    InvalidHex,
    InvalidScalarValue,
    UnsortedOrDuplicate,
  };
  Kind kind = Kind::InvalidUtf8;
  std::size_t line = 0;  // 1-based; 0 for InvalidUtf8
  bool operator==(const LatinFoldTableError&) const = default;
};

// "InvalidUtf8", "InvalidLine(9)", ...
std::string to_string(const LatinFoldTableError& error);

// Parses a table text in the embedded form: comment lines start with "#";
// data lines are exactly "SSSSSS;TTTTTT" in upper-case hexadecimal, sources
// strictly ascending; LF or CR LF line endings; no trimming.
std::expected<std::vector<LatinFoldPair>, LatinFoldTableError> parse_latin_fold_table(
    std::string_view text);

// The parsed embedded table; stops the process if it does not parse.
std::span<const LatinFoldPair> load_latin_fold_table();

// The folded form of a code point under the given table: its target when it
// is a source there, otherwise the code point itself.
char32_t fold_latin(std::span<const LatinFoldPair> table, char32_t cp);

// The same over the embedded table.
char32_t fold_latin(char32_t cp);

}  // namespace tovren::domain
