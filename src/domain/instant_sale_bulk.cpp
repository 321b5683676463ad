// The bulk approval's selection checks, totals and membership digest.
#include "domain/instant_sale_bulk.h"

#include <algorithm>
#include <unordered_set>

#include "base/decimal_text.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "domain/instant_sale_review.h"

namespace tovren::domain {

// Validates a bulk selection, sums its members' amounts and ties the result to a digest.
// Validation stops at the first failing rule, while the summary goes through every member and
// counts why some are not ready. The summary's total, the revision and the requested ids then form
// one text whose SHA-256 is the membership digest, so the total must be complete before the text
// is built.
std::expected<void, ViewError> check_bulk_selection(const std::vector<std::int64_t>& transaction_ids) {
  if (transaction_ids.empty()) return std::unexpected(view_error("INSTANT_SALE_BATCH_EMPTY"));
  for (const std::int64_t id : transaction_ids) {
    if (id < 1 || id > kMaxReviewIdentifier) return std::unexpected(view_error("INSTANT_SALE_DUPLICATE_IDENTITY"));
  }
  std::unordered_set<std::int64_t> seen;
  seen.reserve(transaction_ids.size());
  for (const std::int64_t id : transaction_ids) {
    if (!seen.insert(id).second) return std::unexpected(view_error("INSTANT_SALE_DUPLICATE_IDENTITY"));
  }
  // Tested last, so 300 ids with a repeat among them are refused as a duplicate, not as too large.
  if (transaction_ids.size() > kMaxBulkSelection) return std::unexpected(view_error("INSTANT_SALE_BATCH_TOO_LARGE"));
  return {};
}

std::expected<void, ViewError> check_bulk_request(const BulkApprovalRequest& request, bool confirm) {
  if (request.account_id < 1 || request.account_id > kMaxReviewIdentifier) {
    return std::unexpected(view_error("ACCOUNT_SCOPE_REQUIRED"));
  }
  if (auto selection = check_bulk_selection(request.transaction_ids); !selection) return selection;
  if (request.revision < 0) return std::unexpected(view_error("INVALID_FILTER"));
  // A preview may leave the batch id and digest empty, as they are examined only when confirming.
  if (confirm && (!is_review_key(request.batch_id) ||
                  !is_lower_hex(request.membership_digest, kMembershipDigestLength))) {
    return std::unexpected(view_error("INVALID_FILTER"));
  }
  return {};
}

// Adds from the last digit, collecting the result backwards. For "95" and "7", 5+7 writes 2 and
// carries 1, 9+1 writes 0 and carries 1, and a final round writes that 1; "201" reversed is "102".
// Both inputs must hold digits only.
std::string add_decimal(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(std::max(a.size(), b.size()) + 1);
  int carry = 0;
  for (std::size_t i = 0; i < a.size() || i < b.size() || carry != 0; ++i) {
    int digit = carry;
    if (i < a.size()) digit += a[a.size() - 1 - i] - '0';
    if (i < b.size()) digit += b[b.size() - 1 - i] - '0';
    out.push_back(static_cast<char>('0' + digit % 10));
    carry = digit / 10;
  }
  while (out.size() > 1 && out.back() == '0') out.pop_back();
  // Two empty texts run no round at all, and their sum is still "0".
  if (out.empty()) out = "0";
  std::reverse(out.begin(), out.end());
  return out;
}

std::string membership_manifest(std::int64_t account_id, std::int64_t revision, std::size_t count,
                                std::string_view total_amount_minor, std::vector<std::int64_t> transaction_ids) {
  // Sorting makes the text independent of selection order, and works on a by-value copy. Account
  // 7, revision 3, ids 12 and 5 and total 900 give "instant-sale-bulk/v1:7:3:2:900:5,12".
  std::sort(transaction_ids.begin(), transaction_ids.end());
  std::string manifest = "instant-sale-bulk/v1:";
  manifest += integer_text(account_id);
  manifest += ':';
  manifest += integer_text(revision);
  manifest += ':';
  manifest += integer_text(static_cast<std::int64_t>(count));
  manifest += ':';
  manifest += total_amount_minor;
  manifest += ':';
  for (std::size_t i = 0; i < transaction_ids.size(); ++i) {
    if (i > 0) manifest += ',';
    manifest += integer_text(transaction_ids[i]);
  }
  return manifest;
}

BulkSummary summarize_bulk_members(const BulkApprovalRequest& request, std::int64_t revision,
                                   const std::vector<BulkMember>& members) {
  BulkSummary summary;
  std::string total = "0";
  for (const BulkMember& member : members) {
    if (member.presence == BulkMember::Presence::Unknown) {
      // An unknown member carries no amount, so it must be skipped before the addition.
      ++summary.ineligible.unknown_transaction;
      continue;
    }
    // Every found member counts towards the total, including those found ineligible below.
    total = add_decimal(total, member.amount_minor);
    // Each member adds to at most one counter, the first that applies: one both stale and already
    // approved counts as stale.
    if (!member.fresh) {
      ++summary.ineligible.stale;
    } else if (!member.eligible) {
      ++summary.ineligible.not_eligible;
    } else if (member.latest_is_approved) {
      ++summary.ineligible.already_approved;
    }
  }
  summary.count = static_cast<std::uint32_t>(request.transaction_ids.size());
  summary.total_amount_minor = std::move(total);
  summary.revision = integer_text(revision);
  // All four counters at zero means that no member was held back.
  summary.eligible = summary.ineligible == BulkIneligible{};
  // The digest binds the revision the members were evaluated at, passed separately, not the one in
  // the request.
  const std::string manifest = membership_manifest(request.account_id, revision, request.transaction_ids.size(),
                                                   summary.total_amount_minor, request.transaction_ids);
  const Sha256Digest digest = sha256(std::string_view(manifest));
  summary.membership_digest = hex_lower(digest);
  return summary;
}

}  // namespace tovren::domain
