// The transaction, import occurrences and findings operations of the committed views port: each
// runs its reader in one read frame.
#include <optional>
#include <utility>

#include "application/committed/committed_views.h"

namespace tovren::committed_services {
namespace {

// Runs `read` (frame -> expected<T>) in the frame and hands back its value.
template <typename T, typename Read>
std::expected<T, ViewError> read_transaction_view(const CommittedViews& views, const app::SessionTicket& ticket,
                                                  const domain::PageDefinition* page, Read&& read) {
  std::optional<T> value;
  auto done = views.read_view(ticket, page, [&](ViewFrame& frame) -> std::expected<void, ViewError> {
    auto result = read(frame);
    if (!result) return std::unexpected(std::move(result.error()));
    value = std::move(*result);
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  if (!value) return std::unexpected(domain::persistence_unavailable());
  return std::move(*value);
}

}  // namespace

std::expected<committed::TransactionDetail, ViewError> CommittedViews::transaction_detail(
    const app::SessionTicket& ticket, std::string_view transaction_number) const {
  return read_transaction_view<committed::TransactionDetail>(*this, ticket, nullptr, [&](ViewFrame& frame) {
    const committed::FreshnessRule rule{freshness_predicate(), matching_fingerprint()};
    return committed::read_transaction_detail(frame.snapshot.connection(), transaction_number, rule,
                                              frame.matching_current, frame.preview_revision);
  });
}

std::expected<committed::OccurrencePage, ViewError> CommittedViews::transaction_occurrences_page(
    const app::SessionTicket& ticket, std::string_view transaction_number, const domain::PageDefinition& page) const {
  return read_transaction_view<committed::OccurrencePage>(*this, ticket, &page, [&](ViewFrame& frame) {
    return committed::read_transaction_occurrences_page(frame.snapshot.connection(), transaction_number, page,
                                                        frame.preview_revision);
  });
}

std::expected<committed::OccurrencePage, ViewError> CommittedViews::import_occurrences_page(
    const app::SessionTicket& ticket, std::int64_t import_id,
    const std::vector<committed::OccurrenceClassification>& filter, const domain::PageDefinition& page) const {
  return read_transaction_view<committed::OccurrencePage>(*this, ticket, &page, [&](ViewFrame& frame) {
    return committed::read_import_occurrences_page(frame.snapshot.connection(), import_id, filter, page,
                                                   frame.preview_revision);
  });
}

std::expected<committed::ImportFindingsPage, ViewError> CommittedViews::import_findings_page(
    const app::SessionTicket& ticket, std::int64_t import_id, const committed::FindingFilter& filter,
    const domain::PageDefinition& page) const {
  return read_transaction_view<committed::ImportFindingsPage>(*this, ticket, &page, [&](ViewFrame& frame) {
    return committed::read_import_findings_page(frame.snapshot.connection(), import_id, filter, page,
                                                frame.preview_revision);
  });
}

}  // namespace tovren::committed_services
