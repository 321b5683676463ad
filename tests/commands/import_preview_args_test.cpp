// The argument decoding of the preview commands: the record filter as an
// object or an array of the twelve keys, the group selector as an object or
// a pair, and an unsigned 32-bit source row. What does not decode is refused
// here (the shell's text), never passed on as a filter the host would judge.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/import_preview_args.h"

namespace tovren::commands {
namespace {

using J = nlohmann::ordered_json;
using import_preview::RecordFilter;

TEST(PreviewArguments, TheRecordFilterTakesTheTwelveKeysAsAnObjectOrAnArray) {
  // Absent, null, or all null: no condition at all.
  for (const J& args : {J(nullptr), J::object(), J{{"filter", nullptr}}, J{{"filter", J::object()}},
                        J{{"filter", J::array()}}, J{{"filter", {{"classification", nullptr}, {"number", nullptr}}}}}) {
    const auto filter = decode_record_filter(args);
    ASSERT_TRUE(filter.has_value()) << args;
    EXPECT_EQ(*records_cursor_payload(*filter, import_preview::RecordSort::Row),
              *records_cursor_payload(RecordFilter{}, import_preview::RecordSort::Row))
        << args;
  }

  // Each key fills its own field, in the object and at its array position;
  // an empty text is a condition, not an absent one.
  const auto by_object = decode_record_filter(
      {{"filter", {{"number", "7"}, {"classification", "New"}, {"phone_reason", "Eligible"}, {"account", ""}}}});
  ASSERT_TRUE(by_object.has_value());
  EXPECT_EQ(by_object->classification, "New");
  EXPECT_EQ(by_object->account, std::optional<std::string>(""));
  EXPECT_EQ(by_object->phone_reason, "Eligible");
  EXPECT_EQ(by_object->number, "7");
  EXPECT_FALSE(by_object->transaction_type.has_value());
  J twelve = J::array();
  for (int i = 0; i < 12; ++i) twelve.push_back(std::to_string(i));
  const auto by_array = decode_record_filter({{"filter", twelve}});
  ASSERT_TRUE(by_array.has_value());
  const std::vector<std::optional<std::string>> fields = {
      by_array->classification, by_array->account,        by_array->transaction_type, by_array->unknown_type_label,
      by_array->direction,      by_array->currency,       by_array->currency_label,   by_array->match_status,
      by_array->conflict_state, by_array->phone_state,    by_array->phone_reason,     by_array->number};
  for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i], std::to_string(i)) << i;
  const auto short_array = decode_record_filter({{"filter", J::array({nullptr, "acc"})}});
  ASSERT_TRUE(short_array.has_value());
  EXPECT_FALSE(short_array->classification.has_value());
  EXPECT_EQ(short_array->account, "acc");
  EXPECT_FALSE(short_array->number.has_value());

  // Values are not judged here: an unknown vocabulary word passes to the
  // host, which answers INVALID_FILTER.
  EXPECT_TRUE(decode_record_filter({{"filter", {{"classification", "Nonsense"}}}}).has_value());

  J thirteen = twelve;
  thirteen.push_back(nullptr);
  for (const J& args : {
           J::array(),                                      // the arguments are no object
           J{{"filter", "New"}},                            // the filter is a text
           J{{"filter", 3}},                                // ... a number
           J{{"filter", true}},                             // ... a boolean
           J{{"filter", {{"limit", "5"}}}},                 // an unknown key
           J{{"filter", {{"Classification", "New"}}}},      // a key in another case
           J{{"filter", {{"account", 5}}}},                 // a value of another type
           J{{"filter", {{"number", J::array({"7"})}}}},    // ... an array
           J{{"filter", {{"number", {{"x", "7"}}}}}},       // ... an object
           J{{"filter", thirteen}},                         // thirteen values
           J{{"filter", J::array({"New", 4})}},             // an array value of another type
       })
    EXPECT_FALSE(decode_record_filter(args).has_value()) << args;
}

TEST(PreviewArguments, TheGroupSelectorIsASourceRowAndABasis) {
  struct Accepted {
    J selector;
    std::uint32_t row;
    std::string basis;
  };
  for (const Accepted& c : std::vector<Accepted>{
           {{{"source_row", 7}, {"basis", "raw"}}, 7, "raw"},
           {{{"basis", "value"}, {"source_row", 0}}, 0, "value"},
           {J::array({4294967295u, "RAW"}), 4294967295u, "RAW"},  // the basis is judged by the host
       }) {
    const auto selector = decode_group_selector({{"selector", c.selector}});
    ASSERT_TRUE(selector.has_value()) << c.selector;
    EXPECT_EQ(selector->source_row, c.row);
    EXPECT_EQ(selector->basis, c.basis);
  }
  for (const J& args : {
           J::object(),
           J{{"selector", nullptr}},
           J{{"selector", {{"source_row", 7}}}},
           J{{"selector", {{"basis", "raw"}}}},
           J{{"selector", {{"source_row", 7}, {"basis", "raw"}, {"extra", 1}}}},
           J{{"selector", {{"source_row", 7}, {"kind", "raw"}}}},
           J{{"selector", {{"source_row", "7"}, {"basis", "raw"}}}},
           J{{"selector", {{"source_row", -7}, {"basis", "raw"}}}},
           J{{"selector", {{"source_row", 7.5}, {"basis", "raw"}}}},
           J{{"selector", {{"source_row", 4294967296u}, {"basis", "raw"}}}},
           J{{"selector", {{"source_row", 7}, {"basis", nullptr}}}},
           J{{"selector", J::array({7})}},
           J{{"selector", J::array({"raw", 7})}},
           J{{"selector", J::array({7, "raw", "x"})}},
           J{{"selector", "raw"}},
       })
    EXPECT_FALSE(decode_group_selector(args).has_value()) << args;
}

TEST(PreviewArguments, ASourceRowIsAnUnsigned32BitInteger) {
  EXPECT_EQ(decode_u32_argument({{"sourceRow", 0}}, "sourceRow"), 0u);
  EXPECT_EQ(decode_u32_argument({{"sourceRow", 4294967295u}}, "sourceRow"), 4294967295u);
  for (const J& args : {J(nullptr), J::object(), J{{"sourceRow", nullptr}}, J{{"sourceRow", -1}},
                        J{{"sourceRow", 4294967296u}}, J{{"sourceRow", 3.0}}, J{{"sourceRow", "3"}},
                        J{{"sourceRow", true}}, J{{"source_row", 3}}})
    EXPECT_FALSE(decode_u32_argument(args, "sourceRow").has_value()) << args;
}

}  // namespace
}  // namespace tovren::commands
