// The shared road of the view commands that take their argument object
// whole (committed_contacts_page, committed_contact_detail,
// history_reevaluations_page and history_reevaluation_detail): the command
// body fetches the session and the committed views port and hands its name
// and arguments to the view command frame (commands/view_frame.h), whose
// blocking task runs session_check and then dispatch_view_request; the
// frame's second session_check replaces the result.
//
// dispatch_view_request, every refusal INVALID_FILTER with the query
// message, in this order: the arguments' compact JSON text is at most 16,384
// bytes; the name is one of the commands; the arguments are an object with
// exactly the command's keys (compared byte for byte); contactId is a JSON
// integer in the signed 64-bit range (a fraction or an exponent, 7.0
// included, is refused; a negative id goes on to the query's own check).
// Then the query runs, and its reply record becomes a JSON value whose
// objects list their keys in ascending byte order; a record that cannot be
// converted is PERSISTENCE_UNAVAILABLE.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/command_request.h"
#include "application/committed/committed_views.h"
#include "base/json.h"
#include "commands/view_frame.h"

namespace tovren::commands {

inline constexpr std::size_t kMaxViewRequestBytes = 16'384;

ViewReply dispatch_view_request(const committed_services::CommittedViews& views, const ViewSession& session,
                                std::string_view command, const json::Json& arguments);

// The command body of the commands above: answers through the frame.
void run_view_request(app::CommandRequest request);

// A copy of `value` whose objects, at every depth, list their keys in
// ascending byte order.
json::Json sorted_reply_value(const json::Json& value);

}  // namespace tovren::commands
