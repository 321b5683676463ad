// The vocabulary of the instant-sale review: a credit transaction that no
// contact matched (Unmatched) or that could not be matched (NotMatchable)
// may be confirmed as a completed instant sale, and the confirmation may be
// withdrawn. A review request names the transaction, its account, the
// preview revision the caller's view was built on, the action and the
// caller's idempotency key; its outcome names the state and classification
// the transaction has after it, and the revision at which it applied.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "domain/committed_vocabulary.h"
#include "domain/operational_classification.h"
#include "domain/view_error.h"

namespace tovren::domain {

// The largest account, transaction and event identifier (2^53 - 1).
inline constexpr std::int64_t kMaxReviewIdentifier = 9'007'199'254'740'991;
// The length of a request id and of a batch id.
inline constexpr std::size_t kReviewKeyLength = 32;

// The caller's intent. The kind it writes is its code plus one: Approve
// writes Approved, Revoke writes Revoked.
enum class ReviewAction : std::uint8_t { Approve = 0, Revoke = 1 };

inline ReviewState review_kind_of(ReviewAction action) {
  return action == ReviewAction::Approve ? ReviewState::Approved : ReviewState::Revoked;
}

struct ReviewRequest {
  std::string request_id;  // 32 characters of 0-9 and a-f
  std::int64_t account_id = 0;
  std::int64_t transaction_id = 0;
  std::int64_t revision = 0;  // the preview revision the caller saw
  ReviewAction action = ReviewAction::Approve;
  bool operator==(const ReviewRequest&) const = default;
};

struct ReviewOutcome {
  std::string revision;  // decimal: the preview revision at which the review applied
  std::int64_t transaction_id = 0;
  ReviewState review_state = ReviewState::Approved;  // Approved or Revoked
  OperationalClassification operational_classification = OperationalClassification::CompletedInstantSale;
  bool operator==(const ReviewOutcome&) const = default;
};

// Exactly 32 bytes, each one of 0-9 and a-f (upper case refused).
bool is_review_key(std::string_view text);

// The checks made before any lease is taken, in this order: the account in
// 1 .. 2^53 - 1 (ACCOUNT_SCOPE_REQUIRED); the transaction in that range, a
// revision of at least 0 and the request id's form (INVALID_FILTER).
std::expected<void, ViewError> check_review_request(const ReviewRequest& request);

// The classification a revocation leaves for the match state it recorded:
// Matched ContactMatched, Unmatched AwaitingDecision, a Conflict by its
// conflict state (none: NotCurrent), NotMatchable NotMatchableNeutral,
// NotApplicable NoMatchingNeeded.
OperationalClassification revocation_classification(MatchStatus status, ConflictState conflict);

// The nine match reasons a review event may record.
bool is_underlying_reason(std::string_view text);

}  // namespace tovren::domain
