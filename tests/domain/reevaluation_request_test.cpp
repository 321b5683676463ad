// The kind and revision texts of a re-evaluation request.
#include "domain/reevaluation.h"

#include <gtest/gtest.h>

namespace tovren::domain {
namespace reevaluation_request_test {

TEST(ReevaluationRequest, KindsAreMatchedExactly) {
  EXPECT_EQ(parse_reevaluation_kind("adoption"), ReevaluationKind::Adoption);
  EXPECT_EQ(parse_reevaluation_kind("rules"), ReevaluationKind::Rules);
  EXPECT_EQ(parse_reevaluation_kind("rebuild"), ReevaluationKind::Rebuild);
  // Near misses in case, blanks and length: the parser neither trims, nor folds case, nor accepts
  // a prefix such as "adoptio".
  for (const char* text : {"Rules", "rebuild ", " rules", "", "export", "adoptio", "RULES"}) {
    EXPECT_FALSE(parse_reevaluation_kind(text)) << '"' << text << '"';
  }
  for (const auto kind : {ReevaluationKind::Adoption, ReevaluationKind::Rules, ReevaluationKind::Rebuild}) {
    EXPECT_EQ(parse_reevaluation_kind(reevaluation_kind_name(kind)), kind);
  }
}

// The value decides, not the spelling: "-0" is accepted because it equals 0, and leading zeros are
// dropped, so "007" gives 7. At most one sign is allowed, which refuses "+-5" and "++5".
TEST(ReevaluationRequest, RevisionsAreNonNegativeSigned64BitDecimals) {
  // 9223372036854775807 is the largest signed 64-bit value, so one more is refused and must not
  // wrap round. -9223372036854775808 would fit the type but is refused as negative.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"17", 17},
      {"+7", 7},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_C(9223372036854775807)},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"1.0", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"+-5", std::nullopt},
      {"++5", std::nullopt},
      {"1e3", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"\xD9\xA5", std::nullopt},  // an Arabic-Indic five
  };
  // The quotes show blanks at either end of a failing text.
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_reevaluation_revision(text), value) << '"' << text << '"';
}

}  // namespace reevaluation_request_test
}  // namespace tovren::domain
