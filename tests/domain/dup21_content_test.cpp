// The dup21 content encoding against hand-built bytes: the fields, the order
// of the lists, the sorting of TEL entries and absent against empty values.
#include "domain/staging/dup21_content.h"

#include <gtest/gtest.h>

#include "preimage.h"

namespace tovren::domain::staging {
namespace {

using tovren::testing::Preimage;

// Every encoding starts with this label: a four-byte length of 23 and then the 23 characters, 27
// bytes together. Changing the label text means changing the length with it.
Preimage labelled() { return Preimage().u32(23).raw("tovren.dup21.content.v1"); }

// A present value is the byte 01, an eight-byte length and the bytes themselves. An absent one is
// the single byte 00 with no length after it.
Preimage present(Preimage p, std::string_view value) { return p.byte(1).framed(value); }

TEST(Dup21Content, EncodesTheListsInTheirOrderWithFieldsAndSortedTelEntries) {
  // The three states a value can have. Absent and empty must encode differently, which the second
  // pair of FN cases checks.
  const std::optional<std::string_view> abc = "abc";
  const std::optional<std::string_view> none;
  const std::optional<std::string_view> empty = "";
  struct Case {
    const char* name;
    std::vector<std::optional<std::string_view>> fn, n, org;
    std::vector<Dup21Tel> tel;
    // Each expected encoding is the label followed by the lists FN, N, ORG and TEL. A list opens
    // with its eight-byte count, and an empty list still writes a count of zero.
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {"FN abc alone: 71 bytes", {abc}, {}, {}, {},
       present(labelled().u64(1), "abc").u64(0).u64(0).u64(0).bytes},
      {"TEL 123 alone: 79 bytes", {}, {}, {}, {{"123", ""}},
       present(labelled().u64(0).u64(0).u64(0).u64(1), "123").u64(0).bytes},
      {"an absent FN is the byte 00", {none}, {}, {}, {}, labelled().u64(1).byte(0).u64(0).u64(0).u64(0).bytes},
      {"an empty FN is 01 and a zero length", {empty}, {}, {}, {},
       labelled().u64(1).byte(1).u64(0).u64(0).u64(0).u64(0).bytes},
      {"FN, N and ORG keep property order",
       {"b", "a"},
       {"n"},
       {"o"},
       {},
       present(present(present(present(labelled().u64(2), "b"), "a").u64(1), "n").u64(1), "o").u64(0).bytes},
      {"TEL entries sorted: absent value first, then by bytes, the parameters counting",
       {},
       {},
       {},
       {{"2", "HOME"}, {"1", "CELL"}, {std::nullopt, ""}, {"1", ""}},
       [] {
         // Three zero counts for FN, N and ORG, then four TEL entries. The input order 2/HOME,
         // 1/CELL, absent, 1 has to come out as absent, 1, 1/CELL, 2/HOME. Parameters are framed
         // without a presence byte, so having none is simply a zero length.
         Preimage p = labelled().u64(0).u64(0).u64(0).u64(4);
         p.byte(0).u64(0);                                 // absent value, no parameters
         p = present(p, "1").u64(0);                       // 1 without parameters: a prefix of 1;CELL
         p = present(p, "1").framed("CELL");
         p = present(p, "2").framed("HOME");
         return p.bytes;
       }()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_dup21_content(c.fn, c.n, c.org, c.tel), c.expected) << c.name;
  }
  // 27 bytes of label, four counts of 8, one presence byte, a length of 8 and the 3 bytes of the
  // value make 71.
  EXPECT_EQ(encode_dup21_content(cases[0].fn, {}, {}, {}).size(), 71U);
  // The same sum plus 8 for the zero length of the empty parameters, which FN entries do not have.
  EXPECT_EQ(encode_dup21_content({}, {}, {}, cases[1].tel).size(), 79U);
}

TEST(Dup21Content, CollectsPropertiesByRecognizedNameAndIgnoresOthers) {
  Dup21Content content;
  content.add_property("VERSION", "2.1", "");
  content.add_property("TEL", "0521234567", "CELL");
  content.add_property("FN", "Ann", "CHARSET=UTF-8");  // FN parameters take no part
  content.add_property("X-NOTE", "x", "");
  // Names are matched with their case. If this one were folded to FN, the list would hold two
  // entries and the comparison below would fail.
  content.add_property("fn", "lower case is another name", "");
  const std::optional<std::string_view> fn[] = {"Ann"};
  const Dup21Tel tel[] = {{"0521234567", "CELL"}};
  // Collecting properties one by one must give the same bytes as passing finished lists, so both
  // ways of building the content share one encoding.
  EXPECT_EQ(content.encode(), encode_dup21_content(fn, {}, {}, tel));
  EXPECT_EQ(dup21_hash(content.encode()), sha256(std::span<const std::uint8_t>(content.encode())));
}

}  // namespace
}  // namespace tovren::domain::staging
