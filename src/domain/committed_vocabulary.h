// The closed vocabularies that describe committed transactions in views and
// filters. Each value has an ordinal (its number in the typed form) and an
// exact, case-sensitive name; names are what travels and is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovren::domain {

enum class ResultsSection : std::uint8_t { Matching = 0, Outgoing = 1, InstantSale = 2 };
enum class MatchStatus : std::uint8_t {
  Matched = 0,
  Unmatched = 1,
  Conflict = 2,
  NotMatchable = 3,
  NotApplicable = 4,
};
// 0 is "no conflict": a transaction's state, never a value a filter asks for.
enum class ConflictState : std::uint8_t { None = 0, Unresolved = 1, Resolved = 2, NeedsReview = 3 };
enum class ReviewState : std::uint8_t { NoReview = 0, Approved = 1, Revoked = 2 };
// The direction of a committed transaction, from its stored label: "دائن"
// is Credit, "مدين" is Debit, every other text Unrecognized.
enum class Direction : std::uint8_t { Credit = 0, Debit = 1, Unrecognized = 2 };
// Canonical is the oldest first (time, then transaction number, ascending);
// NewestFirst is the same order reversed.
enum class ResultsSort : std::uint8_t { Canonical = 0, AmountAscending = 1, AmountDescending = 2, NewestFirst = 3 };

std::string_view results_section_name(ResultsSection value);
std::string_view match_status_name(MatchStatus value);
std::string_view conflict_state_name(ConflictState value);  // None has the name "None"
std::string_view review_state_name(ReviewState value);
// "دائن" or "مدين"; Unrecognized has no label (an empty text).
std::string_view direction_label(Direction value);
std::string_view results_sort_name(ResultsSort value);

std::optional<ResultsSection> results_section_from_name(std::string_view name);
std::optional<MatchStatus> match_status_from_name(std::string_view name);
// Only "Unresolved", "Resolved" and "NeedsReview"; "None" is not accepted.
std::optional<ConflictState> conflict_state_from_name(std::string_view name);
std::optional<ReviewState> review_state_from_name(std::string_view name);
// Compares the label's bytes exactly with the two labels (no trimming, no
// normalisation): Credit, Debit, else Unrecognized. Never fails.
Direction direction_from_label(std::string_view label);
std::optional<ResultsSort> results_sort_from_name(std::string_view name);

}  // namespace tovren::domain
