// Instant-sale review and frequent-number notice commands.
// Each body takes the whole request and answers it exactly once.
//
// instant_sale_bulk_summary (accountId, transactionIds, revision) summarises
// a selection and instant_sale_bulk_confirm (accountId, transactionIds,
// batchId, membershipDigest, revision) approves it against the summary's
// digest; frequent_notice_candidates (limit, after) pages the frequent
// numbers and frequent_notice_ignore (phoneKey) ignores one for good.
// instant_sale_approve and instant_sale_revoke (accountId, transactionId,
// revision, requestId) record one review; instant_sale_history (accountId,
// transactionId, page, revision) pages one transaction's review events;
// instant_sale_operational_counts (accountId, filter, pin) counts one
// account's transactions by operational class. All four run in the view
// command frame with every argument optional (a missing key reads as JSON
// null); their checks run in the order the functions below state, and the
// first failure answers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/command_request.h"
#include "app/session_controller.h"
#include "application/committed/committed_reader.h"
#include "application/committed/instant_sale.h"
#include "base/json.h"
#include "domain/committed_filter.h"
#include "domain/instant_sale_bulk.h"
#include "domain/instant_sale_review.h"
#include "domain/view_error.h"
#include "infrastructure/committed/browse.h"
#include "infrastructure/committed/frequent_notices.h"
#include "infrastructure/committed/instant_sale_history.h"

namespace tovren::commands {

void frequent_notice_candidates(app::CommandRequest request);
void frequent_notice_ignore(app::CommandRequest request);
void instant_sale_approve(app::CommandRequest request);
void instant_sale_bulk_confirm(app::CommandRequest request);
void instant_sale_bulk_summary(app::CommandRequest request);
void instant_sale_history(app::CommandRequest request);
void instant_sale_operational_counts(app::CommandRequest request);
void instant_sale_revoke(app::CommandRequest request);

// A JSON number written as an integer (no fraction, no exponent) from 1 to
// 2^53 - 1; none for anything else.
std::optional<std::int64_t> json_review_id(const json::Json& value);

// The review arguments: accountId (ACCOUNT_SCOPE_REQUIRED), then
// transactionId a JSON integer in the signed 64-bit range, revision and
// requestId JSON strings, the revision canonical decimal, the request id 32
// bytes, the transaction in 1 .. 2^53 - 1 and the request id lower-case
// hexadecimal (INVALID_FILTER).
std::expected<domain::ReviewRequest, domain::ViewError> parse_review_arguments(const json::Json& account_id,
                                                                              const json::Json& transaction_id,
                                                                              const json::Json& revision,
                                                                              const json::Json& request_id,
                                                                              domain::ReviewAction action);

// The parsed arguments, the exclusive hold of the service's gate (refused:
// WORKSPACE_BUSY, nothing else runs), the review and its reply
// {"transaction_id", "review_state", "operational_classification",
// "revision"}.
std::expected<json::Json, domain::ViewError> run_review(const committed_services::InstantSaleService& service,
                                                        const json::Json& account_id, const json::Json& transaction_id,
                                                        const json::Json& revision, const json::Json& request_id,
                                                        domain::ReviewAction action);

// The bulk arguments, in this order: accountId (ACCOUNT_SCOPE_REQUIRED);
// transactionIds an array (INSTANT_SALE_DUPLICATE_IDENTITY) of at most
// 65,536 bytes as compact JSON (INVALID_FILTER), each element a JSON integer
// in the signed 64-bit range (INSTANT_SALE_DUPLICATE_IDENTITY), then the
// selection checks; revision (and for the confirm batchId and
// membershipDigest) JSON strings, the revision canonical decimal, then the
// batch id and the digest lower-case hexadecimal of 32 and 64 characters
// (INVALID_FILTER). The ids come back sorted ascending. `batch_id` and
// `membership_digest` none is the summary.
std::expected<domain::BulkApprovalRequest, domain::ViewError> parse_bulk_arguments(
    const json::Json& account_id, const json::Json& transaction_ids, const json::Json& revision,
    const json::Json* batch_id, const json::Json* membership_digest);

// The parsed arguments, the gate (shared for the summary, exclusive for the
// confirm; refused: WORKSPACE_BUSY), the port call and its reply: the
// summary {"count", "total_amount_minor", "revision", "membership_digest",
// "eligible", "ineligible"} or the confirmation {"batch_id", "approved",
// "revision", "already_applied"}.
std::expected<json::Json, domain::ViewError> run_bulk_summary(const committed_services::InstantSaleService& service,
                                                              const json::Json& account_id,
                                                              const json::Json& transaction_ids,
                                                              const json::Json& revision);
std::expected<json::Json, domain::ViewError> run_bulk_confirm(const committed_services::InstantSaleService& service,
                                                              const json::Json& account_id,
                                                              const json::Json& transaction_ids,
                                                              const json::Json& batch_id,
                                                              const json::Json& membership_digest,
                                                              const json::Json& revision);

// The candidate arguments: limit a JSON integer 0 .. 4294967295; after, when
// present (null included), at most 4,096 bytes as compact JSON and an object
// of exactly "count" and "key" or an array of the two, count a non-negative
// JSON integer and key a string; then limit 1 .. 200, count 6 .. 2^53 - 1
// and the key's shape. Every refusal is INVALID_FILTER.
struct NoticeArguments {
  std::uint32_t limit = 0;
  std::optional<committed::NoticeCursor> after;
  bool operator==(const NoticeArguments&) const = default;
};
std::expected<NoticeArguments, domain::ViewError> parse_notice_arguments(const json::Json& limit,
                                                                        const std::optional<json::Json>& after);

// The parsed arguments, the shared hold of the gate (WORKSPACE_BUSY), the
// page {"candidates", "revision", "next_after"} within the reply cap.
std::expected<json::Json, domain::ViewError> run_notice_candidates(
    const committed_services::FrequentNoticeService& service, const json::Json& limit,
    const std::optional<json::Json>& after);

// The ignore's argument: phoneKey a string that is a normalized phone key
// (INVALID_FILTER); the key as given.
std::expected<std::string, domain::ViewError> parse_notice_key(const json::Json& phone_key);

// The exclusive hold of the gate first (WORKSPACE_BUSY, whatever the key),
// then the key read by parse_notice_key, the ignore and its reply
// {"phone_key", "ignored"}.
std::expected<json::Json, domain::ViewError> run_notice_ignore(const committed_services::FrequentNoticeService& service,
                                                               const json::Json& phone_key);

// The history arguments: accountId (ACCOUNT_SCOPE_REQUIRED); transactionId
// a JSON integer in the signed 64-bit range (INVALID_FILTER); the page's
// compact text at most 4,096 bytes, the page an object of exactly "offset"
// and "limit" or an array of the two, the revision absent (or null) or a
// canonical decimal string (INVALID_PAGE); the transaction in range
// (INVALID_FILTER); the limit 1 to 100 and the offset not negative
// (INVALID_PAGE). `revision` none is an absent key.
std::expected<committed::HistoryRequest, domain::ViewError> parse_history_arguments(
    const json::Json& account_id, const json::Json& transaction_id, const json::Json& page,
    const std::optional<json::Json>& revision);

// The parsed arguments, the shared hold of the service's gate (refused:
// WORKSPACE_BUSY), the page and its reply {"transaction_id", "events",
// "review_state", "revision", "next_offset"} within the whole-reply cap.
std::expected<json::Json, domain::ViewError> run_history(const committed_services::InstantSaleService& service,
                                                         const app::SessionTicket& ticket,
                                                         const json::Json& account_id,
                                                         const json::Json& transaction_id, const json::Json& page,
                                                         const std::optional<json::Json>& revision);

// The operational counts' arguments: accountId; the filter an object whose
// "accounts" is an array of exactly one such integer (both
// ACCOUNT_SCOPE_REQUIRED); the filter read as an account-scoped filter; the
// pin's compact text at most 4,096 bytes, its structure and its revision
// text (INVALID_PAGE); the filter's limits (INVALID_FILTER). `pin` null is no
// pin. Whether the filter's account is accountId is left to the snapshot.
struct OperationalCountsArguments {
  std::int64_t account_id = 0;
  domain::CommittedFilter filter;
  std::optional<std::int64_t> pinned_revision;
  bool operator==(const OperationalCountsArguments&) const = default;
};
std::expected<OperationalCountsArguments, domain::ViewError> parse_operational_counts_arguments(
    const json::Json& account_id, const json::Json& filter, const json::Json& pin);

// The counts: the arguments read by parse_operational_counts_arguments, then
// in one query snapshot: the account
// (ACCOUNT_SCOPE_REQUIRED), the filter's account being accountId
// (INSTANT_SALE_ACCOUNT_MISMATCH), the pinned revision (VIEW_STALE), the
// filter's imports (INVALID_FILTER), a stale match state the filter selects
// by (MATCH_STATE_NOT_CURRENT), and the counts.
std::expected<json::Json, domain::ViewError> run_operational_counts(const committed_services::CommittedReader& reader,
                                                                    const app::SessionTicket& ticket,
                                                                    const json::Json& account_id,
                                                                    const json::Json& filter, const json::Json& pin);

// The reads of the counts inside the snapshot (C1 to C8).
std::expected<json::Json, domain::ViewError> read_operational_counts(committed::CommittedQueries& queries,
                                                                     std::int64_t account_id,
                                                                     const domain::CommittedFilter& filter,
                                                                     std::optional<std::int64_t> pinned_revision);

}  // namespace tovren::commands
