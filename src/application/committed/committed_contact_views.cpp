// The contact operations of the committed views port: each runs its reader
// in one read frame.
#include "application/committed/committed_views.h"

#include <optional>
#include <utility>

namespace tovren::committed_services {

// Answers contact queries by pairing a read frame with a reader function: read_view_value supplies
// the frame, and the lambda takes the connection and the preview revision from it. Operations that
// return a page hand its address to the frame as well as to the reader, while those for a single
// contact hand over a null pointer. Where the answer depends on matching, the lambda also passes
// the fingerprint and the frame's verdict on whether matching is current.
std::expected<committed::ContactsPage, ViewError> CommittedViews::contacts_page(
    const app::SessionTicket& ticket, const domain::ContactFilterDefinition& filter,
    const domain::PageDefinition& page) const {
  return read_view_value<committed::ContactsPage>(ticket, &page, [&](ViewFrame& frame) {
    // The fingerprint and matching_current travel together: the flag is the frame's finding, so
    // the reader need not work it out again.
    return committed::read_contacts_page(frame.snapshot.connection(), filter, page, matching_fingerprint(),
                                         frame.matching_current, frame.preview_revision);
  });
}

std::expected<committed::ContactSearchPage, ViewError> CommittedViews::search_contacts(
    const app::SessionTicket& ticket, const domain::ContactFilterDefinition& filter,
    const domain::PageDefinition& page) const {
  return read_view_value<committed::ContactSearchPage>(ticket, &page, [&](ViewFrame& frame) {
    return committed::read_contact_search(frame.snapshot.connection(), filter, page, matching_fingerprint(),
                                          frame.matching_current, frame.preview_revision);
  });
}

std::expected<committed::ContactOverview, ViewError> CommittedViews::contact_overview(const app::SessionTicket& ticket,
                                                                                      std::int64_t contact_id) const {
  return read_view_value<committed::ContactOverview>(ticket, nullptr, [&](ViewFrame& frame) {
    // Neither the fingerprint nor matching_current is passed here, unlike in contact_detail, so
    // this reader gets no word on whether matching is current.
    return committed::read_contact_overview(frame.snapshot.connection(), contact_id, frame.preview_revision);
  });
}

std::expected<committed::ContactDetail, ViewError> CommittedViews::contact_detail(const app::SessionTicket& ticket,
                                                                                  std::int64_t contact_id) const {
  return read_view_value<committed::ContactDetail>(ticket, nullptr, [&](ViewFrame& frame) {
    return committed::read_contact_detail(frame.snapshot.connection(), contact_id, matching_fingerprint(),
                                          frame.matching_current, frame.preview_revision);
  });
}

std::expected<committed::ContactPropertiesPage, ViewError> CommittedViews::contact_properties_page(
    const app::SessionTicket& ticket, std::int64_t contact_id, const domain::PageDefinition& page) const {
  return read_view_value<committed::ContactPropertiesPage>(ticket, &page, [&](ViewFrame& frame) {
    // The reader needs both contact_id and page, since the page definition passed to the frame
    // does not carry the contact argument.
    return committed::read_contact_properties_page(frame.snapshot.connection(), contact_id, page,
                                                   frame.preview_revision);
  });
}

}  // namespace tovren::committed_services
