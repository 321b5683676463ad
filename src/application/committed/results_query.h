// The preparation of a committed-results query, shared by the results page
// and the export of filtered results: inside one snapshot, the filter's
// names are checked, the revision is read, the filter's scope is asked for
// stale match states, and the selected transactions are counted.
//
// A stale scope refuses the query (MATCH_STATE_NOT_CURRENT) only when the
// filter selects by match results: a Matching or InstantSale section, a
// status, conflict-state or review-state selection, a phone-key search
// (a phone_key_exact term that gave a key) or a contact-name search.
// Otherwise the query stands with its stale flag set.
//
// Runs on the snapshot's thread; writes nothing.
#pragma once

#include <cstdint>
#include <expected>

#include "domain/committed_filter.h"
#include "domain/view_error.h"
#include "infrastructure/committed/browse.h"

namespace tovren::committed_services {

struct PreparedResultsQuery {
  domain::CommittedFilter filter;
  std::int64_t revision = 0;  // the snapshot's preview revision
  std::uint64_t total = 0;    // transactions the whole filter selects
  bool stale = false;         // a transaction of the filter's base scope is not current
  bool every_statement = false;  // a number search set the filter's statement aside
};

// Whether the filter selects by stored match results (see above).
bool selects_by_match_results(const domain::CommittedFilter& filter);

// In this order, the first failure answering: check_results_filter
// (INVALID_FILTER), then a search by transaction number sets the statement
// choice aside (set_aside_statement_for_number_search), workspace_state, has_stale_results, the stale rule
// (MATCH_STATE_NOT_CURRENT), results_count.
std::expected<PreparedResultsQuery, domain::ViewError> prepare_results_query(committed::CommittedQueries& queries,
                                                                             const domain::CommittedFilter& filter);

}  // namespace tovren::committed_services
