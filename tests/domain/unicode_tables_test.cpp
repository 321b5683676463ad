// The embedded Unicode tables: their exact sizes and line counts, lookups at
// range edges, and the parsers' refusals with line numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/hex6.h"
#include "domain/latin_fold.h"
#include "domain/unicode_categories.h"
#include "domain/unicode_tables_data.h"

namespace tovren::domain {
namespace {

using C = UnicodeClass;

// Every line of the text, the last one included, must end in a line feed, because the position
// moves on from the one found. A line counts as a comment only if "#" is its very first character.
std::string strip_comments(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t eol = text.find('\n', pos);
    // The piece keeps its line feed, so line[0] exists even for an empty line.
    const std::string_view line = text.substr(pos, eol + 1 - pos);
    pos = eol + 1;
    if (line[0] != '#') out.append(line);
  }
  return out;
}

// Turns CRLF line ends into bare line feeds by dropping each carriage return.
std::string bare_line_feeds(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != '\r') out.push_back(c);
  return out;
}

TEST(UnicodeTables, EmbeddedSizesAndCounts) {
  const std::string_view category = unicode_category_table_text();
  EXPECT_EQ(category.size(), 14336u);
  EXPECT_TRUE(category.starts_with("# Tovren Matching V1 Unicode general-category projection\r\n"));
  EXPECT_TRUE(category.ends_with("\r\n"));
  // Six lines that hold no entry and 771 that do. The equal count of carriage returns below goes
  // with CRLF line ends throughout.
  EXPECT_EQ(std::ranges::count(category, '\n'), 6 + 771);
  EXPECT_EQ(std::ranges::count(category, '\r'), 6 + 771);

  const auto entries = load_unicode_category_table();
  ASSERT_EQ(entries.size(), 771u);
  // Indexed by the numeric value of the class. The four counts add up to the 771 entries: 2 + 21 +
  // 677 + 71.
  std::array<int, 4> per_class{};
  for (const auto& entry : entries) ++per_class[static_cast<std::size_t>(entry.cls)];
  EXPECT_EQ(per_class, (std::array<int, 4>{2, 21, 677, 71}));
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_GT(entries[i].start, entries[i - 1].end);  // no overlap
    // Two touching ranges of one class would be a single run stored in two pieces, so neighbours
    // that touch must differ in class.
    if (entries[i].start == entries[i - 1].end + 1) {
      EXPECT_NE(entries[i].cls, entries[i - 1].cls) << i;  // runs are maximal
    }
  }

  const std::string_view fold = latin_fold_table_text();
  EXPECT_EQ(fold.size(), 7961u);
  EXPECT_EQ(std::ranges::count(fold, '\n'), 6 + 503);
  const auto pairs = load_latin_fold_table();
  ASSERT_EQ(pairs.size(), 503u);
  EXPECT_EQ(pairs.front(), (LatinFoldPair{0x41, 0x61}));
  EXPECT_EQ(pairs.back(), (LatinFoldPair{0xFF3A, 0xFF5A}));
}

// No value means that the code point is in none of the four classes, as for the space or a
// combining mark. Pairs such as 0x02C1 and 0x02C2 stand on either side of a range end, where an
// error of one would show. The surrogate 0xD800 is a legal argument and has no class.
TEST(UnicodeTables, ClassOf) {
  const std::pair<char32_t, std::optional<UnicodeClass>> cases[] = {
      {0x0000, C::Cc},        {0x001F, C::Cc},
      {0x007F, C::Cc},        {0x0020, std::nullopt},
      {U'0', C::Nd},          {0x0660, C::Nd},
      {U'A', C::L},           {U'z', C::L},
      {0x00AA, C::L},         {0x02B0, C::L},
      {0x4E00, C::L},         {0xA48C, C::L},
      {0xA48D, std::nullopt}, {0x00F8, C::L},
      {0x02C1, C::L},         {0x02C2, std::nullopt},
      {0x00AD, C::Cf},        {0x200F, C::Cf},
      {0x0300, std::nullopt}, {0x10FFFF, std::nullopt},
      {0x003A, std::nullopt},  // just above "0".."9", below "A"
      {0xD800, std::nullopt}, {0xE000, std::nullopt},
  };
  for (const auto& [cp, cls] : cases)
    EXPECT_EQ(class_of(cp), cls) << std::hex << static_cast<std::uint32_t>(cp);
}

TEST(UnicodeTables, FoldLatin) {
  // A character without a pair in the table comes back unchanged, whether it is already lower
  // case, a digit or from another script.
  const std::pair<char32_t, char32_t> cases[] = {{0x41, 0x61},     {0x61, 0x61},     {U'5', U'5'},
                                                 {0x0628, 0x0628}, {0xFF21, 0xFF41}, {0xC0, 0xE0},
                                                 {0x391, 0x391} /* Greek is not Latin */};
  for (const auto& [from, to] : cases) {
    // Cast to integers so that both sides are compared and printed as numbers.
    EXPECT_EQ(static_cast<std::uint32_t>(fold_latin(from)), static_cast<std::uint32_t>(to))
        << std::hex << static_cast<std::uint32_t>(from);
  }
}

TEST(UnicodeTables, CommentsAndLineEndingsDoNotChangeTheParsedForm) {
  const std::string_view category = unicode_category_table_text();
  const auto embedded = load_unicode_category_table();
  // The strings made for the list live until the loop ends, so the references stay valid.
  for (const std::string& variant : {strip_comments(category), bare_line_feeds(category)}) {
    const auto parsed = parse_unicode_category_table(variant);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(std::ranges::equal(*parsed, embedded));
  }
  const std::string_view fold = latin_fold_table_text();
  const auto pairs = load_latin_fold_table();
  for (const std::string& variant : {strip_comments(fold), bare_line_feeds(fold)}) {
    const auto parsed = parse_latin_fold_table(variant);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(std::ranges::equal(*parsed, pairs));
  }
}

TEST(UnicodeTables, CategoryParserRefusals) {
  using K = UnicodeTableError::Kind;
  const std::pair<std::string_view, UnicodeTableError> cases[] = {
      {"# c\n000000..00001F;Cc\n000030\n", {K::InvalidLine, 3}},
      {"000030..000039Nd\n", {K::InvalidLine, 1}},
      {"000030-000039;Nd\n", {K::InvalidLine, 1}},
      {"\n\n00003G..000039;Nd\n", {K::InvalidHex, 3}},
      {"000030..100000000;Nd\n", {K::InvalidHex, 1}},
      {"000030..000039;Zs\n", {K::UnknownCategory, 1}},
      {"000030..000039;nd\n", {K::UnknownCategory, 1}},
      {"000030..000039;Nd\n\xC3\x28\n", {K::InvalidUtf8, 0}},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = parse_unicode_category_table(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
  EXPECT_EQ(to_string(UnicodeTableError{K::InvalidHex, 12}), "InvalidHex(12)");

  // Surrounding white space is trimmed; entries come back sorted by start.
  const auto parsed = parse_unicode_category_table("  000041 .. 00005A ; L \r\n000030..000039;Nd");
  ASSERT_TRUE(parsed);
  // The input gives the letters first and the digits second, has blanks around both separators and
  // lacks a final line feed.
  EXPECT_EQ(*parsed, (std::vector<UnicodeCategoryEntry>{{0x30, 0x39, C::Nd}, {0x41, 0x5A, C::L}}));
}

TEST(UnicodeTables, FoldParserRefusals) {
  using K = LatinFoldTableError::Kind;
  // A line of the wrong shape is InvalidLine, while the right shape with a bad digit, lower-case
  // "a" included, is InvalidHex. 00D800 is a surrogate and 110000 lies above 10FFFF, so both are
  // good hex but no scalar values.
  const std::pair<std::string_view, LatinFoldTableError> cases[] = {
      {"# c\r\n000041;00006\r\n", {K::InvalidLine, 2}},
      {"000041:000061\n", {K::InvalidLine, 1}},
      {" 000041;000061\n", {K::InvalidLine, 1}},  // no trimming here
      {"000041;00006g\n", {K::InvalidHex, 1}},
      {"000041;00006a\n", {K::InvalidHex, 1}},
      {"00D800;000061\n", {K::InvalidScalarValue, 1}},
      {"000041;110000\n", {K::InvalidScalarValue, 1}},
      {"000042;000062\n000041;000061\n", {K::UnsortedOrDuplicate, 2}},
      {"000041;000061\n000041;000061\n", {K::UnsortedOrDuplicate, 2}},
      {"\xFF", {K::InvalidUtf8, 0}},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = parse_latin_fold_table(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

// Takes exactly six characters, each a digit or an upper-case A to F. "00 041" has the right
// length but is refused for its blank.
TEST(UnicodeTables, Hex6) {
  EXPECT_EQ(parse_hex6("00FF3A"), char32_t{0xFF3A});
  EXPECT_EQ(parse_hex6("10FFFF"), char32_t{0x10FFFF});
  EXPECT_EQ(parse_hex6("00ff3a"), std::nullopt);
  EXPECT_EQ(parse_hex6("0041"), std::nullopt);
  EXPECT_EQ(parse_hex6("00 041"), std::nullopt);
}

}  // namespace
}  // namespace tovren::domain
