// Contact-change commands: the family's argument check; phone validation,
// the history page through the view command frame over the port; preview,
// confirmation, impact page, status, cancel, close, outcome resolution and
// discard over the session's contact-change service.
#include "commands/contact_changes.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/contact_change_service.h"
#include "commands/view_frame.h"
#include "infrastructure/committed/contact_change_plan.h"
#include "commands/view_request.h"
#include "domain/contact_change_request.h"
#include "domain/contact_request_rules.h"

namespace tovren::commands {
namespace {

using json::Json;
using committed::ContactChangeError;

// Turns untyped JSON arguments into calls on the contact-change port or the session service, and
// the typed results back into JSON replies. A command enters through one of the public functions
// at the bottom or middle, which hands a plain function pointer to run_port_command or
// run_service_command; these fetch the target, take the arguments and run the body in the view
// frame. The argument check has to pass before a body reads members, since the readers throw on
// missing or wrongly typed ones. Bodies then check formats, call their target and send non-null
// replies through checked_reply. Nothing mutable is shared here; previews and running changes live
// in the service.
struct CommandKeys {
  // Both members hold views, so a row must be built from text that outlives the table; the string
  // literals below do.
  std::string_view command;
  std::vector<std::string_view> keys;
};

// Built on the first call and then only read, so concurrent commands can share it. A command
// without a row here is refused by the argument check whatever its arguments are. The order of
// keys within a row does not matter, because they are looked up by name.
const std::vector<CommandKeys>& contact_change_keys() {
  static const std::vector<CommandKeys> table = {
      {"contact_change_preview", {"request"}},
      {"contact_phone_validate", {"request"}},
      {"contact_change_confirm", {"requestId", "previewHandle", "confirmation"}},
      {"contact_change_impact_page", {"previewHandle", "page"}},
      {"contact_change_status", {"handle"}},
      {"contact_change_cancel", {"handle"}},
      {"contact_change_close", {"handle"}},
      {"contact_change_resolve_outcome", {"requestId"}},
      {"contact_change_discard_preview", {"previewHandle"}},
      {"committed_contact_changes_page", {"contactId", "page"}},
  };
  return table;
}

// Returns the bare unexpected value, which converts both to the void result of the check and to
// the Json results of the bodies.
std::unexpected<ContactChangeError> invalid_request() {
  return std::unexpected(committed::contact_change_error("INVALID_CONTACT_REQUEST"));
}

// The key must already be known to exist, because at() throws on a missing one; the key loop of
// the check guarantees it.
bool is_string(const Json& arguments, std::string_view key) { return arguments.at(std::string(key)).is_string(); }

// Looks only at whether the member is present. Its type and value are left to the domain reader
// that the body calls later. The key itself must exist, as for is_string.
bool is_object_with(const Json& arguments, std::string_view key, std::string_view member) {
  const Json& value = arguments.at(std::string(key));
  return value.is_object() && value.contains(std::string(member));
}

}  // namespace

// Runs from the general to the particular: size and shape, known command, exact keys, then the
// types that the bodies rely on. A pass is the precondition for the unguarded at(), get_ref and
// dereferences in the bodies, so loosening a test here means adding one there.
std::expected<void, ContactChangeError> check_contact_change_arguments(std::string_view command,
                                                                       const Json& arguments) {
  // The object test has to come before the key tests, because size() also counts the elements of
  // an array and a lookup by key needs an object.
  if (json::dump(arguments).size() > domain::contact_change::kMaxRecordBytes || !arguments.is_object()) {
    return invalid_request();
  }
  const auto& table = contact_change_keys();
  const auto entry =
      std::find_if(table.begin(), table.end(), [&](const CommandKeys& keys) { return keys.command == command; });
  // Equal counts plus the presence of every listed key prove that there is no extra key. For
  // example, contact_change_status lists one key: {"handle", "x"} as two members fails on the
  // count, and a single member "x" passes the count but fails in the loop.
  if (entry == table.end() || arguments.size() != entry->keys.size()) return invalid_request();
  for (const std::string_view key : entry->keys) {
    if (!arguments.contains(std::string(key))) return invalid_request();
  }
  // Stays true for contact_change_preview, which has no branch below: the shape of its request is
  // judged by read_change_request in preview_body. The page member of the two paging commands is
  // likewise left to read_page_request.
  bool further = true;
  if (command == "contact_phone_validate") {
    further = is_object_with(arguments, "request", "contact_id");
  } else if (command == "contact_change_confirm") {
    // The string tests are what allow confirm_body to take both texts by reference without testing
    // again.
    further = is_object_with(arguments, "confirmation", "remove_all_phrase") && is_string(arguments, "requestId") &&
              is_string(arguments, "previewHandle");
  } else if (command == "contact_change_impact_page" || command == "contact_change_discard_preview") {
    // Only the JSON type is settled here; the form of the handle is tested by is_handle in the
    // body, with the same error code.
    further = is_string(arguments, "previewHandle");
  } else if (command == "contact_change_status" || command == "contact_change_cancel" ||
             command == "contact_change_close") {
    further = is_string(arguments, "handle");
  } else if (command == "contact_change_resolve_outcome") {
    further = is_string(arguments, "requestId");
  } else if (command == "committed_contact_changes_page") {
    // run_committed_contact_changes_page dereferences the same conversion without a test and
    // depends on this one.
    further = json::as_signed(arguments.at("contactId")).has_value();
  }
  if (!further) return invalid_request();
  return {};
}

namespace {

// The reply with its keys sorted, measured once as compact text.
std::expected<Json, ContactChangeError> checked_reply(const Json& value) {
  // The sorted value is both the one measured and the one returned, so the limit applies to what
  // is handed on. A reply of exactly 4,194,304 bytes still passes; one byte more is refused as a
  // whole, not shortened.
  Json reply = sorted_reply_value(value);
  if (json::dump(reply).size() > kMaxContactChangeReplyBytes) {
    return std::unexpected(committed::contact_change_error("CONTACT_LIMIT_EXCEEDED"));
  }
  return reply;
}

// An absent value becomes an explicit null, so the member is present in each row.
Json optional_integer(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// The port has already cut the page, so all its entries are copied in the order given. Whether
// more follow is also the port's answer, unlike impact_page_body, which works that out itself.
Json history_page_json(const committed::ContactHistoryPage& page) {
  Json rows = Json::array();
  for (const committed::ContactHistoryEntry& entry : page.entries) {
    rows.push_back(Json{{"event_id", entry.event_id},
                        {"batch_id", entry.batch_id},
                        {"contact_id", entry.contact_id},
                        {"previous_event_id", optional_integer(entry.previous_event_id)},
                        {"kind", entry.kind},
                        {"display_name", entry.display_name},
                        {"removed", entry.removed},
                        {"phone_count", entry.phone_count},
                        {"occurred_at", entry.occurred_at},
                        {"from_revision", entry.from_revision},
                        {"to_revision", entry.to_revision}});
  }
  // next_offset is read only when more is set; otherwise the reply carries null and a caller that
  // pages through the history stops there.
  return Json{{"rows", std::move(rows)},
              {"count", page.count},
              {"revision", page.revision},
              {"next_offset", page.more ? Json(page.next_offset) : Json(nullptr)}};
}

}  // namespace

// Does the same work as resolve_body, but on the port directly, and makes the argument check
// itself because no run_service_command stands in front of it.
std::expected<Json, ContactChangeError> run_contact_change_resolve_outcome(
    const committed_services::ContactChangePort& port, const app::SessionTicket& ticket, const Json& arguments) {
  if (auto checked = check_contact_change_arguments("contact_change_resolve_outcome", arguments); !checked) {
    return std::unexpected(checked.error());
  }
  // A reference into arguments, not a copy, so it is valid only as long as arguments is. get_ref
  // throws on a value that is not a string, which the check above has excluded.
  const std::string& request_id = arguments.at("requestId").get_ref<const std::string&>();
  if (!domain::contact_change::is_request_id(request_id)) return invalid_request();
  auto resolved = port.resolve_outcome(ticket, request_id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  Json reply{{"state", resolved->state}};
  // Adds to the reply in place, so it must come before checked_reply, which sorts and measures the
  // finished object.
  domain::contact_change::write_outcome_member(reply, resolved->outcome);
  return checked_reply(reply);
}

std::expected<Json, ContactChangeError> run_committed_contact_changes_page(
    const committed_services::ContactChangePort& port, const app::SessionTicket& ticket, const Json& arguments) {
  if (auto checked = check_contact_change_arguments("committed_contact_changes_page", arguments); !checked) {
    return std::unexpected(checked.error());
  }
  // The dereference is sound only because the check has already found that contactId converts to a
  // signed 64-bit integer.
  const std::int64_t contact_id = *json::as_signed(arguments.at("contactId"));
  // The check accepts any signed 64-bit integer, so 0 and negative ids get this far and are
  // refused here, before the port is asked.
  if (contact_id < 1 || contact_id > domain::contact_change::kMaxContactId) return invalid_request();
  // The reader's error is a bare code; contact_change_error turns it into the full error, so its
  // own code reaches the caller instead of the general one.
  auto page = domain::contact_change::read_page_request(arguments.at("page"));
  if (!page) return std::unexpected(committed::contact_change_error(page.error()));
  auto read = port.history_page(ticket, contact_id, *page);
  if (!read) return std::unexpected(std::move(read.error()));
  return checked_reply(history_page_json(*read));
}

// Works in two reading steps, the request and then the revision inside it, and calls the port only
// when both succeed. Each step passes on its own error code.
std::expected<Json, ContactChangeError> run_contact_phone_validate(const committed_services::ContactChangePort& port,
                                                                   const app::SessionTicket& ticket,
                                                                   const Json& arguments) {
  if (auto checked = check_contact_change_arguments("contact_phone_validate", arguments); !checked) {
    return std::unexpected(checked.error());
  }
  auto request = domain::contact_change::read_validation_request(arguments.at("request"));
  if (!request) return std::unexpected(committed::contact_change_error(request.error()));
  // The request carries its revision in a form that still has to be parsed, while validate_phone
  // takes the parsed number.
  auto revision = domain::contact_change::parse_contact_number(request->revision);
  if (!revision) return std::unexpected(committed::contact_change_error(revision.error()));
  auto validation = port.validate_phone(ticket, *revision, request->raw_value, request->contact_id);
  if (!validation) return std::unexpected(std::move(validation.error()));
  return checked_reply(domain::contact_change::phone_validation_json(*validation));
}

namespace {

using PortBody = std::expected<Json, ContactChangeError> (*)(const committed_services::ContactChangePort&,
                                                             const app::SessionTicket&, const Json&);

// A body that reads through the contact-change port, in the view frame.
void run_port_command(app::CommandRequest request, PortBody body) {
  // This needs the request intact, so it comes before the move below. Without a port there is
  // nothing to run, and the request is not touched again.
  auto opened = open_view_port<committed_services::ContactChangePort>(request);
  if (!opened) return;
  // Taken out before the request is moved into run_view_command; reading it afterwards would use a
  // moved-from object.
  Json arguments = request.args();
  // The work runs later on another thread, so the lambda owns the port, the arguments and the body
  // pointer. Capturing the locals by reference would leave them dangling once this function
  // returns.
  run_view_command(std::move(request), std::move(opened->session),
                   [port = std::move(opened->port), arguments = std::move(arguments), body](
                       const ViewSession& session) -> ViewReply {
                     auto reply = body(*port, session.ticket, arguments);
                     // The frame knows only ViewError, so code and message are carried over and
                     // both error types look the same to the caller.
                     if (!reply) return std::unexpected(domain::ViewError{reply.error().code, reply.error().message});
                     return std::move(*reply);
                   });
}

}  // namespace

// One of the two commands that use the port; its body is public so that it can also be called with
// a port and a ticket, outside the frame.
void contact_phone_validate(app::CommandRequest request) {
  run_port_command(std::move(request), &run_contact_phone_validate);
}

void committed_contact_changes_page(app::CommandRequest request) {
  run_port_command(std::move(request), &run_committed_contact_changes_page);
}

namespace {

using Service = ContactChangeSessionService;
using ServiceBody = std::expected<Json, ContactChangeError> (*)(Service&, const app::SessionTicket&, const Json&);

// A body of the service, in the view frame, after the family's argument
// check of `command`.
void run_service_command(app::CommandRequest request, std::string_view command, ServiceBody body) {
  auto opened = open_view_port<Service>(request);
  if (!opened) return;
  Json arguments = request.args();
  // Ownership of the service and the arguments moves into the lambda for the same reason as in
  // run_port_command: this function may have returned before the work starts.
  run_view_command(std::move(request), std::move(opened->session),
                   [service = std::move(opened->port), arguments = std::move(arguments), body,
                    command](const ViewSession& session) -> ViewReply {
                     // Holds a null value until one of the branches assigns it. Both outcomes land
                     // in this one variable, so a refused check and a failed body share the error
                     // conversion below.
                     std::expected<Json, ContactChangeError> reply;
                     // The body must not run after a refusal, since text_of would throw on a
                     // missing or wrongly typed member.
                     if (auto checked = check_contact_change_arguments(command, arguments); !checked) {
                       reply = std::unexpected(std::move(checked.error()));
                     } else {
                       reply = body(*service, session.ticket, arguments);
                     }
                     if (!reply) return std::unexpected(domain::ViewError{reply.error().code, reply.error().message});
                     return std::move(*reply);
                   });
}

// Accepts exactly 48 characters from 0-9 and a-f. 47 characters fail, and so does an otherwise
// correct handle with a capital A. The same form holds for preview handles and for the handles of
// running changes.
bool is_handle(std::string_view text) {
  return text.size() == 48 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The key must exist and hold a string, or this throws; the argument check sees to both. The
// result points into arguments and must not outlive it.
const std::string& text_of(const Json& arguments, const char* key) {
  return arguments.at(key).get_ref<const std::string&>();
}

// For operations that have nothing to report: success becomes a JSON null and a failure keeps its
// error. It skips checked_reply because null has no keys to sort and is far below the size limit.
std::expected<Json, ContactChangeError> null_reply(std::expected<void, ContactChangeError> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return Json(nullptr);
}

Json nullable_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// A successful call leaves the preview with the service, where confirm_body, impact_page_body and
// discard_body refer to it by handle.
std::expected<Json, ContactChangeError> preview_body(Service& service, const app::SessionTicket& ticket,
                                                     const Json& arguments) {
  // Tested before the request is read, so a suspended service answers WORKSPACE_BUSY even to a
  // malformed request. Only preview and confirm ask this; the other service bodies go on while it
  // is suspended.
  if (service.suspended()) return std::unexpected(committed::contact_change_error("WORKSPACE_BUSY"));
  auto request = domain::contact_change::read_change_request(arguments.at("request"));
  if (!request) return std::unexpected(committed::contact_change_error(request.error()));
  auto kept = service.keep_preview(ticket, *request);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return checked_reply(committed::preview_record_json(*kept));
}

// Starts the change and does not wait for its end: the reply holds just the handle, which the
// status, cancel and close commands then take.
std::expected<Json, ContactChangeError> confirm_body(Service& service, const app::SessionTicket& ticket,
                                                     const Json& arguments) {
  if (service.suspended()) return std::unexpected(committed::contact_change_error("WORKSPACE_BUSY"));
  const std::string& request_id = text_of(arguments, "requestId");
  const std::string& handle = text_of(arguments, "previewHandle");
  // Both ids are tested before the confirmation is read, so a bad id is reported first when
  // several arguments are wrong.
  if (!domain::contact_change::is_request_id(request_id) || !is_handle(handle)) return invalid_request();
  auto confirmation = domain::contact_change::read_confirmation(arguments.at("confirmation"));
  if (!confirmation) return std::unexpected(committed::contact_change_error(confirmation.error()));
  auto job = service.begin_change(ticket, request_id, handle, *confirmation);
  if (!job) return std::unexpected(std::move(job.error()));
  return checked_reply(Json{{"handle", *job}});
}

// Pages through rows that the kept preview already holds instead of computing them again, so
// successive pages come from one list.
std::expected<Json, ContactChangeError> impact_page_body(Service& service, const app::SessionTicket& ticket,
                                                         const Json& arguments) {
  const std::string& handle = text_of(arguments, "previewHandle");
  if (!is_handle(handle)) return invalid_request();
  auto page = domain::contact_change::read_page_request(arguments.at("page"));
  if (!page) return std::unexpected(committed::contact_change_error(page.error()));
  // The service may refuse here, and its error is passed on; the revision test below comes on top
  // of that.
  auto kept = service.kept_preview_at_current_revision(ticket, handle);
  if (!kept) return std::unexpected(std::move(kept.error()));
  // A page request without a revision skips this test. One that names a revision must match the
  // preview's, so a caller cannot join pages from two different revisions.
  if (page->revision && *page->revision != kept->preview.revision) {
    return std::unexpected(committed::contact_change_error("VIEW_STALE"));
  }
  const auto& all = kept->impact_rows;
  Json rows = Json::array();
  const std::size_t count = all.size();
  // Clamping an offset past the end to count gives an empty page instead of an error, and it also
  // ensures that the cast only sees a value below count.
  const std::size_t first = page->offset < count ? static_cast<std::size_t>(page->offset) : count;
  // With 25 rows, offset 20 and limit 10, first is 20 and end is min(25, 30) = 25, so five rows go
  // out and next_offset is null. With offset 0, end is 10 and next_offset is 10. Offset 40 gives
  // first = end = 25 and no rows.
  const std::size_t end = std::min<std::size_t>(count, first + page->limit);
  for (std::size_t i = first; i < end; ++i) {
    const committed::AccountTransition& row = all[i];
    rows.push_back(Json{{"account_id", row.account_id},
                        {"account", row.raw_d},
                        {"label", nullable_text(row.label)},
                        {"role", row.role},
                        {"before_status", row.before_status},
                        {"before_conflict_state", nullable_text(row.before_conflict)},
                        {"after_status", row.after_status},
                        {"after_conflict_state", nullable_text(row.after_conflict)},
                        {"count", row.count}});
  }
  // count is the size of the whole list, not of this page. The revision sent back is the one a
  // caller can put into its next page request to have it tested.
  return checked_reply(Json{{"rows", std::move(rows)},
                            {"count", count},
                            {"revision", kept->preview.revision},
                            {"next_offset", end < count ? Json(end) : Json(nullptr)}});
}

// The ticket is unnamed because the handle alone selects the change; the parameter stays so that
// the function fits ServiceBody. cancel_body, close_body and discard_body do the same.
std::expected<Json, ContactChangeError> status_body(Service& service, const app::SessionTicket&,
                                                    const Json& arguments) {
  const std::string& handle = text_of(arguments, "handle");
  if (!is_handle(handle)) return invalid_request();
  auto status = service.status(handle);
  if (!status) return std::unexpected(std::move(status.error()));
  // total is a fixed null, so done is a bare count from which no percentage can be worked out.
  Json reply{{"handle", status->handle},           {"request_id", status->request_id},
             {"phase", status->phase},             {"done", status->done},
             {"total", nullptr},                   {"cancel_requested", status->cancel_requested},
             {"elapsed_ms", status->elapsed_ms}};
  domain::contact_change::write_outcome_member(reply, status->outcome);
  return checked_reply(reply);
}

// accepted is part of a successful reply and separate from the error path; phase comes from the
// same answer, so no second status call is needed to learn it.
std::expected<Json, ContactChangeError> cancel_body(Service& service, const app::SessionTicket&,
                                                    const Json& arguments) {
  const std::string& handle = text_of(arguments, "handle");
  if (!is_handle(handle)) return invalid_request();
  auto answer = service.cancel(handle);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return checked_reply(Json{{"accepted", answer->accepted}, {"phase", answer->phase}});
}

// Takes the handle returned by confirm, not a preview handle; both have the same form, so
// is_handle cannot tell them apart and the service has to.
std::expected<Json, ContactChangeError> close_body(Service& service, const app::SessionTicket&,
                                                   const Json& arguments) {
  const std::string& handle = text_of(arguments, "handle");
  if (!is_handle(handle)) return invalid_request();
  return null_reply(service.close_change(handle));
}

// The counterpart of close_body for previews, which is why it reads previewHandle.
std::expected<Json, ContactChangeError> discard_body(Service& service, const app::SessionTicket&,
                                                     const Json& arguments) {
  const std::string& handle = text_of(arguments, "previewHandle");
  if (!is_handle(handle)) return invalid_request();
  return null_reply(service.discard_preview(handle));
}

// Looks a change up by the request id given at confirmation, not by a handle, so a caller that no
// longer has the handle can still ask.
std::expected<Json, ContactChangeError> resolve_body(Service& service, const app::SessionTicket& ticket,
                                                     const Json& arguments) {
  const std::string& request_id = text_of(arguments, "requestId");
  if (!domain::contact_change::is_request_id(request_id)) return invalid_request();
  auto resolved = service.resolve_outcome(ticket, request_id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  Json reply{{"state", resolved->state}};
  domain::contact_change::write_outcome_member(reply, resolved->outcome);
  return checked_reply(reply);
}

}  // namespace

// In each of these eight wrappers the name and the body must belong together: the name picks the
// row of keys to check, and the body reads those keys without testing. A wrong pairing would let
// text_of throw on a member that was never checked.
void contact_change_cancel(app::CommandRequest request) {
  run_service_command(std::move(request), "contact_change_cancel", &cancel_body);
}
void contact_change_close(app::CommandRequest request) {
  run_service_command(std::move(request), "contact_change_close", &close_body);
}
void contact_change_confirm(app::CommandRequest request) {
  run_service_command(std::move(request), "contact_change_confirm", &confirm_body);
}
void contact_change_discard_preview(app::CommandRequest request) {
  run_service_command(std::move(request), "contact_change_discard_preview", &discard_body);
}
void contact_change_impact_page(app::CommandRequest request) {
  run_service_command(std::move(request), "contact_change_impact_page", &impact_page_body);
}
void contact_change_preview(app::CommandRequest request) {
  run_service_command(std::move(request), "contact_change_preview", &preview_body);
}
void contact_change_resolve_outcome(app::CommandRequest request) {
  run_service_command(std::move(request), "contact_change_resolve_outcome", &resolve_body);
}
void contact_change_status(app::CommandRequest request) {
  run_service_command(std::move(request), "contact_change_status", &status_body);
}

}  // namespace tovren::commands
