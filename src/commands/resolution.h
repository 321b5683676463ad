// Shared-key conflict resolution commands.
// Each body takes the whole request and answers it exactly once.
//
// The paged commands run in the view command frame (commands/view_frame.h)
// over the ResolutionViews port and answer {"rows", "count", "revision",
// "next_offset"}; the rows are kept within the row budget, the revision is
// the workspace's preview revision in decimal text. Every failure of their
// own is a ViewError with the query message. Order of checks:
// - conflicts_keys_page and resolutions_ledger_page: the filter's compact
//   text at most 4,096 bytes, its form and its values (INVALID_FILTER), then
//   the page (INVALID_PAGE, VIEW_STALE), then the port;
// - conflicts_key_transactions_page: the key's normalized form and an
//   account of 1 or more (INVALID_FILTER), then the page, then the port;
// - conflicts_key_holders_page: the key's form (INVALID_FILTER), then the
//   page, then the port (a key without a current generation INVALID_FILTER).
// conflicts_key_review checks the key's form (INVALID_FILTER), then reads the
// port's review, then the reply's size (RESPONSE_TOO_LARGE). resolution_apply
// carries the resolution message on every failure: the request
// (INVALID_RESOLUTION_REQUEST), then the service (gate, clock, writer).
// The frame itself refuses a missing argument, a key that is not a JSON
// string and an account that is neither null nor a JSON integer in the
// signed 64-bit range with the shell's argument text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "app/command_request.h"
#include "app/session_controller.h"
#include "application/committed/resolution_apply.h"
#include "application/committed/resolution_views.h"
#include "base/json.h"
#include "domain/view_error.h"
#include "infrastructure/committed/resolution_views.h"

namespace tovren::commands {

void conflicts_key_holders_page(app::CommandRequest request);
void conflicts_key_review(app::CommandRequest request);
void conflicts_key_transactions_page(app::CommandRequest request);
void conflicts_keys_page(app::CommandRequest request);
void resolution_apply(app::CommandRequest request);
void resolutions_ledger_page(app::CommandRequest request);

// The longest filter text, written back as compact JSON.
inline constexpr std::size_t kMaxResolutionFilterBytes = 4'096;

// The filters as the commands read them; INVALID_FILTER for any fault.
std::expected<committed::SharedKeyFilter, domain::ViewError> parse_shared_key_filter(const json::Json& filter);
std::expected<committed::LedgerFilter, domain::ViewError> parse_ledger_filter(const json::Json& filter);

using ResolutionReply = std::expected<json::Json, domain::ViewError>;

// The commands' work after the frame's session check.
ResolutionReply run_conflicts_keys_page(const committed_services::ResolutionViews& views,
                                        const app::SessionTicket& ticket, const json::Json& filter,
                                        const json::Json& page);
ResolutionReply run_resolutions_ledger_page(const committed_services::ResolutionViews& views,
                                            const app::SessionTicket& ticket, const json::Json& filter,
                                            const json::Json& page);
ResolutionReply run_key_transactions_page(const committed_services::ResolutionViews& views,
                                          const app::SessionTicket& ticket, std::string_view key,
                                          std::optional<std::int64_t> account, const json::Json& page);
ResolutionReply run_key_holders_page(const committed_services::ResolutionViews& views,
                                     const app::SessionTicket& ticket, std::string_view key, const json::Json& page);

// The longest decision request, written back as compact JSON.
inline constexpr std::size_t kMaxResolutionRequestBytes = 4'096;

// The request of resolution_apply: an object of the five fields ("key",
// "action", "generation", "revision" required, "contact_id" optional or
// null) or the array [key, action, contact_id, generation, revision]; the
// revision a decimal text with an optional sign ("007" reads as 7, "-0" as
// 0). Any fault is INVALID_RESOLUTION_REQUEST with the resolution message.
std::expected<committed::ResolutionRequest, domain::ViewError> parse_resolution_request(const json::Json& request);

// {"code", "key", "action", "state", "decision_id", "generation", "revision",
// "transactions_updated", "transactions_changed",
// "transactions_staying_unmatched"}: the key's results rewritten, those of
// them whose status, conflict state or contact changed, and those that stay
// Unmatched.
json::Json resolution_applied_json(const committed::ResolutionApplied& applied);

// The KeyReview object, fields in their order.
json::Json key_review_json(const committed::KeyReview& review);

// In order: the key's form (INVALID_FILTER), the port's review, the reply
// size (RESPONSE_TOO_LARGE above kMaxViewReplyBytes).
ResolutionReply run_key_review(const committed_services::ResolutionViews& views, const app::SessionTicket& ticket,
                               std::string_view key);

// The rows as the replies write them.
json::Json shared_key_row_json(const committed::SharedKeyRow& row);
json::Json ledger_row_json(const committed::LedgerRow& row);
json::Json key_transaction_row_json(const committed::KeyTransactionRow& row);
json::Json key_holder_row_json(const committed::KeyHolderRow& row);

}  // namespace tovren::commands
