// The committed results page (committed_results_page): one page of the
// committed transactions of one account under a filter, in the filter's
// sort order, with the number the whole filter selects, the count of each
// account on the page, whether the filter's scope holds stale match states,
// and the revision the page was read at. All of it is read in one snapshot.
//
// Checks, in this order (the first failure answers): the filter
// (INVALID_FILTER, ACCOUNT_SCOPE_REQUIRED unless it names exactly one
// account), the page (INVALID_PAGE, VIEW_STALE for a later page without a
// revision), the filter's limits (INVALID_FILTER); then in the snapshot the
// page's revision (VIEW_STALE), the names the filter gives (INVALID_FILTER),
// stale match states when the filter selects by match results
// (MATCH_STATE_NOT_CURRENT), the row budget (RESPONSE_TOO_LARGE when the
// first row alone passes it; a later row that would pass it ends the page
// before it) and the reply cap (RESPONSE_TOO_LARGE).
#pragma once

#include <cstdint>
#include <expected>

#include "app/session_controller.h"
#include "application/committed/committed_reader.h"
#include "base/json.h"
#include "domain/committed_filter.h"
#include "domain/page_definition.h"
#include "domain/view_error.h"
#include "infrastructure/committed/browse.h"

namespace tovren::commands {

// The shared writers of a result row's vocabularies: the member
// "save_contact" {"eligible", "reason"}, a member `key` with the review
// state's name, and the member "operational_classification".
void write_save_contact(json::Json& object, const committed::SaveContactEligibility& eligibility);
void write_review_state(json::Json& object, std::string_view key, domain::ReviewState state);
void write_operational_classification(json::Json& object, domain::OperationalClassification classification);

// The row as the page writes it: 24 members, the first four left out when
// the row has no value for them, the nullable others written as null.
json::Json result_row_json(const committed::CommittedResultRow& row);

// The reads inside the snapshot, after the arguments were checked; answers
// the reply object.
std::expected<json::Json, domain::ViewError> read_results_page(committed::CommittedQueries& queries,
                                                               const domain::CommittedFilter& filter,
                                                               const domain::PageDefinition& page);

// The work of committed_results_page after the session check.
std::expected<json::Json, domain::ViewError> run_results_page(const committed_services::CommittedReader& reader,
                                                              const app::SessionTicket& ticket,
                                                              const json::Json& filter, const json::Json& page);

}  // namespace tovren::commands
