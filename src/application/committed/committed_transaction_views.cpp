// The transaction, import occurrences and findings operations of the
// committed views port: each runs its reader in one read frame.
#include <optional>
#include <utility>

#include "application/committed/committed_views.h"

namespace tovren::committed_services {

// Four queries share one path here: read_view_value opens a read frame, the lambda passes the
// frame's connection and preview revision to a reader function, and the value or error is carried
// back out. Rows and revision therefore come from the same snapshot. The paged operations pass the
// address of their page so that the frame can check its revision first, while the detail passes
// null and has no such check.
std::expected<committed::TransactionDetail, ViewError> CommittedViews::transaction_detail(
    const app::SessionTicket& ticket, std::string_view transaction_number) const {
  return read_view_value<committed::TransactionDetail>(ticket, nullptr, [&](ViewFrame& frame) {
    // The predicate and the fingerprint both derive from the rule set given to the constructor, so
    // the reader judges freshness by one consistent pair.
    const committed::FreshnessRule rule{freshness_predicate(), matching_fingerprint()};
    return committed::read_transaction_detail(frame.snapshot.connection(), transaction_number, rule,
                                              frame.matching_current, frame.preview_revision);
  });
}

std::expected<committed::OccurrencePage, ViewError> CommittedViews::transaction_occurrences_page(
    const app::SessionTicket& ticket, std::string_view transaction_number, const domain::PageDefinition& page) const {
  // The page serves twice: the frame compares its revision, then the reader uses it to select
  // rows.
  return read_view_value<committed::OccurrencePage>(ticket, &page, [&](ViewFrame& frame) {
    return committed::read_transaction_occurrences_page(frame.snapshot.connection(), transaction_number, page,
                                                        frame.preview_revision);
  });
}

std::expected<committed::OccurrencePage, ViewError> CommittedViews::import_occurrences_page(
    const app::SessionTicket& ticket, std::int64_t import_id,
    const std::vector<committed::OccurrenceClassification>& filter, const domain::PageDefinition& page) const {
  return read_view_value<committed::OccurrencePage>(ticket, &page, [&](ViewFrame& frame) {
    return committed::read_import_occurrences_page(frame.snapshot.connection(), import_id, filter, page,
                                                   frame.preview_revision);
  });
}

std::expected<committed::ImportFindingsPage, ViewError> CommittedViews::import_findings_page(
    const app::SessionTicket& ticket, std::int64_t import_id, const committed::FindingFilter& filter,
    const domain::PageDefinition& page) const {
  return read_view_value<committed::ImportFindingsPage>(ticket, &page, [&](ViewFrame& frame) {
    return committed::read_import_findings_page(frame.snapshot.connection(), import_id, filter, page,
                                                frame.preview_revision);
  });
}

}  // namespace tovren::committed_services
