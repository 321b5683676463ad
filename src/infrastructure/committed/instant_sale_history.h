// The review history of one transaction of one account: its review events
// page by page, oldest first, with the transaction's current review state
// and the preview revision, all read in the one read transaction of the
// caller's snapshot.
//
// Order: the request's own checks (ACCOUNT_SCOPE_REQUIRED for the account's
// range, INVALID_FILTER for the transaction's, INVALID_PAGE for the limit,
// the offset and the revision), then on the snapshot the account
// (ACCOUNT_SCOPE_REQUIRED), the transaction among the account's active ones
// (INSTANT_SALE_HISTORY_UNKNOWN: an unknown transaction, one of another
// account and one no longer active show no events), the revision when one
// is pinned (VIEW_STALE), the latest event, the total and the page. Every
// statement failure, and an event row that does not decode, is
// PERSISTENCE_UNAVAILABLE. The event reads go through ix_review_event_txn
// by name, so they never scan the table.
//
// Contract: reads only; runs on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/sqlite_connection.h"
#include "domain/committed_vocabulary.h"
#include "domain/view_error.h"
#include "infrastructure/committed/instant_sale_review.h"

namespace tovren::committed {

// The largest page of events.
inline constexpr std::uint32_t kMaxHistoryPageLimit = 100;

struct HistoryRequest {
  std::optional<std::int64_t> revision;  // >= 0 when present
  std::int64_t account_id = 0;
  std::int64_t transaction_id = 0;
  std::int64_t offset = 0;
  std::uint32_t limit = 0;  // 1 .. 100
  bool operator==(const HistoryRequest&) const = default;
};

struct HistoryPage {
  std::int64_t transaction_id = 0;
  std::vector<ReviewEventRow> events;  // ascending event id
  domain::ReviewState review_state = domain::ReviewState::NoReview;
  std::string revision;  // decimal: the current preview revision
  std::optional<std::int64_t> next_offset;
  bool operator==(const HistoryPage&) const = default;
};

// The request's own checks (see above).
std::expected<void, domain::ViewError> check_history_request(const HistoryRequest& request);

// The checks, then the reads on `connection` (a read snapshot).
std::expected<HistoryPage, domain::ViewError> read_history_page(sqlite::Connection& connection,
                                                                const HistoryRequest& request);

}  // namespace tovren::committed
