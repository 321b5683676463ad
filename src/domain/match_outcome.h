// The match outcome rule: how a transaction's matching input, the number of
// holders of its phone key and the key's current resolution decide the
// stored match result. The statement matching of an import, the contact
// matching, the commit and the re-evaluation all apply this one rule, so the
// same inputs give the same result everywhere.
//
// The codes are those of the scratch database; the workspace stores the
// names (MatchStatus and ConflictState names in committed_vocabulary.h, the
// resolution states below). Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "domain/committed_vocabulary.h"

namespace tovren::domain {

// The state of a resolution decision: "Active", "NeedsReview", "Superseded",
// "Revoked". A key's current pointer never holds Superseded.
enum class ResolutionState : std::uint8_t { Active = 0, NeedsReview = 1, Superseded = 2, Revoked = 3 };

std::string_view resolution_state_name(ResolutionState state);

// Exact, case-sensitive; none for any other text.
std::optional<ResolutionState> parse_resolution_state(std::string_view text);

// A key's resolution as the outcome rule uses it: the selected contact and
// the decision's state (none when its text is not one of the four).
struct ResolutionSummary {
  std::int64_t selected_contact_id = 0;
  std::optional<ResolutionState> state;
  bool operator==(const ResolutionSummary&) const = default;
};

// What a transaction offers to matching (`match_input_variant`).
enum class MatchInputVariant : std::uint8_t {
  NoMatchingField = 0,  // the type has no matching field
  NotMatchable = 1,     // the matching field holds no usable phone; carries a reason index
  Key = 2,              // a usable key
};

// The reason indexes of NotMatchable (`match_input_reason`).
inline constexpr std::uint8_t kInputNoPhone = 0;
inline constexpr std::uint8_t kInputInvalid = 1;
inline constexpr std::uint8_t kInputUnsupportedFormat = 2;
inline constexpr std::uint8_t kInputAmbiguous = 3;

// "NoPhone", "Invalid", "UnsupportedFormat", "Ambiguous" for 0 to 3.
std::string_view match_input_reason_text(std::uint8_t reason_index);

// The reason texts of a match result.
inline constexpr std::string_view kReasonUniqueHolder = "UniqueHolder";
inline constexpr std::string_view kReasonNoHolder = "NoHolder";
inline constexpr std::string_view kReasonSharedKey = "SharedKey";
inline constexpr std::string_view kReasonResolutionNeedsReview = "ResolutionNeedsReview";
inline constexpr std::string_view kReasonTypeHasNoMatchingField = "TypeHasNoMatchingField";

struct MatchOutcome {
  std::optional<std::int64_t> attributed_contact;
  std::string_view reason;  // one of the texts above or of match_input_reason_text
  ConflictState conflict = ConflictState::None;
  MatchStatus status = MatchStatus::NotApplicable;
  bool operator==(const MatchOutcome&) const = default;
};

// First matching rule wins: no matching field (NotApplicable); not
// matchable (NotMatchable with the reason's text); no holder (Unmatched);
// a resolution in NeedsReview (Conflict, NeedsReview); one holder (Matched,
// attributed to an Active resolution's selected contact, else to
// `single_holder`); two or more holders (Conflict: Resolved to an Active
// resolution's selected contact, else Unresolved). Every variant code other
// than 0 and 1 is a key; `reason_index` is read for NotMatchable only and
// must be 0 to 3. A Superseded or Revoked resolution counts as none.
MatchOutcome decide_match_outcome(std::uint8_t input_variant, std::uint8_t reason_index, std::uint64_t holder_count,
                                  std::optional<std::int64_t> single_holder,
                                  const std::optional<ResolutionSummary>& resolution);

}  // namespace tovren::domain
