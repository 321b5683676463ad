// The allowed-action rule of shared-key decisions over every state and
// holder situation, the mapping of database errors to outcome codes, the
// action texts, and the holder-set fingerprint's reference vectors.
#include "domain/resolution_decision.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/hex.h"
#include "domain/holder_set_fingerprint.h"

namespace tovren::domain {
namespace {

using A = DecisionAction;
using K = DecisionPlanKind;
using R = ResolutionState;

// A row sets exactly one of plan and refusal. The check loop chooses its branch by whether a plan
// is present.
struct RuleCase {
  const char* name;
  A action;
  std::optional<std::int64_t> contact;
  std::optional<CurrentResolution> current;
  std::vector<std::int64_t> holders;
  // Either a plan or a refusal code.
  std::optional<DecisionPlan> plan;
  std::string_view refusal;
};

// Activate needs a key with no decision or a revoked one, and more than one holder. Change and
// revoke need a decision that is active or under review, reconfirm only one under review. A
// contact that is not among the holders is refused with a code of its own.
TEST(ResolutionAction, TheRuleAcceptsOnlyWhatEachStateAllows) {
  // The three differ only in state, so differing results come from the state alone. Their 40
  // returns as the third value of each plan that follows an existing decision, and their 5 is the
  // contact selected so far.
  const CurrentResolution active{40, 5, R::Active};
  const CurrentResolution review{40, 5, R::NeedsReview};
  const CurrentResolution revoked{40, 5, R::Revoked};
  const std::string_view invalid = "RESOLUTION_ACTION_INVALID";
  const std::string_view holder = "RESOLUTION_HOLDER_INVALID";
  // One holder is too few to activate, but a change under review to the only holder left, {9}, is
  // accepted. Reconfirm takes its contact from the current decision: called with 9 it still plans
  // for 5, and it is refused with the holder code once 5 is no longer among the holders.
  const RuleCase cases[] = {
      {"first activation", A::Activate, 9, std::nullopt, {5, 9},
       DecisionPlan{K::FirstActivation, 9, std::nullopt, "USER_ACTIVATE"}, {}},
      {"activation after a revoke continues it", A::Activate, 5, revoked, {5, 9},
       DecisionPlan{K::Reactivation, 5, 40, "USER_ACTIVATE"}, {}},
      {"activate with one holder, that holder", A::Activate, 5, std::nullopt, {5}, std::nullopt, invalid},
      {"activate without a contact", A::Activate, std::nullopt, std::nullopt, {5, 9}, std::nullopt, invalid},
      {"activate a contact that holds nothing", A::Activate, 7, std::nullopt, {5, 9}, std::nullopt, holder},
      {"activate on an active key", A::Activate, 9, active, {5, 9}, std::nullopt, invalid},
      {"activate on a key under review", A::Activate, 9, review, {5, 9}, std::nullopt, invalid},
      {"change on an active key", A::Change, 9, active, {5, 9},
       DecisionPlan{K::Supersede, 9, 40, "USER_CHANGE"}, {}},
      {"change under review to the only holder left", A::Change, 9, review, {9},
       DecisionPlan{K::Supersede, 9, 40, "USER_CHANGE"}, {}},
      {"change to the contact already selected", A::Change, 5, active, {5, 9}, std::nullopt, invalid},
      {"change without a contact", A::Change, std::nullopt, active, {5, 9}, std::nullopt, invalid},
      {"change to a non-holder", A::Change, 7, active, {5, 9}, std::nullopt, holder},
      {"change without a decision", A::Change, 9, std::nullopt, {5, 9}, std::nullopt, invalid},
      {"change after a revoke", A::Change, 9, revoked, {5, 9}, std::nullopt, invalid},
      {"reconfirm under review", A::Reconfirm, std::nullopt, review, {5, 9},
       DecisionPlan{K::Supersede, 5, 40, "USER_RECONFIRM"}, {}},
      {"reconfirm ignores a contact", A::Reconfirm, 9, review, {5},
       DecisionPlan{K::Supersede, 5, 40, "USER_RECONFIRM"}, {}},
      {"reconfirm once the selected contact left", A::Reconfirm, std::nullopt, review, {9}, std::nullopt, holder},
      {"reconfirm an active key", A::Reconfirm, std::nullopt, active, {5, 9}, std::nullopt, invalid},
      {"reconfirm without a decision", A::Reconfirm, std::nullopt, std::nullopt, {5, 9}, std::nullopt, invalid},
      {"revoke an active key", A::Revoke, std::nullopt, active, {5, 9},
       DecisionPlan{K::Revoke, std::nullopt, 40, "USER_REVOKE"}, {}},
      {"revoke under review once the selected contact left", A::Revoke, std::nullopt, review, {9},
       DecisionPlan{K::Revoke, std::nullopt, 40, "USER_REVOKE"}, {}},
      {"revoke twice", A::Revoke, std::nullopt, revoked, {5, 9}, std::nullopt, invalid},
      {"revoke without a decision", A::Revoke, std::nullopt, std::nullopt, {5, 9}, std::nullopt, invalid},
  };
  for (const RuleCase& c : cases) {
    const auto got = check_resolution_action(c.action, c.contact, c.current, c.holders);
    if (c.plan) {
      // The message after << is evaluated only when the assert fails, so error() is not read from
      // a result that holds a plan.
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *c.plan) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.refusal) << c.name;
    }
  }
}

// The order of the mapper's own checks decides, not the position in the text: in the first row the
// witness name stands second and still wins. A mapped name also beats the busy flag, as the second
// row shows with REVIEW_STALE. The flag counts only for texts without a mapped name, giving
// WORKSPACE_BUSY when set and PERSISTENCE_UNAVAILABLE when not.
TEST(ResolutionAction, DatabaseErrorsMapByTheFirstNameFound) {
  const struct {
    const char* text;
    bool busy;
    std::string_view code;
  } cases[] = {
      {"RESOLUTION_GENERATION_NOT_CURRENT then RESOLUTION_ACTIVATION_WITNESS_INVALID", false,
       "RESOLUTION_ACTIVATION_WITNESS_INVALID"},
      {"RESOLUTION_GENERATION_NOT_CURRENT", true, "REVIEW_STALE"},
      {"RESOLUTION_PREDECESSOR_NOT_TERMINAL", false, "RESOLUTION_ACTION_INVALID"},
      {"RESOLUTION_EVENT_TRANSITION_INVALID", false, "RESOLUTION_ACTION_INVALID"},
      {"RESOLUTION_CURRENT_PUBLISH_INVALID", false, "RESOLUTION_ACTION_INVALID"},
      {"UNIQUE constraint failed: index 'uq_resolution_decision_root'", false, "REVIEW_STALE"},
      {"UNIQUE constraint failed: resolution_event.previous_event_id", false, "REVIEW_STALE"},
      {"UNIQUE constraint failed: resolution_decision.normalized_key", false, "REVIEW_STALE"},
      {"RESOLUTION_CURRENT_HISTORY_SKIP", false, "PERSISTENCE_UNAVAILABLE"},
      {"RESOLUTION_CARRY_FINGERPRINT_MISMATCH", true, "WORKSPACE_BUSY"},
      {"database is locked", true, "WORKSPACE_BUSY"},
      {"IMMUTABLE_AUDIT_FACT", false, "PERSISTENCE_UNAVAILABLE"},
  };
  for (const auto& c : cases) EXPECT_EQ(map_resolution_error(c.text, c.busy), c.code) << c.text;
}

// What a decision's rewrite changes for the user, per result shown before:
// the plan's outcome for the holders against the status, conflict state and
// contact each result shows now.
TEST(ResolutionAction, TheImpactCountsWhatTheUserSeesChange) {
  // The plans and earlier results are combined below so that some pairs differ and some agree.
  // Revoking with 5 as the only holder plans the same outcome as matched_five shows, so nothing is
  // counted, while two holders differ from both resolved_five and on_hold.
  const DecisionPlan revoke{K::Revoke, std::nullopt, 40, "USER_REVOKE"};
  const DecisionPlan select_five{K::Supersede, 5, 40, "USER_RECONFIRM"};
  const ShownMatch unmatched{"Unmatched", "None", std::nullopt};
  const ShownMatch on_hold{"Conflict", "NeedsReview", std::nullopt};
  const ShownMatch resolved_five{"Conflict", "Resolved", 5};
  const ShownMatch matched_five{"Matched", "None", 5};
  const struct {
    const char* name;
    DecisionPlan plan;
    std::vector<std::int64_t> holders;
    ShownMatch before;
    // The first number counts results that will look different, the second those that were
    // unmatched and stay so. A match that stays the same adds to neither, hence {0, 0}.
    DecisionImpact impact;
  } cases[] = {
      {"revoked with no holder, unmatched before", revoke, {}, unmatched, {0, 3}},
      {"revoked with two holders, resolved before", revoke, {5, 9}, resolved_five, {3, 0}},
      {"revoked with two holders, on hold before", revoke, {5, 9}, on_hold, {3, 0}},
      {"revoked with one holder, on hold before", revoke, {5}, on_hold, {3, 0}},
      {"revoked with its only holder matched before", revoke, {5}, matched_five, {0, 0}},
      {"revoked with no holder, matched before", revoke, {}, matched_five, {3, 0}},
      {"re-confirmed over two holders, on hold before", select_five, {5, 9}, on_hold, {3, 0}},
      {"the same contact over two holders", select_five, {5, 9}, resolved_five, {0, 0}},
      {"another contact's result before", select_five, {5, 9}, ShownMatch{"Conflict", "Resolved", 9}, {3, 0}},
  };
  for (const auto& c : cases) {
    DecisionImpact impact;
    // The last argument is the number of results that share this earlier state, so one call adds 3
    // to a counter at once.
    impact.count(c.before, planned_match_outcome(c.plan, c.holders), 3);
    EXPECT_EQ(impact, c.impact) << c.name;
  }
  // Counted result by result, the default one at a time.
  DecisionImpact both;
  // Calls add up in the same object: the unmatched result raises the second counter by one, the
  // matched one that loses its contact raises the first, which gives {1, 1}.
  both.count(unmatched, planned_match_outcome(revoke, {}));
  both.count(matched_five, planned_match_outcome(revoke, {}));
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(both, (DecisionImpact{1, 1}));
}

TEST(ResolutionAction, ActionTextsAreExact) {
  for (A action : {A::Activate, A::Change, A::Reconfirm, A::Revoke}) {
    EXPECT_EQ(parse_decision_action(decision_action_name(action)), action);
  }
  // Stored action texts are matched as a whole: a capital letter or a trailing blank gives no
  // action.
  EXPECT_EQ(parse_decision_action("Activate"), std::nullopt);
  EXPECT_EQ(parse_decision_action("revoke "), std::nullopt);
  EXPECT_EQ(decision_cause_code(A::Reconfirm), "USER_RECONFIRM");
}

TEST(HolderSetFingerprint, TheReferenceVectors) {
  {
    // Counts are announced ahead of the data: two holders here, then two entries for holder 7,
    // which the two add_entry calls supply, and none for holder 12, which therefore gets no such
    // call.
    HolderSetDigest digest("0123456789", 2);
    digest.begin_holder(7, 2);
    digest.add_entry(kHolderEntryImported, 3);
    digest.add_entry(kHolderEntryApp, 5);
    digest.begin_holder(12, 0);
    const auto done = digest.finish();
    ASSERT_TRUE(done.has_value());
    // The expected value is a fixed literal, so any change in what is fed to the digest, or in
    // which order, shows up here even if the code stays consistent with itself.
    EXPECT_EQ(hex_lower(*done), "166e76c9b5dd572a9ea9f620ee5ab27bfb701c3cd5bc12fe456f043606418fe1");
  }
  {
    // A key without holders is a valid input and has a fingerprint of its own; finish() does not
    // report it as a failure.
    HolderSetDigest digest("0123456789", 0);
    const auto done = digest.finish();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(hex_lower(*done), "84179eee729b170dc877590c4c89784882e7777748e9d0b433d5986006e48331");
  }
}

}  // namespace
}  // namespace tovren::domain
