// The account views: the current account (current_account), the account
// catalog (accounts_catalog_page), one account's activation periods
// (account_activation_periods_page), one account's balance chain
// (accounts_chain_page) and the account card of the results filter's one
// account with its money totals (accounts_page). Each reads one snapshot of
// the committed reader's browse face, after the command's argument checks,
// and writes nothing. Every failure is a ViewError with the query message
// (ACCOUNT_SCOPE_REQUIRED keeps its own).
//
// Order of checks:
// - catalog: the page (INVALID_PAGE, VIEW_STALE); in the snapshot the page's
//   revision (VIEW_STALE).
// - activation periods: accountId a JSON integer (INVALID_FILTER), the page,
//   accountId in 1 .. 2^53 - 1 (INVALID_FILTER); in the snapshot the
//   revision, then the account (NOT_FOUND).
// - chain: the page, accountId in range (INVALID_FILTER); in the snapshot the
//   revision, the account (NOT_FOUND), then the walk over the whole chain
//   (an unreadable balance anywhere is PERSISTENCE_UNAVAILABLE).
// - accounts page: the filter (INVALID_FILTER, ACCOUNT_SCOPE_REQUIRED), the
//   page, the filter's limits (INVALID_FILTER); in the snapshot the accounts
//   and imports it names (INVALID_FILTER), the revision (VIEW_STALE), a stale
//   match state the filter depends on (MATCH_STATE_NOT_CURRENT), the totals
//   (PERSISTENCE_UNAVAILABLE, TOTAL_OVERFLOW), the card and chain of each
//   account on the page, the row budget and the reply cap.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_controller.h"
#include "application/committed/committed_reader.h"
#include "base/json.h"
#include "domain/committed_filter.h"
#include "domain/signed_decimal.h"
#include "domain/view_error.h"
#include "infrastructure/committed/browse.h"

namespace tovren::commands {

using AccountViewReply = std::expected<json::Json, domain::ViewError>;

// {"revision", "choice_required", "head", "legacy_choice"}.
json::Json current_account_json(const committed::CurrentAccountState& state);

AccountViewReply run_current_account(const committed_services::CommittedReader& reader,
                                     const app::SessionTicket& ticket);
AccountViewReply run_accounts_catalog_page(const committed_services::CommittedReader& reader,
                                           const app::SessionTicket& ticket, const json::Json& page);
AccountViewReply run_activation_periods_page(const committed_services::CommittedReader& reader,
                                             const app::SessionTicket& ticket, const json::Json& account_id,
                                             const json::Json& page);
AccountViewReply run_accounts_chain_page(const committed_services::CommittedReader& reader,
                                         const app::SessionTicket& ticket, std::int64_t account_id, bool breaks_only,
                                         const json::Json& page);
AccountViewReply run_accounts_page(const committed_services::CommittedReader& reader, const app::SessionTicket& ticket,
                                   const json::Json& filter, const json::Json& page);

// A JSON integer (no fraction, no exponent) within the signed 64-bit range.
std::optional<std::int64_t> json_int64(const json::Json& value);

// One link of a balance chain judged against the link before it.
struct ChainBreak {
  bool is_break = false;
  std::optional<std::string> previous_balance_after;  // money text, when a break
};
// The break rule: a link breaks the chain when the link before it has a
// balance after, this one a balance before, and the two differ in value.
// `previous` becomes this link's balance after (none without one). A present
// balance that is not "-" (optional) and 1 to 32,769 digits refuses.
std::optional<ChainBreak> detect_chain_break(std::optional<domain::SignedDecimal>& previous,
                                             const std::optional<std::string>& balance_before,
                                             const std::optional<std::string>& balance_after);

// Whether the filter selects by match-derived state: a Matching or
// InstantSale section, statuses, conflict states or review states, a phone
// key search resolved to a key, or a contact prefix search.
bool filter_uses_match_state(const domain::CommittedFilter& filter);

}  // namespace tovren::commands
