// The committed-results query preparation.
#include "application/committed/results_query.h"

namespace tovren::committed_services {

// Prepares a results query and decides whether stale match results make it unanswerable. This
// predicate looks only at the filter; the preparation below asks the snapshot and combines the two
// answers. Filters that do not depend on match results are still counted when the scope is stale,
// and the flag travels with the result.
bool selects_by_match_results(const domain::CommittedFilter& filter) {
  using domain::ResultsSection;
  using Form = domain::SearchTarget::Form;
  if (filter.section == ResultsSection::Matching || filter.section == ResultsSection::InstantSale) return true;
  if (!filter.statuses.empty() || !filter.conflict_states.empty() || !filter.review_states.empty()) return true;
  if (filter.search) {
    // A phone search that yielded no key does not count as selecting by match results.
    if (filter.search->form == Form::PhoneKey && filter.search->key) return true;
    if (filter.search->form == Form::ContactPrefix) return true;
  }
  return false;
}

std::expected<PreparedResultsQuery, domain::ViewError> prepare_results_query(committed::CommittedQueries& queries,
                                                                             const domain::CommittedFilter& filter) {
  if (auto checked = queries.check_results_filter(filter); !checked) return std::unexpected(checked.error());
  PreparedResultsQuery prepared;
  prepared.filter = filter;
  // This edits the copy in place, so the calls below must use prepared.filter; passing the
  // caller's filter would count a different selection from the one returned.
  prepared.every_statement = domain::set_aside_statement_for_number_search(prepared.filter);
  auto revision = queries.workspace_state();
  if (!revision) return std::unexpected(revision.error());
  prepared.revision = *revision;
  auto stale = queries.has_stale_results(prepared.filter);
  if (!stale) return std::unexpected(stale.error());
  prepared.stale = *stale;
  // Decided before the count, so a refused query never pays for counting.
  if (prepared.stale && selects_by_match_results(prepared.filter)) {
    return std::unexpected(domain::view_error("MATCH_STATE_NOT_CURRENT"));
  }
  auto total = queries.results_count(prepared.filter);
  if (!total) return std::unexpected(total.error());
  prepared.total = *total;
  return prepared;
}

}  // namespace tovren::committed_services
