// The counts behind the results filter's status and section choices
// (committed_status_counts): the selected committed transactions of one
// account by match status, the same buckets within the matching section,
// and the sizes of the outgoing and instant-sale sections, all read in one
// snapshot and pinned to a revision the caller names.
//
// Checks, in this order (the first failure answers): the filter (INVALID_FILTER,
// ACCOUNT_SCOPE_REQUIRED when it names no account or more than one), the pin
// (INVALID_PAGE; its revision is read as a page revision, so "+5" and "05"
// pin 5), the filter's limits; then in the snapshot the pinned revision
// (VIEW_STALE), the accounts and imports the filter names (INVALID_FILTER),
// and any stale match state in the filter's base scope
// (MATCH_STATE_NOT_CURRENT, whatever else the filter selects).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/session_controller.h"
#include "application/committed/committed_reader.h"
#include "base/json.h"
#include "domain/committed_filter.h"
#include "domain/view_error.h"
#include "infrastructure/committed/browse.h"

namespace tovren::commands {

struct StatusCountsReply {
  std::string revision;  // decimal text of the preview revision read
  // The filter's selection with its statuses and conflict states ignored.
  committed::StatusBucketCounts counts;
  // The same selection with the section set to Matching.
  committed::StatusBucketCounts matching;
  // The whole filter (statuses and conflict states included) with the
  // section set to Outgoing, and to InstantSale.
  std::uint64_t outgoing = 0;
  std::uint64_t instant_sale = 0;
  bool operator==(const StatusCountsReply&) const = default;
};

// The reads inside the snapshot, after the arguments were checked.
std::expected<StatusCountsReply, domain::ViewError> read_status_counts(committed::CommittedQueries& queries,
                                                                      const domain::CommittedFilter& filter,
                                                                      std::optional<std::int64_t> pinned_revision);

// The work of committed_status_counts after the session check: the argument
// checks, then read_status_counts through the reader's query snapshot.
std::expected<StatusCountsReply, domain::ViewError> run_status_counts(
    const committed_services::CommittedReader& reader, const app::SessionTicket& ticket, const json::Json& filter,
    const json::Json& pin);

// {"all", "matched", "unmatched", "conflict", "unresolved", "needs_review",
// "resolved", "not_matchable", "not_applicable"}.
json::Json status_counts_json(const committed::StatusBucketCounts& counts);
// {"revision", "counts", "sections": {"matching", "outgoing", "instant_sale"}}.
json::Json status_counts_reply_json(const StatusCountsReply& reply);

}  // namespace tovren::commands
