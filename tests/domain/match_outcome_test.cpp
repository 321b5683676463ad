// The match outcome rule over its rules and their order, and the resolution
// state names.
#include "domain/match_outcome.h"

#include <gtest/gtest.h>

namespace tovren::domain {
namespace {

using R = ResolutionState;

// One call of decide_match_outcome and its result. The members from variant to resolution stand in
// the order of the arguments, and the rows below are filled by position, so reordering members
// changes what the rows mean.
struct OutcomeCase {
  const char* name;
  std::uint8_t variant;
  // Counts only when variant is 1, where it picks the NotMatchable text. The last row passes
  // reason 3 with variant 7 and still gets UniqueHolder.
  std::uint8_t reason;
  std::uint64_t holders;
  // The id of the holder when there is exactly one. The first row sets it with three holders to
  // show that variant 0 ignores it.
  std::optional<std::int64_t> single;
  std::optional<ResolutionSummary> resolution;
  MatchOutcome expected;
};

TEST(MatchOutcome, FirstMatchingRuleWins) {
  // Id 9 differs from the single holder ids 7 and 4, so the expected id shows whether the
  // resolution or the holder supplied it.
  const ResolutionSummary active{9, R::Active};
  const ResolutionSummary review{9, R::NeedsReview};
  // The rows follow the order of the rules, and several would fit a later rule too. With an active
  // resolution to 9, no holder still gives Unmatched without an id, one holder gives 9 as Matched,
  // and two holders give 9 as a resolved Conflict. A resolution under review withholds the id even
  // when there is one holder. Revoked, superseded and unrecognized states act as if there were no
  // resolution, so a single holder 7 is matched and a shared key stays Unresolved.
  const OutcomeCase cases[] = {
      {"no matching field, whatever else", 0, 0, 3, 7, active,
       {std::nullopt, "TypeHasNoMatchingField", ConflictState::None, MatchStatus::NotApplicable}},
      {"no phone", 1, 0, 0, std::nullopt, std::nullopt,
       {std::nullopt, "NoPhone", ConflictState::None, MatchStatus::NotMatchable}},
      {"invalid", 1, 1, 2, std::nullopt, review,
       {std::nullopt, "Invalid", ConflictState::None, MatchStatus::NotMatchable}},
      {"unsupported", 1, 2, 0, std::nullopt, std::nullopt,
       {std::nullopt, "UnsupportedFormat", ConflictState::None, MatchStatus::NotMatchable}},
      {"ambiguous", 1, 3, 0, std::nullopt, std::nullopt,
       {std::nullopt, "Ambiguous", ConflictState::None, MatchStatus::NotMatchable}},
      {"no holder before an active resolution", 2, 0, 0, std::nullopt, active,
       {std::nullopt, "NoHolder", ConflictState::None, MatchStatus::Unmatched}},
      {"one holder under review", 2, 0, 1, 7, review,
       {std::nullopt, "ResolutionNeedsReview", ConflictState::NeedsReview, MatchStatus::Conflict}},
      {"one holder, an active resolution selects another", 2, 0, 1, 7, active,
       {9, "UniqueHolder", ConflictState::None, MatchStatus::Matched}},
      {"one holder", 2, 0, 1, 7, std::nullopt, {7, "UniqueHolder", ConflictState::None, MatchStatus::Matched}},
      {"one holder, a revoked resolution", 2, 0, 1, 7, ResolutionSummary{9, R::Revoked},
       {7, "UniqueHolder", ConflictState::None, MatchStatus::Matched}},
      {"shared, resolved", 2, 0, 2, std::nullopt, active,
       {9, "SharedKey", ConflictState::Resolved, MatchStatus::Conflict}},
      {"shared, under review", 2, 0, 5, std::nullopt, review,
       {std::nullopt, "ResolutionNeedsReview", ConflictState::NeedsReview, MatchStatus::Conflict}},
      {"shared, revoked", 2, 0, 3, std::nullopt, ResolutionSummary{9, R::Revoked},
       {std::nullopt, "SharedKey", ConflictState::Unresolved, MatchStatus::Conflict}},
      {"shared, superseded", 2, 0, 2, std::nullopt, ResolutionSummary{9, R::Superseded},
       {std::nullopt, "SharedKey", ConflictState::Unresolved, MatchStatus::Conflict}},
      {"shared, a state text of no kind", 2, 0, 2, std::nullopt, ResolutionSummary{9, std::nullopt},
       {std::nullopt, "SharedKey", ConflictState::Unresolved, MatchStatus::Conflict}},
      {"shared, none", 2, 0, 2, std::nullopt, std::nullopt,
       {std::nullopt, "SharedKey", ConflictState::Unresolved, MatchStatus::Conflict}},
      {"any other variant code is a key", 7, 3, 1, 4, std::nullopt,
       {4, "UniqueHolder", ConflictState::None, MatchStatus::Matched}},
  };
  for (const OutcomeCase& c : cases) {
    EXPECT_EQ(decide_match_outcome(c.variant, c.reason, c.holders, c.single, c.resolution), c.expected) << c.name;
  }
}

TEST(MatchOutcome, ResolutionStatesAreParsedExactly) {
  // The text must match exactly: other case, a trailing space or an empty string gives nullopt.
  // That is the state in the row above with a text of no kind, which leaves a shared key
  // unresolved.
  const std::pair<std::string_view, std::optional<ResolutionState>> cases[] = {
      {"Active", R::Active},     {"NeedsReview", R::NeedsReview}, {"Superseded", R::Superseded},
      {"Revoked", R::Revoked},   {"active", std::nullopt},        {"Active ", std::nullopt},
      {"", std::nullopt},        {"CarriedForward", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_resolution_state(text), expected) << text;
  // Checks the opposite direction: the name written for each of the four states must read back as
  // the same state.
  for (const R state : {R::Active, R::NeedsReview, R::Superseded, R::Revoked}) {
    EXPECT_EQ(parse_resolution_state(resolution_state_name(state)), state);
  }
}

}  // namespace
}  // namespace tovren::domain
