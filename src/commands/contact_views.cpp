// The contact view commands: checks, port calls and replies.
#include "commands/contact_views.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

#include "commands/view_request.h"
#include "domain/contact_filter.h"
#include "domain/page_definition.h"
#include "infrastructure/committed/operational_state.h"

namespace tovren::commands {
namespace {

using json::Json;

// Answers the contact views: a filtered page of contacts, the detail of one contact, and a page of
// its card properties. Each run_ function checks its input, asks CommittedViews under the
// session's ticket and turns a failure into a ViewError. Small builders write the records as JSON,
// with absent values as null. The contact page and the detail come back as typed results that a
// separate _to_value function turns into the sorted reply, while the properties page builds its
// JSON directly. No state is kept between calls.
template <typename T>
Json optional_json_contacts(const std::optional<T>& value) {
  // The test is for presence, not for truth: an optional that holds false or 0 is written as false
  // or 0, and only an empty one becomes null.
  return value ? Json(*value) : Json(nullptr);
}

// Writes the revision as decimal text and raises negative values to zero: 42 gives "42" and -5
// gives "0".
std::string revision_text_contacts(std::int64_t revision) {
  // 24 characters are more than the 19 digits a non-negative 64-bit value can need, so to_chars
  // cannot run out of room and its error code is not looked at. It writes no terminator, hence the
  // string is built from the two pointers.
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, revision < 0 ? 0 : revision);
  return std::string(buffer, written.ptr);
}

// The kind member tells a reader which other members to expect, as the two forms share no further
// ones.
Json provenance_json(const committed::ContactProvenance& provenance) {
  Json out = Json::object();
  if (const auto* manual = std::get_if<committed::ManualProvenance>(&provenance)) {
    out["kind"] = "Manual";
    out["creation_batch_id"] = manual->creation_batch_id;
    out["created_at"] = manual->created_at;
    // The key is written in both cases, with null for a contact that has no source transaction.
    if (manual->source_transaction) {
      Json source = Json::object();
      source["transaction_number"] = manual->source_transaction->transaction_number;
      source["account_id"] = manual->source_transaction->account_id;
      source["source_phone_id"] = manual->source_transaction->source_phone_id;
      out["source_transaction"] = std::move(source);
    } else {
      out["source_transaction"] = nullptr;
    }
    return out;
  }
  // Reached only when the provenance is not manual. std::get throws for any other alternative, so
  // a new kind of provenance needs its own branch before this line.
  const auto& imported = std::get<committed::VcfImportProvenance>(provenance);
  out["kind"] = "VcfImport";
  out["introduced_import_id"] = imported.introduced_import_id;
  out["introducing_file_name"] = imported.introducing_file_name;
  out["introducing_card_id"] = imported.introducing_card_id;
  return out;
}

}  // namespace

// ---- contacts page ----

Json contact_phone_summary_json(const std::optional<committed::PhoneSample>& sample) {
  // A missing sample gives null for the whole object, not an object full of nulls.
  if (!sample) return nullptr;
  Json out = Json::object();
  // Adds the members that identify the phone straight into out, so the names written here must not
  // clash with them. serialize_contact_phones uses the same helper, which keeps the reference
  // alike in both views.
  committed::write_phone_ref_json(out, sample->entry);
  out["raw"] = sample->raw;
  out["state"] = sample->state;
  out["reason"] = sample->reason;
  out["key"] = optional_json_contacts(sample->key);
  out["current"] = sample->current;
  return out;
}

// Handed to append_budgeted_rows as the row writer, so whatever is added here counts towards the
// size of each row in the page.
Json contact_page_row_json(const committed::ContactSummary& row) {
  Json out = Json::object();
  out["contact_id"] = row.contact_id;
  out["display_name"] = row.display_name;
  out["origin"] = row.origin;
  out["removed"] = row.removed;
  out["introduced_import_id"] = optional_json_contacts(row.introduced_import_id);
  out["phone_count"] = row.phone_count;
  out["phone_flag"] = row.phone_flag;
  out["shared_key_count"] = optional_json_contacts(row.shared_key_count);
  out["phones_current"] = row.phones_current;
  out["ordinary_phone"] = contact_phone_summary_json(row.ordinary_phone);
  out["ordinary_phone_count"] = optional_json_contacts(row.ordinary_phone_count);
  out["shared_phone"] = contact_phone_summary_json(row.shared_phone);
  out["shared_phone_count"] = optional_json_contacts(row.shared_phone_count);
  return out;
}

// Separate from run_contacts_page, so a reply can be built from a page that is already at hand.
// offset must be the one the page was read with, or next_offset will be wrong.
std::expected<ContactsPageReply, domain::ViewError> build_contacts_page(const committed::ContactsPage& page,
                                                                        std::uint64_t offset) {
  ContactsPageReply reply;
  if (auto kept = append_budgeted_rows(page.rows, contact_page_row_json, reply.rows); !kept) {
    return std::unexpected(std::move(kept.error()));
  }
  // Must come before the cast below: a count of -1 would turn into 18446744073709551615 and make
  // it look as if further pages existed.
  if (page.count < 0) return std::unexpected(domain::persistence_unavailable());
  reply.count = page.count;
  reply.revision = revision_text_contacts(page.revision);
  // Uses the number of rows that went into the reply, not page.rows.size(), so the next page is
  // reckoned from what the caller really receives.
  reply.next_offset = next_page_offset(offset, reply.rows.size(), static_cast<std::uint64_t>(page.count));
  return reply;
}

// The filter is parsed before the page, so a request with both wrong reports INVALID_FILTER. The
// filter parser's own error is replaced by that code, while the page parser's error is passed on
// unchanged.
std::expected<ContactsPageReply, domain::ViewError> run_contacts_page(const committed_services::CommittedViews& views,
                                                                      const app::SessionTicket& ticket,
                                                                      const Json& filter, const Json& page) {
  auto parsed_filter = domain::ContactFilterDefinition::parse(filter);
  if (!parsed_filter) return std::unexpected(domain::view_error("INVALID_FILTER"));
  auto parsed_page = domain::PageDefinition::parse(page);
  if (!parsed_page) return std::unexpected(parsed_page.error());
  auto result = views.contacts_page(ticket, *parsed_filter, *parsed_page);
  if (!result) return std::unexpected(std::move(result.error()));
  return build_contacts_page(*result, parsed_page->offset);
}

// The rows are copied because the reply is const and stays usable afterwards. The revision is
// already text at this point.
Json contacts_page_to_value(const ContactsPageReply& reply) {
  Json out = Json::object();
  Json rows = Json::array();
  for (const Json& row : reply.rows) rows.push_back(row);
  out["rows"] = std::move(rows);
  out["count"] = reply.count;
  out["revision"] = reply.revision;
  out["next_offset"] = optional_json_contacts(reply.next_offset);
  return sorted_reply_value(out);
}

// ---- contact detail ----

void serialize_contact_phones(Json& object, const std::vector<committed::RetainedPhone>& phones) {
  // Starts as an array, so a contact without phones gets an empty list and not null.
  Json list = Json::array();
  for (const committed::RetainedPhone& phone : phones) {
    Json out = Json::object();
    out["raw"] = phone.raw;
    out["parameters"] = phone.parameters;
    out["state"] = phone.state;
    out["reason"] = phone.reason;
    out["key"] = optional_json_contacts(phone.key);
    committed::write_phone_ref_json(out, phone.entry);
    out["current"] = phone.current;
    out["effective"] = phone.effective;
    list.push_back(std::move(out));
  }
  object["phones"] = std::move(list);
}

// Serves occurrences of different kinds with one set of members; those that do not apply to a row
// are null, so the set of keys is the same for each row.
Json occurrence_row_json(const committed::OccurrenceRow& row) {
  Json out = Json::object();
  out["effective_contact_name"] = optional_json_contacts(row.effective_contact_name);
  out["contact_removed"] = optional_json_contacts(row.contact_removed);
  out["occurrence_id"] = row.occurrence_id;
  out["import_id"] = row.import_id;
  out["file_name"] = row.file_name;
  out["source_kind"] = row.source_kind;
  out["position"] = row.position;
  out["classification"] = row.classification;
  out["transaction_number"] = optional_json_contacts(row.transaction_number);
  // Keeps a row without raw cells (null) apart from one whose list of cells is empty ([]).
  if (row.raw) {
    Json cells = Json::array();
    for (const std::string& cell : *row.raw) cells.push_back(cell);
    out["raw"] = std::move(cells);
  } else {
    out["raw"] = nullptr;
  }
  out["contact_id"] = optional_json_contacts(row.contact_id);
  out["contact_name"] = optional_json_contacts(row.contact_name);
  out["physical_line_start"] = optional_json_contacts(row.physical_line_start);
  out["property_count"] = optional_json_contacts(row.property_count);
  return out;
}

// Used both for the check in run_contact_detail and for the final reply, so a member added here is
// covered by both. Phones, shared keys and occurrences each carry a truncated flag, because the
// length of a list does not show whether it was cut.
Json contact_detail_json(const committed::ContactDetail& detail) {
  Json out = Json::object();
  out["contact_id"] = detail.contact_id;
  out["display_name"] = detail.display_name;
  out["origin"] = detail.origin;
  out["removed"] = detail.removed;
  out["head_event_id"] = optional_json_contacts(detail.head_event_id);
  out["provenance"] = provenance_json(detail.provenance);
  serialize_contact_phones(out, detail.phones);
  out["phones_truncated"] = detail.phones_truncated;
  out["phones_current"] = detail.phones_current;
  Json keys = Json::array();
  for (const committed::SharedKeySummary& key : detail.shared_keys) {
    Json k = Json::object();
    k["key"] = key.key;
    k["holder_count"] = key.holder_count;
    k["state"] = key.state;
    keys.push_back(std::move(k));
  }
  out["shared_keys"] = std::move(keys);
  out["shared_keys_truncated"] = detail.shared_keys_truncated;
  Json occurrences = Json::array();
  for (const committed::OccurrenceRow& row : detail.occurrences) occurrences.push_back(occurrence_row_json(row));
  out["occurrences"] = std::move(occurrences);
  out["occurrences_truncated"] = detail.occurrences_truncated;
  // Only the number of properties is given here; their content is read through
  // run_contact_properties_page.
  out["property_count"] = detail.property_count;
  out["revision"] = detail.revision;
  return out;
}

std::expected<committed::ContactDetail, domain::ViewError> run_contact_detail(
    const committed_services::CommittedViews& views, const app::SessionTicket& ticket, std::int64_t contact_id) {
  // An id outside 1..kMaxViewId is refused before the views are asked, with the same code that a
  // bad filter gets.
  if (contact_id < 1 || contact_id > kMaxViewId) return std::unexpected(domain::view_error("INVALID_FILTER"));
  auto detail = views.contact_detail(ticket, contact_id);
  if (!detail) return std::unexpected(std::move(detail.error()));
  // The JSON is built only for this check and then dropped, since the caller receives the record.
  // contact_detail_to_value builds it again from the same function, so the form checked has the
  // same members as the one sent.
  if (auto fits = check_reply_json(contact_detail_json(*detail)); !fits) return std::unexpected(fits.error());
  return std::move(*detail);
}

// Makes no check of its own; it relies on run_contact_detail having passed the record.
Json contact_detail_to_value(const committed::ContactDetail& detail) {
  return sorted_reply_value(contact_detail_json(detail));
}

// ---- contact properties ----

Json write_contact_property_row(const committed::CardPropertyRow& row) {
  Json out = Json::object();
  out["ordinal"] = row.ordinal;
  out["name_raw"] = row.name_raw;
  out["recognized_name"] = row.recognized_name;
  out["parameters_raw"] = row.parameters_raw;
  out["decoded_value"] = optional_json_contacts(row.decoded_value);
  out["logical_line_raw"] = optional_json_contacts(row.logical_line_raw);
  out["omitted"] = row.omitted;
  out["value_bytes"] = row.value_bytes;
  return out;
}

ViewReply run_contact_properties_page(const committed_services::CommittedViews& views,
                                      const app::SessionTicket& ticket, std::int64_t contact_id, const Json& page) {
  // 0 and negative ids are refused first, so a bad id is reported ahead of a bad page.
  if (contact_id < 1) return std::unexpected(domain::view_error("INVALID_FILTER"));
  auto parsed_page = domain::PageDefinition::parse(page);
  if (!parsed_page) return std::unexpected(parsed_page.error());
  auto result = views.contact_properties_page(ticket, contact_id, *parsed_page);
  if (!result) return std::unexpected(std::move(result.error()));
  Json rows = Json::array();
  if (auto kept = append_budgeted_rows(result->rows, write_contact_property_row, rows); !kept) {
    return std::unexpected(std::move(kept.error()));
  }
  // The same guard as in build_contacts_page, needed before the count is cast to unsigned for the
  // next offset.
  if (result->count < 0) return std::unexpected(domain::persistence_unavailable());
  // Has to be read before rows is moved into the reply: a moved-from JSON value is null and has
  // size 0, which would make the next offset ignore the rows just sent.
  const std::uint64_t kept = rows.size();
  Json reply = Json::object();
  reply["rows"] = std::move(rows);
  reply["count"] = result->count;
  reply["revision"] = revision_text_contacts(result->revision);
  reply["next_offset"] = next_offset_json(parsed_page->offset, kept, static_cast<std::uint64_t>(result->count));
  return reply;
}

}  // namespace tovren::commands
