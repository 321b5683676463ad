// The operational classification of a committed transaction, one table of
// cases over status, conflict state, reason, freshness, direction and the
// latest review; the match-status parse; and the direction labels.
#include "domain/operational_classification.h"

#include <gtest/gtest.h>

namespace tovren::domain {
namespace operational_classification_test {
namespace {

using C = OperationalClassification;
using R = ReviewState;
using Text = std::optional<std::string_view>;

// Both labels are spelled as UTF-8 bytes, two per letter, so the comparison does not depend on the
// encoding of the source file. They live for the whole run, which the views in the cases rely on.
const std::string kCredit = "\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86";  // دائن
const std::string kDebit = "\xD9\x85\xD8\xAF\xD9\x8A\xD9\x86";   // مدين

// The text members are views and own nothing, so whatever they point to must outlive the table. An
// empty one stands for a missing value, which is not the same as an empty text.
struct Case {
  Text status;
  Text conflict;
  Text reason;
  bool current;
  Text direction;
  R review;
  std::optional<C> expected;  // none: refused as unreadable
};

TEST(OperationalClassification, FollowsTheTableForEveryStateDirectionAndReview) {
  const Text credit = kCredit;
  const Text debit = kDebit;
  // A named variable, because a view of the temporary sum would dangle once the table is built.
  const std::string spaced = kCredit + " ";
  // An approval changes the outcome only for a credit that is Unmatched or NotMatchable. A result
  // that is not current ignores even a nonsense status, yet its direction must still be readable.
  // A conflict without a state is NotCurrent, while the written state "None" is refused. Status
  // names are compared with their case, so "matched" is refused.
  const Case cases[] = {
      // Column B: no approval, a revocation, or a debit.
      {"Matched", {}, "UniqueHolder", true, credit, R::NoReview, C::ContactMatched},
      {"Unmatched", {}, "NoHolder", true, credit, R::NoReview, C::AwaitingDecision},
      {"Unmatched", {}, "NoHolder", true, credit, R::Revoked, C::AwaitingDecision},
      {"Unmatched", {}, "NoHolder", true, debit, R::Approved, C::AwaitingDecision},
      {"NotMatchable", {}, "NoPhone", true, credit, R::NoReview, C::NotMatchableNeutral},
      {"NotMatchable", {}, "Ambiguous", true, debit, R::Approved, C::NotMatchableNeutral},
      {"NotApplicable", {}, "TypeHasNoMatchingField", true, debit, R::NoReview, C::NoMatchingNeeded},
      {"Conflict", "Unresolved", "SharedKey", true, credit, R::NoReview, C::ConflictUnresolved},
      {"Conflict", "Resolved", "SharedKey", true, debit, R::NoReview, C::ResolvedByDecision},
      {"Conflict", "NeedsReview", "ResolutionNeedsReview", true, credit, R::Revoked, C::ConflictNeedsReview},
      {"Conflict", {}, "SharedKey", true, credit, R::NoReview, C::NotCurrent},
      // Column A: a credit whose latest review is an approval.
      {"Matched", {}, "UniqueHolder", true, credit, R::Approved, C::ContactMatched},
      {"Unmatched", {}, "NoHolder", true, credit, R::Approved, C::CompletedInstantSale},
      {"NotMatchable", {}, "Invalid", true, credit, R::Approved, C::CompletedInstantSale},
      {"NotMatchable", {}, "UnsupportedFormat", true, credit, R::Approved, C::CompletedInstantSale},
      {"NotApplicable", {}, "TypeHasNoMatchingField", true, credit, R::Approved, C::NoMatchingNeeded},
      {"Conflict", "Unresolved", "SharedKey", true, credit, R::Approved, C::ConflictUnresolved},
      {"Conflict", "Resolved", "SharedKey", true, credit, R::Approved, C::ResolvedByDecision},
      {"Conflict", {}, "SharedKey", true, credit, R::Approved, C::NotCurrent},
      // Not current, or without a match result.
      {"Matched", {}, "UniqueHolder", false, credit, R::Approved, C::NotCurrent},
      {"Nonsense", "Nonsense", {}, false, debit, R::NoReview, C::NotCurrent},
      {{}, {}, {}, true, credit, R::Approved, C::NotCurrent},
      // Damaged data: refused, never guessed.
      {"NotMatchable", {}, {}, true, credit, R::NoReview, std::nullopt},
      {"NotMatchable", {}, "Empty", true, credit, R::NoReview, std::nullopt},
      {"matched", {}, "UniqueHolder", true, credit, R::NoReview, std::nullopt},
      {"Conflict", "None", "SharedKey", true, credit, R::NoReview, std::nullopt},
      {"Matched", "Sideways", "UniqueHolder", true, credit, R::NoReview, std::nullopt},
      {"Matched", {}, "UniqueHolder", true, "Credit", R::NoReview, std::nullopt},
      {"Matched", {}, "UniqueHolder", false, spaced, R::NoReview, std::nullopt},
      {"Matched", {}, "UniqueHolder", false, {}, R::NoReview, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = classify_operational_state(c.status, c.conflict, c.reason, c.current, c.direction, c.review);
    // Names the whole case in a failure message, with a dash for each missing text.
    const std::string label = std::string(c.status.value_or("-")) + "/" + std::string(c.conflict.value_or("-")) +
                              "/" + std::string(c.reason.value_or("-")) + "/" + (c.current ? "current" : "stale") +
                              "/" + std::string(c.direction.value_or("-")) + "/" +
                              std::string(review_state_name(c.review));
    if (c.expected) {
      // Fatal, because the result is dereferenced next. The names are compared in place of the
      // codes so that a failure prints readable words.
      ASSERT_TRUE(got.has_value()) << label;
      EXPECT_EQ(operational_classification_name(*got), operational_classification_name(*c.expected)) << label;
    } else {
      EXPECT_FALSE(got.has_value()) << label;
    }
  }
}

TEST(OperationalClassification, NamesFollowTheCodes) {
  // Samples the first name, the approval outcome and the last name, and pins the last code to 8,
  // so inserting or removing a classification before it shows up here.
  EXPECT_EQ(operational_classification_name(C::ContactMatched), "ContactMatched");
  EXPECT_EQ(operational_classification_name(C::CompletedInstantSale), "CompletedInstantSale");
  EXPECT_EQ(operational_classification_name(C::NotCurrent), "NotCurrent");
  EXPECT_EQ(static_cast<int>(C::NotCurrent), 8);
}

TEST(ParseMatchStatus, ReadsTheReasonOnlyForNotMatchable) {
  // Separates two kinds of nothing: a refused parse has no outer value, while a missing status is
  // a successful parse with an empty inner one. The check inside is not fatal, since a fatal one
  // cannot be used in a function that returns a value.
  const auto parsed = [](Text status, Text conflict, Text reason) -> std::optional<ParsedMatchStatus> {
    auto read = parse_match_status(status, conflict, reason);
    EXPECT_TRUE(read.has_value());
    return read ? *read : std::nullopt;
  };
  // Without a status the other two texts are not looked at, so nonsense in them does no harm.
  EXPECT_EQ(parsed({}, "Nonsense", "Nonsense"), std::nullopt);
  // An unknown reason is ignored for Unmatched, and a missing one for Conflict. Only NotMatchable
  // must have a reason that can be read.
  EXPECT_EQ(parsed("Unmatched", {}, "Whatever"),
            (ParsedMatchStatus{MatchStatus::Unmatched, ConflictState::None, std::nullopt}));
  EXPECT_EQ(parsed("Conflict", "NeedsReview", {}),
            (ParsedMatchStatus{MatchStatus::Conflict, ConflictState::NeedsReview, std::nullopt}));
  EXPECT_EQ(parsed("NotMatchable", {}, "Ambiguous"),
            (ParsedMatchStatus{MatchStatus::NotMatchable, ConflictState::None, NotMatchableReason::Ambiguous}));
  EXPECT_FALSE(parse_match_status("NotMatchable", {}, {}).has_value());
  // The conflict text is checked for every status, even for Matched, and one trailing space is
  // enough to refuse it.
  EXPECT_FALSE(parse_match_status("Matched", "Unresolved ", {}).has_value());
}

TEST(Direction, FromLabelComparesTheBytesExactly) {
  EXPECT_EQ(direction_from_label(kCredit), Direction::Credit);
  EXPECT_EQ(direction_from_label(kDebit), Direction::Debit);
  // Nothing is trimmed, translated or searched for: a label with a space, the English word and
  // both labels joined are all unrecognized. The list owns its strings for the length of the loop.
  for (const std::string& other : {kCredit + " ", " " + kDebit, std::string("Credit"), std::string(), kCredit + kDebit}) {
    EXPECT_EQ(direction_from_label(other), Direction::Unrecognized) << other;
  }
  EXPECT_EQ(direction_label(Direction::Debit), kDebit);
  EXPECT_EQ(direction_label(Direction::Unrecognized), "");
}

}  // namespace
}  // namespace operational_classification_test
}  // namespace tovren::domain
