// A bulk approval of instant sales: a selection of one account's credit
// transactions, summarised before the user confirms it and bound to what
// the summary showed by a membership digest. The digest is SHA-256 over the
// plain manifest "instant-sale-bulk/v1:<account>:<revision>:<count>:<total>:
// <ids ascending, comma separated>", so any write that moves the preview
// revision, another total or another set of ids gives another digest.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/view_error.h"

namespace tovren::domain {

// The most ids one selection may name.
inline constexpr std::size_t kMaxBulkSelection = 200;
// The length of a membership digest in hexadecimal.
inline constexpr std::size_t kMembershipDigestLength = 64;

struct BulkApprovalRequest {
  std::vector<std::int64_t> transaction_ids;  // ascending, as the commands hand them over
  std::int64_t account_id = 0;
  std::int64_t revision = 0;  // the preview revision the caller last saw
  std::string batch_id;           // the confirm only
  std::string membership_digest;  // the confirm only
  bool operator==(const BulkApprovalRequest&) const = default;
};

// One requested id as evaluated against the workspace. An unknown member
// (not an active transaction of the account) carries nothing else.
struct BulkMember {
  enum class Presence : std::uint8_t { Unknown, Found };
  Presence presence = Presence::Unknown;
  std::optional<std::int64_t> latest_event_id;
  bool latest_is_approved = false;
  std::string amount_minor;  // non-negative decimal digits without leading zeros
  std::optional<std::string> status;
  std::optional<std::string> conflict_state;
  std::optional<std::string> reason;
  std::optional<std::string> normalized_key;
  std::optional<std::string> rule_version;
  std::int64_t transaction_id = 0;
  bool fresh = false;
  bool eligible = false;
  bool operator==(const BulkMember&) const = default;

  // Found, fresh, eligible, and not approved now.
  bool ready() const { return presence == Presence::Found && fresh && eligible && !latest_is_approved; }
};

struct BulkIneligible {
  std::uint32_t not_eligible = 0;
  std::uint32_t already_approved = 0;
  std::uint32_t stale = 0;
  std::uint32_t unknown_transaction = 0;
  bool operator==(const BulkIneligible&) const = default;
};

struct BulkSummary {
  std::uint32_t count = 0;
  std::string total_amount_minor;  // decimal
  std::string revision;            // decimal
  std::string membership_digest;   // 64 lower-case hexadecimal digits
  bool eligible = false;           // every member ready
  BulkIneligible ineligible;
  bool operator==(const BulkSummary&) const = default;
};

struct BulkConfirmation {
  std::string batch_id;
  std::vector<std::int64_t> approved;  // ascending
  std::string revision;                // decimal
  bool already_applied = false;
  bool operator==(const BulkConfirmation&) const = default;
};

// In this order: an empty list (INSTANT_SALE_BATCH_EMPTY); any id outside
// 1 .. 2^53 - 1, the whole list scanned first, then the first repeated id
// (INSTANT_SALE_DUPLICATE_IDENTITY); more than 200 ids
// (INSTANT_SALE_BATCH_TOO_LARGE).
std::expected<void, ViewError> check_bulk_selection(const std::vector<std::int64_t>& transaction_ids);

// The request's own checks before any lease: the account in 1 .. 2^53 - 1
// (ACCOUNT_SCOPE_REQUIRED), the selection, a revision of at least 0
// (INVALID_FILTER); with `confirm`, also the batch id (32) and the digest
// (64) as lower-case hexadecimal (INVALID_FILTER).
std::expected<void, ViewError> check_bulk_request(const BulkApprovalRequest& request, bool confirm);

// The sum of two non-negative decimal digit strings, without overflow.
std::string add_decimal(std::string_view a, std::string_view b);

// The manifest the digest hashes.
std::string membership_manifest(std::int64_t account_id, std::int64_t revision, std::size_t count,
                                std::string_view total_amount_minor, std::vector<std::int64_t> transaction_ids);

// The summary of the members evaluated at `revision`. Cannot fail.
BulkSummary summarize_bulk_members(const BulkApprovalRequest& request, std::int64_t revision,
                                   const std::vector<BulkMember>& members);

}  // namespace tovren::domain
