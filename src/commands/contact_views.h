// The committed contact view commands: the contacts page
// (committed_contacts_page), the contact detail (committed_contact_detail)
// and the properties of a contact's introducing card
// (committed_contact_properties_page): their argument checks, the call of
// the committed views port, the row and reply budgets and the reply shapes.
//
// Every reply record is written once as a JSON value in the order its
// fields are declared (the text that the size caps measure); the replies of
// the contacts page and the contact detail reach the shell with their object
// keys in ascending byte order (sorted_reply_value, commands/view_request.h),
// which leaves their byte count unchanged.
//
// Runs on the blocking pool inside the view command frame
// (commands/view_frame.h); nothing is written.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "application/committed/committed_views.h"
#include "base/json.h"
#include "commands/view_frame.h"
#include "domain/view_error.h"

namespace tovren::commands {

// ---- contacts page ----

struct ContactsPageReply {
  std::vector<json::Json> rows;  // each a ContactPageRow in declaration order
  std::int64_t count = 0;
  std::string revision;
  std::optional<std::uint64_t> next_offset;
};

// A contact summary as a ContactPageRow object.
json::Json contact_page_row_json(const committed::ContactSummary& row);
// A phone sample as a ContactPhoneSummary object, or null.
json::Json contact_phone_summary_json(const std::optional<committed::PhoneSample>& sample);

// The port's page within the row budget.
std::expected<ContactsPageReply, domain::ViewError> build_contacts_page(const committed::ContactsPage& page,
                                                                        std::uint64_t offset);

// In order: the filter (INVALID_FILTER), the page (its own errors), the
// port's page, then build_contacts_page.
std::expected<ContactsPageReply, domain::ViewError> run_contacts_page(const committed_services::CommittedViews& views,
                                                                      const app::SessionTicket& ticket,
                                                                      const json::Json& filter,
                                                                      const json::Json& page);

// The reply value {rows, count, revision, next_offset}, keys sorted.
json::Json contacts_page_to_value(const ContactsPageReply& reply);

// ---- contact detail ----

// Appends the member "phones" (one ContactDetailPhone object per phone, in
// order) to `object`.
void serialize_contact_phones(json::Json& object, const std::vector<committed::RetainedPhone>& phones);

// The whole detail as a JSON object in declaration order.
json::Json contact_detail_json(const committed::ContactDetail& detail);

// In order: the id within 1..kMaxViewId (INVALID_FILTER), the port's detail,
// the reply size (RESPONSE_TOO_LARGE above kMaxViewReplyBytes).
std::expected<committed::ContactDetail, domain::ViewError> run_contact_detail(
    const committed_services::CommittedViews& views, const app::SessionTicket& ticket, std::int64_t contact_id);

json::Json contact_detail_to_value(const committed::ContactDetail& detail);

// The 14 keys of an occurrence row, in order.
json::Json occurrence_row_json(const committed::OccurrenceRow& row);

// ---- contact properties ----

// The 8 keys of a ContactPropertyRow, in order.
json::Json write_contact_property_row(const committed::CardPropertyRow& row);

// In order: the id of at least 1 (INVALID_FILTER), the page, the port's
// page, then the rows within the row budget. The reply
// {rows, count, revision, next_offset} in that order.
ViewReply run_contact_properties_page(const committed_services::CommittedViews& views,
                                      const app::SessionTicket& ticket, std::int64_t contact_id,
                                      const json::Json& page);

}  // namespace tovren::commands
