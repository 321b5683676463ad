// The contact filter of the committed contacts screen: defaults, the key
// and type rules, the text limits counted in characters, the flag words,
// the size of the whole filter, and the combinations it refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "domain/contact_filter.h"

namespace tovren::domain {
namespace contact_filter_test {
namespace {

using Json = nlohmann::ordered_json;

// The result holds unit.size() * times bytes, so a two-byte letter repeated 128 times gives 128
// characters in 256 bytes. The limit tests rely on that difference.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Comparing with a default-constructed definition ties the defaults of parse to the initializers
// of the struct, so changing one without the other fails here.
TEST(ContactFilter, AnEmptyObjectTakesEveryDefault) {
  auto filter = ContactFilterDefinition::parse(Json::object());
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ(*filter, ContactFilterDefinition{});
}

TEST(ContactFilter, ReadsEveryField) {
  auto filter = ContactFilterDefinition::parse(
      Json{{"query", "Ab"}, {"shared_key_only", true}, {"phone_flag", "service_code"}, {"removed", false}});
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ(filter->query, "Ab");
  // A key left out stays nullopt. The empty prefix further down is kept as a present value, so the
  // two must not be merged.
  EXPECT_EQ(filter->name_prefix, std::nullopt);
  EXPECT_TRUE(filter->shared_key_only);
  EXPECT_EQ(filter->phone_flag, PhoneFlagFilter::ServiceCode);
  auto removed = ContactFilterDefinition::parse(Json{{"removed", true}, {"name_prefix", ""}, {"phone_flag", "any"}});
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(removed->removed);
  EXPECT_EQ(removed->name_prefix, "");
  EXPECT_EQ(removed->phone_flag, PhoneFlagFilter::Any);
  // For these two keys null reads the same as leaving the key out. The boolean keys do not get
  // this treatment: the next test expects a null there to be refused.
  auto nulls = ContactFilterDefinition::parse(Json{{"query", nullptr}, {"phone_flag", nullptr}});
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(*nulls, ContactFilterDefinition{});
}

TEST(ContactFilter, RefusesWhatTheRulesDoNotAdmit) {
  // The first row pairs a query with a null name_prefix and is still refused, so the presence of
  // both keys is enough, whatever the second one holds.
  const struct {
    const char* what;
    Json filter;
  } refused[] = {
      {"query and name_prefix", Json{{"query", "a"}, {"name_prefix", nullptr}}},
      {"removed with shared_key_only", Json{{"removed", true}, {"shared_key_only", true}}},
      {"null removed", Json{{"removed", nullptr}}},
      {"null shared_key_only", Json{{"shared_key_only", nullptr}}},
      {"flag Any", Json{{"phone_flag", "Any"}}},
      {"empty flag", Json{{"phone_flag", ""}}},
      {"unknown key", Json{{"sort", "name"}}},
      {"an array", Json::array({"a", nullptr, false, nullptr, false})},
      {"a query number", Json{{"query", 5}}},
      {"129 characters", Json{{"query", repeat("a", 129)}}},
      {"a filter over 4,096 bytes", Json{{"query", repeat("a", 5'000)}}},
  };
  for (const auto& c : refused) {
    auto parsed = ContactFilterDefinition::parse(c.filter);
    // An ASSERT is needed because the next line reads error(), which only a failed parse has.
    ASSERT_FALSE(parsed.has_value()) << c.what;
    EXPECT_EQ(parsed.error().code, "INVALID_FILTER") << c.what;
  }
}

TEST(ContactFilter, CountsCharactersNotBytes) {
  EXPECT_TRUE(ContactFilterDefinition::parse(Json{{"query", repeat("a", 128)}}).has_value());
  // 128 Arabic letters are 256 bytes.
  EXPECT_TRUE(ContactFilterDefinition::parse(Json{{"name_prefix", repeat("\xD8\xB9", 128)}}).has_value());
  // One letter past the limit, 258 bytes in all. Together with the accepted 128 it fixes the limit
  // as inclusive.
  EXPECT_FALSE(ContactFilterDefinition::parse(Json{{"name_prefix", repeat("\xD8\xB9", 129)}}).has_value());
  // Here the value decides and not the key: removed refuses shared_key_only when it is true, but
  // accepts an explicit false.
  EXPECT_TRUE(ContactFilterDefinition::parse(Json{{"removed", true}, {"shared_key_only", false}}).has_value());
}

}  // namespace
}  // namespace contact_filter_test
}  // namespace tovren::domain
