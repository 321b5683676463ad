// The instant-sale review vocabulary.
#include "domain/instant_sale_review.h"

#include <array>

#include "base/hex.h"
#include "domain/instant_sale_bulk.h"

namespace tovren::domain {

bool is_review_key(std::string_view text) { return is_lower_hex(text, kReviewKeyLength); }

// A failed account check hides the other problems: account_id 0 together with a malformed
// request_id yields ACCOUNT_SCOPE_REQUIRED, so a default-constructed request fails here first.
std::expected<void, ViewError> check_review_request(const ReviewRequest& request) {
  if (request.account_id < 1 || request.account_id > kMaxReviewIdentifier) {
    return std::unexpected(view_error("ACCOUNT_SCOPE_REQUIRED"));
  }
  // The transaction, revision and key checks share one error code. Revision 0 passes and has no
  // upper bound, unlike the identifiers.
  if (request.transaction_id < 1 || request.transaction_id > kMaxReviewIdentifier || request.revision < 0 ||
      !is_review_key(request.request_id)) {
    return std::unexpected(view_error("INVALID_FILTER"));
  }
  return {};
}

// The conflict argument is read only when status is Conflict; Matched with Unresolved still gives
// ContactMatched.
OperationalClassification revocation_classification(MatchStatus status, ConflictState conflict) {
  switch (status) {
    case MatchStatus::Matched: return OperationalClassification::ContactMatched;
    case MatchStatus::Unmatched: return OperationalClassification::AwaitingDecision;
    case MatchStatus::NotMatchable: return OperationalClassification::NotMatchableNeutral;
    case MatchStatus::NotApplicable: return OperationalClassification::NoMatchingNeeded;
    case MatchStatus::Conflict:
      switch (conflict) {
        case ConflictState::Unresolved: return OperationalClassification::ConflictUnresolved;
        case ConflictState::Resolved: return OperationalClassification::ResolvedByDecision;
        case ConflictState::NeedsReview: return OperationalClassification::ConflictNeedsReview;
        case ConflictState::None: return OperationalClassification::NotCurrent;
      }
  }
  // Also reached when a Conflict carries a conflict state outside the four listed, because the
  // inner switch then falls through to here.
  return OperationalClassification::NotCurrent;
}

// Whole-text, case-sensitive comparison. Keep the array size equal to the number of entries: a
// spare element would be an empty view, and empty text would then match.
bool is_underlying_reason(std::string_view text) {
  static constexpr std::array<std::string_view, 9> kReasons = {
      "UniqueHolder", "NoHolder", "SharedKey", "ResolutionNeedsReview", "NoPhone",
      "Invalid", "UnsupportedFormat", "Ambiguous", "TypeHasNoMatchingField"};
  for (const std::string_view reason : kReasons) {
    if (text == reason) return true;
  }
  return false;
}

}  // namespace tovren::domain
