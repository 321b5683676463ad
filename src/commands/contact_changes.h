// Contact-change commands: phone validation, preview, impact page, confirm,
// status, cancel, close, discard, outcome resolution and the history page.
// Each body takes the whole request and answers it exactly once, in the
// view command frame (commands/view_frame.h): the session's ticket and the
// command's service are fetched (either missing: WORKSPACE_LOCKED with "The
// workspace is not available right now."), then on the blocking pool the
// session check, the argument check of the family, the reading of the
// command's arguments, the work, and the reply with its keys in ascending
// byte order; the session check runs again after the work and its refusal
// replaces the result. Failures are the body {code, message}.
//
// contact_phone_validate and committed_contact_changes_page work on the
// contact-change port; the others on the session's contact-change service
// (commands/contact_change_service.h), which keeps the preview and runs a
// confirmed change on a thread of its own.
#pragma once

#include <expected>
#include <string_view>

#include "app/command_request.h"
#include "app/session_controller.h"
#include "application/committed/contact_change_port.h"
#include "base/json.h"
#include "infrastructure/committed/contact_change_records.h"

namespace tovren::commands {

// The longest reply a contact-change command answers (compact text).
inline constexpr std::size_t kMaxContactChangeReplyBytes = 4'194'304;

// The argument check shared by the ten commands, every refusal
// INVALID_CONTACT_REQUEST: the compact text is at most 16,384 bytes and an
// object; it holds exactly the command's keys (byte for byte); then the
// command's further requirements (contact_phone_validate: `request` is an
// object with the member "contact_id"; contact_change_confirm: `confirmation`
// an object with "remove_all_phrase", then `requestId` and `previewHandle`
// strings; the handle commands: a string; committed_contact_changes_page:
// `contactId` a JSON integer in the signed 64-bit range). An unknown name is
// refused the same way.
std::expected<void, committed::ContactChangeError> check_contact_change_arguments(std::string_view command,
                                                                                  const json::Json& arguments);

// contact_phone_validate after the session check: the argument check, the
// validation request (INVALID_CONTACT_REQUEST), the port's validate_phone,
// and the reply value (keys sorted; over kMaxContactChangeReplyBytes:
// CONTACT_LIMIT_EXCEEDED).
std::expected<json::Json, committed::ContactChangeError> run_contact_phone_validate(
    const committed_services::ContactChangePort& port, const app::SessionTicket& ticket, const json::Json& arguments);

// contact_change_resolve_outcome after the session check: the argument
// check, the request id (INVALID_CONTACT_REQUEST), the port's
// resolve_outcome; the reply {state, outcome} (outcome null unless the
// workspace holds the request's batch).
std::expected<json::Json, committed::ContactChangeError> run_contact_change_resolve_outcome(
    const committed_services::ContactChangePort& port, const app::SessionTicket& ticket, const json::Json& arguments);

// committed_contact_changes_page after the session check: the argument
// check, the contact id within 1..2^53-1 (INVALID_CONTACT_REQUEST), the page
// (INVALID_PAGE, VIEW_STALE), the port's history_page; the reply {rows,
// count, revision, next_offset (null when no entry follows)}.
std::expected<json::Json, committed::ContactChangeError> run_committed_contact_changes_page(
    const committed_services::ContactChangePort& port, const app::SessionTicket& ticket, const json::Json& arguments);

void committed_contact_changes_page(app::CommandRequest request);
void contact_change_cancel(app::CommandRequest request);
void contact_change_close(app::CommandRequest request);
void contact_change_confirm(app::CommandRequest request);
void contact_change_discard_preview(app::CommandRequest request);
void contact_change_impact_page(app::CommandRequest request);
void contact_change_preview(app::CommandRequest request);
void contact_change_resolve_outcome(app::CommandRequest request);
void contact_change_status(app::CommandRequest request);
void contact_phone_validate(app::CommandRequest request);

}  // namespace tovren::commands
