// The contact operations of the committed views port: each runs its reader
// in one read frame.
#include "application/committed/committed_views.h"

#include <optional>
#include <utility>

namespace tovren::committed_services {
namespace {

// Runs `read` (frame -> expected<T>) in the frame and hands back its value.
template <typename T, typename Read>
std::expected<T, ViewError> read_contact_view(const CommittedViews& views, const app::SessionTicket& ticket,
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

std::expected<committed::ContactsPage, ViewError> CommittedViews::contacts_page(
    const app::SessionTicket& ticket, const domain::ContactFilterDefinition& filter,
    const domain::PageDefinition& page) const {
  return read_contact_view<committed::ContactsPage>(*this, ticket, &page, [&](ViewFrame& frame) {
    return committed::read_contacts_page(frame.snapshot.connection(), filter, page, matching_fingerprint(),
                                         frame.matching_current, frame.preview_revision);
  });
}

std::expected<committed::ContactSearchPage, ViewError> CommittedViews::search_contacts(
    const app::SessionTicket& ticket, const domain::ContactFilterDefinition& filter,
    const domain::PageDefinition& page) const {
  return read_contact_view<committed::ContactSearchPage>(*this, ticket, &page, [&](ViewFrame& frame) {
    return committed::read_contact_search(frame.snapshot.connection(), filter, page, matching_fingerprint(),
                                          frame.matching_current, frame.preview_revision);
  });
}

std::expected<committed::ContactOverview, ViewError> CommittedViews::contact_overview(const app::SessionTicket& ticket,
                                                                                      std::int64_t contact_id) const {
  return read_contact_view<committed::ContactOverview>(*this, ticket, nullptr, [&](ViewFrame& frame) {
    return committed::read_contact_overview(frame.snapshot.connection(), contact_id, frame.preview_revision);
  });
}

std::expected<committed::ContactDetail, ViewError> CommittedViews::contact_detail(const app::SessionTicket& ticket,
                                                                                  std::int64_t contact_id) const {
  return read_contact_view<committed::ContactDetail>(*this, ticket, nullptr, [&](ViewFrame& frame) {
    return committed::read_contact_detail(frame.snapshot.connection(), contact_id, matching_fingerprint(),
                                          frame.matching_current, frame.preview_revision);
  });
}

std::expected<committed::ContactPropertiesPage, ViewError> CommittedViews::contact_properties_page(
    const app::SessionTicket& ticket, std::int64_t contact_id, const domain::PageDefinition& page) const {
  return read_contact_view<committed::ContactPropertiesPage>(*this, ticket, &page, [&](ViewFrame& frame) {
    return committed::read_contact_properties_page(frame.snapshot.connection(), contact_id, page,
                                                   frame.preview_revision);
  });
}

}  // namespace tovren::committed_services
