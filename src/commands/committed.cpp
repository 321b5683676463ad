// Committed view commands over results, transactions and contacts, and the
// import void with its preview.
#include "commands/committed.h"

#include <nlohmann/json.hpp>

#include "application/committed/committed_reader.h"
#include "application/committed/import_void.h"
#include "commands/account_views.h"
#include "commands/contact_views.h"
#include "commands/financial_summary.h"
#include "commands/import_history.h"
#include "commands/results_page.h"
#include "commands/security_frame.h"
#include "commands/status_counts.h"
#include "commands/transaction_views.h"
#include "commands/view_frame.h"
#include "commands/view_request.h"

namespace tovren::commands {
namespace {

// A committed reader command over the arguments filter and `second`: the
// session and the reader, then the two arguments in that order, then `run`
// (reader, ticket, filter, second) on the blocking pool.
template <typename Run>
void run_filtered_reader_command(app::CommandRequest request, std::string_view second, Run run) {
  // Failing here ends the command with a plain return and no reply of its own, because the helper
  // that refuses has already answered through the request it was given by reference. A second
  // answer would break the rule of one reply for each request.
  auto opened = open_view_port<committed_services::CommittedReader>(request);
  if (!opened) return;
  // Arguments are read one after the other and the first refusal wins: with both filter and the
  // second argument bad, the caller hears about filter. Changing the order changes which error is
  // reported.
  auto filter = raw_view_argument(request, "filter");
  if (!filter) return;
  auto value = raw_view_argument(request, second);
  if (!value) return;
  // The request is moved only now, since each helper above still needed it to read an argument or
  // to refuse one. The closure owns the reader, both arguments and run, because it may execute
  // after this function has returned and its locals are gone.
  run_view_command(std::move(request), std::move(opened->session),
                   [reader = std::move(opened->port), filter = std::move(*filter), value = std::move(*value),
                    run = std::move(run)](const ViewSession& session) -> ViewReply {
                     return run(*reader, session.ticket, filter, value);
                   });
}

// transactionNumber is typed by the bridge: another JSON type is the
// shell's argument error.
std::optional<std::string> transaction_number_argument(app::CommandRequest& request) {
  auto number = raw_view_argument(request, "transactionNumber");
  if (!number) return std::nullopt;
  // Nothing is converted: the JSON text "00123" passes and keeps its zeros, while the JSON number
  // 123 is refused.
  if (!number->is_string()) {
    // This sends the reply, so the empty result tells the caller to stop without answering again.
    reject_argument(request, "transactionNumber");
    return std::nullopt;
  }
  return number->get<std::string>();
}

}  // namespace

// Hands over the request untouched, as committed_contacts_page does. No port, argument or command
// name is passed beside it, so whatever tells the two commands apart has to come from the request
// itself.
void committed_contact_detail(app::CommandRequest request) { run_view_request(std::move(request)); }
void committed_contact_properties_page(app::CommandRequest request) {
  auto opened = open_view_port<committed_services::CommittedViews>(request);
  if (!opened) return;
  // contactId is typed by the bridge: a text, a fraction or a value beyond
  // the signed 64-bit range is the shell's argument error.
  const std::optional<std::int64_t> contact_id = int64_view_argument(request, "contactId");
  // Tests whether an id was read, not its value: an id of 0 is present and goes on to the view.
  if (!contact_id) return;
  auto page = raw_view_argument(request, "page");
  if (!page) return;
  // The id is copied out of its optional as a plain number, while page stays raw JSON and is left
  // for run_contact_properties_page to interpret.
  run_view_command(std::move(request), std::move(opened->session),
                   [views = std::move(opened->port), contact_id = *contact_id,
                    page = std::move(*page)](const ViewSession& session) -> ViewReply {
                     return run_contact_properties_page(*views, session.ticket, contact_id, page);
                   });
}
void committed_contacts_page(app::CommandRequest request) { run_view_request(std::move(request)); }
void committed_results_page(app::CommandRequest request) {
  // The second argument's name and the runner belong together: the text "page" selects the JSON
  // that arrives as the lambda's last parameter.
  run_filtered_reader_command(std::move(request), "page",
                              [](const committed_services::CommittedReader& reader, const app::SessionTicket& ticket,
                                 const json::Json& filter, const json::Json& page) -> ViewReply {
                                return run_results_page(reader, ticket, filter, page);
                              });
}
void committed_status_counts(app::CommandRequest request) {
  run_filtered_reader_command(std::move(request), "pin",
                              [](const committed_services::CommittedReader& reader, const app::SessionTicket& ticket,
                                 const json::Json& filter, const json::Json& pin) -> ViewReply {
                                auto counts = run_status_counts(reader, ticket, filter, pin);
                                // The counts and the reply are different types, so the error has
                                // to be unwrapped and wrapped again; only a successful result
                                // reaches the JSON conversion below.
                                if (!counts) return std::unexpected(std::move(counts.error()));
                                return status_counts_reply_json(*counts);
                              });
}
void committed_transaction_detail(app::CommandRequest request) {
  auto opened = open_view_port<committed_services::CommittedViews>(request);
  if (!opened) return;
  auto number = transaction_number_argument(request);
  // An empty result means the refusal is already sent, either for an absent argument or for one of
  // the wrong type.
  if (!number) return;
  run_view_command(std::move(request), std::move(opened->session),
                   [views = std::move(opened->port), number = std::move(*number)](const ViewSession& session)
                       -> ViewReply { return run_transaction_detail(*views, session.ticket, number); });
}
void committed_transaction_occurrences_page(app::CommandRequest request) {
  auto opened = open_view_port<committed_services::CommittedViews>(request);
  if (!opened) return;
  // Read before page, so a bad transaction number is reported ahead of a bad page.
  auto number = transaction_number_argument(request);
  if (!number) return;
  auto page = raw_view_argument(request, "page");
  if (!page) return;
  run_view_command(std::move(request), std::move(opened->session),
                   [views = std::move(opened->port), number = std::move(*number),
                    page = std::move(*page)](const ViewSession& session) -> ViewReply {
                     return run_transaction_occurrences_page(*views, session.ticket, number, page);
                   });
}
// Works on the application held by the session instead of a reader port, so it opens the session
// alone and tests for the application later, inside the work.
void import_void(app::CommandRequest request) {
  auto session = open_view_session(request);
  if (!session) return;
  auto import_id = int64_view_argument(request, "importId");
  if (!import_id) return;
  auto token = raw_view_argument(request, "previewToken");
  if (!token) return;
  // Only the JSON type is settled here, as an argument error before any work is queued. What the
  // text must match is left to void_import, which receives it with the ticket and the import id.
  if (!token->is_string()) return reject_argument(request, "previewToken");
  run_view_command(std::move(request), std::move(*session),
                   [import_id = *import_id, token = token->get<std::string>()](const ViewSession& s) -> ViewReply {
                     // The pointer is dereferenced just below, so a session without an application
                     // ends here as a persistence error.
                     if (!s.app) return std::unexpected(domain::persistence_unavailable());
                     auto outcome = committed_services::void_import(*s.app, s.ticket, import_id, token);
                     if (!outcome) return std::unexpected(std::move(outcome.error()));
                     return import_void_outcome_json(*outcome);
                   });
}
void import_void_preview(app::CommandRequest request) {
  auto session = open_view_session(request);
  if (!session) return;
  auto import_id = int64_view_argument(request, "importId");
  if (!import_id) return;
  run_view_command(std::move(request), std::move(*session), [import_id = *import_id](const ViewSession& s) -> ViewReply {
    // The same guard as in import_void, needed because the preview also dereferences the
    // application.
    if (!s.app) return std::unexpected(domain::persistence_unavailable());
    auto preview = committed_services::preview_import_void(*s.app, s.ticket, import_id);
    if (!preview) return std::unexpected(std::move(preview.error()));
    return import_void_preview_json(*preview);
  });
}
void statement_financial_summary(app::CommandRequest request) {
  auto session = open_view_session(request);
  if (!session) return;
  // Session and port are opened in two steps here, and either one may refuse and answer. The port
  // is looked up through the session, so the session must come first and is moved away only in the
  // final call.
  auto reader = view_port<committed_services::CommittedReader>(request, *session);
  if (!reader) return;
  // The argument itself is called "request"; it is one JSON value inside the command request, not
  // the command request as a whole.
  auto summary = raw_view_argument(request, "request");
  if (!summary) return;
  run_view_command(std::move(request), std::move(*session),
                   [reader = std::move(reader), summary = std::move(*summary)](const ViewSession& view) -> ViewReply {
                     return run_statement_financial_summary(*reader, view.ticket, summary);
                   });
}

}  // namespace tovren::commands
