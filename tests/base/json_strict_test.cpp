// The strict JSON reader: a table of texts it must accept (with the compact
// text they are written back as) or refuse (with the kind and offset), then
// number kinds, typed reads and the writer.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"

namespace tovren::json {
namespace {

// Only the byte limit is set, to 1,048,576. The depth limit keeps its default, which the cases
// with 64 and 65 nested arrays fix at 64.
constexpr ParseLimits kRoomy{.max_bytes = 1 << 20};

struct Accept {
  std::string input;
  std::string dumped;
};

TEST(JsonStrict, AcceptsAndWritesBackCompactly) {
  const std::vector<Accept> cases = {
      {R"({"b":1,"a":[true,false,null]})", R"({"b":1,"a":[true,false,null]})"},
      {" \t\r\n{ \"z\" : 1 , \"y\" : { } } \n", R"({"z":1,"y":{}})"},
      {R"({"a":{"k":1},"b":{"k":2}})", R"({"a":{"k":1},"b":{"k":2}})"},
      {R"("\u00e9")", "\"\xc3\xa9\""},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {R"("\\ud800")", R"("\\ud800")"},
      {R"("\u0000\n\"")", R"("\u0000\n\"")"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-0", "0"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {R"({"":""})", R"({"":""})"},
  };
  for (const Accept& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_strict(c.input, kRoomy);
    // ASSERT ends the whole test at the first refused text, because the next line dereferences the
    // result.
    ASSERT_TRUE(parsed.has_value()) << json_error_kind_name(parsed.error().kind) << " at "
                                    << parsed.error().byte_offset;
    EXPECT_EQ(dump(*parsed), c.dumped);
  }
}

// The offset counts bytes from zero. The limits come last and have a default, so an entry can
// leave them out.
struct Refuse {
  std::string input;
  JsonErrorKind kind;
  std::size_t offset;
  ParseLimits limits = kRoomy;
};

// A depth of 2 gives [[]], so the number of brackets opened equals the depth reached.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonStrict, Refuses) {
  using enum JsonErrorKind;
  const std::string sized = R"({"k":"0123456789"})";  // 18 bytes
  // What the offset points at depends on the kind. DuplicateKey gives the byte after the repeated
  // key's closing quote: in {"a":1,"a":2} that key fills bytes 7 to 9, so 10. TooLarge gives the
  // limit itself, and wins over a duplicate in the same text. TooDeep gives the bracket that goes
  // one level too far, so index 64 for the 65th. InvalidUtf8 gives the first byte of the bad
  // sequence, or the backslash of the unpaired escape.
  const std::vector<Refuse> cases = {
      // A key repeated within one object, at any depth, however written.
      {R"({"a":1,"a":2})", DuplicateKey, 10},
      {R"([{"x":{"k":1,"k":1}}])", DuplicateKey, 16},
      {R"({"a":1,"\u0061":2})", DuplicateKey, 15},
      {R"({"a":{},"b":[],"a":null})", DuplicateKey, 18},
      // Size is measured on the exact bytes, before parsing.
      {sized, TooLarge, 17, ParseLimits{.max_bytes = 17}},
      {"{\"a\":1,\"a\":2}", TooLarge, 12, ParseLimits{.max_bytes = 12}},
      // Depth.
      {nested_arrays(65), TooDeep, 64},
      {"[[[1]]]", TooDeep, 2, ParseLimits{.max_bytes = 100, .max_depth = 2}},
      {R"({"a":{"b":{}}})", TooDeep, 10, ParseLimits{.max_bytes = 100, .max_depth = 2}},
      {"[]", TooDeep, 0, ParseLimits{.max_bytes = 100, .max_depth = 0}},
      // Trailing data and other non-JSON.
      {"{} x", Syntax, 3},
      {"1 2", Syntax, 2},
      {"{}{}", Syntax, 2},
      {"", Syntax, 0},
      {"   ", Syntax, 3},
      {"{\"a\":1", Syntax, 6},
      {"{\"a\":1,}", Syntax, 7},
      {"[1,]", Syntax, 3},
      {"/**/{}", Syntax, 0},
      {"{'a':1}", Syntax, 1},
      {"\xEF\xBB\xBF{}", Syntax, 0},
      {"01", Syntax, 1},
      {"1.", Syntax, 2},
      {"1e400", Syntax, 4},
      {"NaN", Syntax, 0},
      {"\"a\tb\"", Syntax, 2},
      {"\"\\x\"", Syntax, 2},
      // Bytes that are not UTF-8, and unpaired surrogate escapes.
      {"\"\xff\"", InvalidUtf8, 1},
      {"\"ok\xc0\xaf\"", InvalidUtf8, 3},
      {"\"\xed\xa0\x80\"", InvalidUtf8, 1},
      {"\"\xe2\x82\"", InvalidUtf8, 1},
      {"\"\xf4\x90\x80\x80\"", InvalidUtf8, 1},
      {"{\"\x80\":1}", InvalidUtf8, 2},
      {R"("\ud800")", InvalidUtf8, 1},
      {R"("x\udc00")", InvalidUtf8, 2},
      {R"("\ud800\u0041")", InvalidUtf8, 1},
      {R"("\ud800\ud800")", InvalidUtf8, 1},
      {R"({"\udfff":1})", InvalidUtf8, 2},
  };
  for (const Refuse& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_strict(c.input, c.limits);
    // The streamed dump is evaluated only when the assertion fails, which is when the result does
    // hold a value.
    ASSERT_FALSE(parsed.has_value()) << dump(*parsed);
    // Comparing names instead of enum values makes a mismatch print as words.
    EXPECT_EQ(json_error_kind_name(parsed.error().kind), json_error_kind_name(c.kind));
    EXPECT_EQ(parsed.error().byte_offset, c.offset);
  }
}

TEST(JsonStrict, LimitsAreInclusive) {
  const std::string sized = R"({"k":"0123456789"})";
  // The limit equals the text's 18 bytes; a limit of 17 is refused above.
  EXPECT_TRUE(parse_strict(sized, ParseLimits{.max_bytes = sized.size()}).has_value());
  EXPECT_TRUE(parse_strict(nested_arrays(64), kRoomy).has_value());
  // A bare scalar opens no level, so it passes with a depth of 0, where [] does not.
  EXPECT_TRUE(parse_strict("1", ParseLimits{.max_bytes = 1, .max_depth = 0}).has_value());
}

TEST(JsonStrict, RepeatedKeyInALargeObjectIsFound) {
  std::string text = "{";
  // The text ends in a comma, so it is a shared prefix that needs one more member and a closing
  // brace.
  for (int i = 0; i < 500; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  std::string unique = text + "\"last\":0}";
  auto parsed = parse_strict(unique, kRoomy);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->size(), 501u);
  EXPECT_EQ(parsed->begin().key(), "k0");
  EXPECT_EQ((*parsed)["k499"], 499);

  // The first k17 lies more than 480 members back, so comparing a key with its neighbours would
  // not find it.
  auto repeated = parse_strict(text + "\"k17\":0}", kRoomy);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().kind, JsonErrorKind::DuplicateKey);
}

TEST(JsonStrict, NumbersKeepTheKindTheyWereWrittenIn) {
  struct Case {
    const char* text;
    nlohmann::json::value_t type;
  };
  using T = nlohmann::json::value_t;
  // A leading minus selects the signed kind, even for -0. A fraction or an exponent selects float,
  // even when the value is whole. The two long values that become floats lie one step outside the
  // 64-bit ranges: UINT64_MAX + 1 and INT64_MIN - 1.
  const std::vector<Case> cases = {
      {"0", T::number_unsigned},       {"7", T::number_unsigned},
      {"-0", T::number_integer},       {"-7", T::number_integer},
      {"18446744073709551615", T::number_unsigned},
      {"18446744073709551616", T::number_float},
      {"-9223372036854775809", T::number_float},
      {"1.0", T::number_float},        {"1e3", T::number_float},
      {"1E+3", T::number_float},       {"-0.0", T::number_float},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_strict(c.text, kRoomy);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->type(), c.type);
  }
}

TEST(JsonStrict, TypedReadsRefuseNearMisses) {
  // value() throws when the text is refused, so a mistyped literal here fails the test instead of
  // reaching the typed read.
  const auto v = [](std::string_view text) { return parse_strict(text, kRoomy).value(); };
  EXPECT_EQ(as_unsigned(v("18446744073709551615")), UINT64_MAX);
  // Parsed as a signed number, yet its value is zero, so the unsigned read takes it.
  EXPECT_EQ(as_unsigned(v("-0")), 0u);
  // Json(5) is built from an int and stored as signed, unlike a parsed 5. The read goes by the
  // value's sign, not by the stored kind.
  EXPECT_EQ(as_unsigned(Json(5)), 5u);
  EXPECT_FALSE(as_unsigned(v("-1")));
  EXPECT_FALSE(as_unsigned(v("1.0")));
  // The value is the whole number 100, but it was written as a float and is refused for that.
  EXPECT_FALSE(as_unsigned(v("1e2")));
  EXPECT_FALSE(as_unsigned(v("\"1\"")));
  EXPECT_FALSE(as_unsigned(v("true")));

  EXPECT_EQ(as_signed(v("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(as_signed(v("9223372036854775807")), INT64_MAX);
  // This is INT64_MAX + 1, which fits the unsigned kind only.
  EXPECT_FALSE(as_signed(v("9223372036854775808")));
  EXPECT_FALSE(as_signed(v("-1.0")));

  EXPECT_EQ(as_string(v("\"x\"")), "x");
  EXPECT_FALSE(as_string(v("null")));
  // The result holds the value false, which differs from the empty result that a refusal gives on
  // the next line.
  EXPECT_EQ(as_bool(v("false")), false);
  EXPECT_FALSE(as_bool(v("0")));
}

TEST(JsonDump, KeepsInsertionOrderWritesRawUtf8AndNeverThrows) {
  Json object = Json::object();
  object["zeta"] = 1;
  object["alpha"] = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";
  object["mid"] = Json::array({1.5, nullptr});
  EXPECT_EQ(dump(object), "{\"zeta\":1,\"alpha\":\"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\",\"mid\":[1.5,null]}");

  // The literal is split because \xffb would otherwise be read as one hex escape.
  const Json bad = std::string("a\xff" "b");
  // The invalid byte is replaced by U+FFFD, three bytes in UTF-8. The library's default dump would
  // throw on it.
  EXPECT_EQ(dump(bad), "\"a\xef\xbf\xbd" "b\"");
}

}  // namespace
}  // namespace tovren::json
