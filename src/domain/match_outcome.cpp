// The outcome table and the resolution-state names.
#include "domain/match_outcome.h"

#include <array>

namespace tovren::domain {
namespace {

// Maps resolution states and input reasons to their texts and back, and reduces a transaction's
// input variant, holder count and resolution to one match result. Both tables are indexed by code,
// so their order must follow ResolutionState and the reason indexes 0 to 3. decide_match_outcome
// is a chain of early returns in which each test relies on the ones before it having failed.
constexpr std::array<std::string_view, 4> kResolutionStateNames = {"Active", "NeedsReview", "Superseded", "Revoked"};
constexpr std::array<std::string_view, 4> kInputReasonTexts = {"NoPhone", "Invalid", "UnsupportedFormat", "Ambiguous"};

}  // namespace

std::string_view resolution_state_name(ResolutionState state) {
  // The index is not checked, so the state must be one of the four enumerators.
  return kResolutionStateNames[static_cast<std::size_t>(state)];
}

std::optional<ResolutionState> parse_resolution_state(std::string_view text) {
  for (std::size_t i = 0; i < kResolutionStateNames.size(); ++i) {
    if (kResolutionStateNames[i] == text) return static_cast<ResolutionState>(i);
  }
  return std::nullopt;
}

std::string_view match_input_reason_text(std::uint8_t reason_index) {
  return reason_index < kInputReasonTexts.size() ? kInputReasonTexts[reason_index] : std::string_view();
}

MatchOutcome decide_match_outcome(std::uint8_t input_variant, std::uint8_t reason_index, std::uint64_t holder_count,
                                  std::optional<std::int64_t> single_holder,
                                  const std::optional<ResolutionSummary>& resolution) {
  if (input_variant == static_cast<std::uint8_t>(MatchInputVariant::NoMatchingField)) {
    return {std::nullopt, kReasonTypeHasNoMatchingField, ConflictState::None, MatchStatus::NotApplicable};
  }
  if (input_variant == static_cast<std::uint8_t>(MatchInputVariant::NotMatchable)) {
    return {std::nullopt, match_input_reason_text(reason_index), ConflictState::None, MatchStatus::NotMatchable};
  }
  if (holder_count == 0) return {std::nullopt, kReasonNoHolder, ConflictState::None, MatchStatus::Unmatched};
  // A missing resolution and one whose state text was not recognised both become nullopt, which
  // equals neither NeedsReview nor Active, so the holder count alone decides.
  const std::optional<ResolutionState> state = resolution ? resolution->state : std::nullopt;
  // Tested before the holder count, so even a key with a single holder stays unattributed while
  // its resolution is in NeedsReview.
  if (state == ResolutionState::NeedsReview) {
    return {std::nullopt, kReasonResolutionNeedsReview, ConflictState::NeedsReview, MatchStatus::Conflict};
  }
  const bool active = state == ResolutionState::Active;
  if (holder_count == 1) {
    // `active` implies that `resolution` has a value, which makes the dereference valid.
    return {active ? std::optional<std::int64_t>(resolution->selected_contact_id) : single_holder,
            kReasonUniqueHolder, ConflictState::None, MatchStatus::Matched};
  }
  if (active) return {resolution->selected_contact_id, kReasonSharedKey, ConflictState::Resolved, MatchStatus::Conflict};
  return {std::nullopt, kReasonSharedKey, ConflictState::Unresolved, MatchStatus::Conflict};
}

}  // namespace tovren::domain
