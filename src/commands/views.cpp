// Committed view commands over accounts and history.
#include "commands/views.h"

#include <nlohmann/json.hpp>

#include "application/committed/committed_reader.h"
#include "commands/account_views.h"
#include "commands/import_history.h"
#include "commands/security_frame.h"
#include "commands/transaction_views.h"
#include "commands/view_request.h"
#include "commands/view_frame.h"

namespace tovren::commands {
namespace {

using committed_services::CommittedReader;
using BrowseSession = PortSession<CommittedReader>;

// The work over the committed reader, as one view command.
template <typename Work>
void run_browse_command(app::CommandRequest request, BrowseSession opened, Work work) {
  run_view_command(std::move(request), std::move(opened.session),
                   [reader = std::move(opened.port), work = std::move(work)](const ViewSession& s) -> ViewReply {
                     return work(*reader, s.ticket);
                   });
}

using committed_services::CommittedViews;

// A committed views command over one import: the session and the port, then
// importId (typed by the bridge: a text, a fraction or a value beyond the
// signed 64-bit range is the shell's argument error), filter and page, then
// `run` (views, ticket, import id, filter, page) on the blocking pool.
template <typename Run>
void run_import_view_command(app::CommandRequest request, Run run) {
  auto opened = open_view_port<CommittedViews>(request);
  if (!opened) return;
  const std::optional<std::int64_t> import_id = int64_view_argument(request, "importId");
  if (!import_id) return;
  auto filter = raw_view_argument(request, "filter");
  if (!filter) return;
  auto page = raw_view_argument(request, "page");
  if (!page) return;
  run_view_command(std::move(request), std::move(opened->session),
                   [views = std::move(opened->port), import_id = *import_id, filter = std::move(*filter),
                    page = std::move(*page), run = std::move(run)](const ViewSession& session) -> ViewReply {
                     return run(*views, session.ticket, import_id, filter, page);
                   });
}

}  // namespace

void account_activation_periods_page(app::CommandRequest request) {
  auto opened = open_view_port<CommittedReader>(request);
  if (!opened) return;
  auto account = raw_view_argument(request, "accountId");
  if (!account) return;
  auto page = raw_view_argument(request, "page");
  if (!page) return;
  run_browse_command(std::move(request), std::move(*opened),
                     [account = std::move(*account), page = std::move(*page)](const CommittedReader& r,
                                                                               const app::SessionTicket& t) {
                       return run_activation_periods_page(r, t, account, page);
                     });
}

void accounts_catalog_page(app::CommandRequest request) {
  auto opened = open_view_port<CommittedReader>(request);
  if (!opened) return;
  auto page = raw_view_argument(request, "page");
  if (!page) return;
  run_browse_command(std::move(request), std::move(*opened),
                     [page = std::move(*page)](const CommittedReader& r, const app::SessionTicket& t) {
                       return run_accounts_catalog_page(r, t, page);
                     });
}

void accounts_chain_page(app::CommandRequest request) {
  auto opened = open_view_port<CommittedReader>(request);
  if (!opened) return;
  // accountId and breaksOnly are typed by the bridge: a text, a fraction or
  // a value beyond the signed 64-bit range is the shell's argument error.
  const std::optional<std::int64_t> account_id = int64_view_argument(request, "accountId");
  if (!account_id) return;
  const std::optional<bool> breaks_only = bool_argument(request, "breaksOnly");
  if (!breaks_only) {
    reject_argument_or_missing(request, "breaksOnly");
    return;
  }
  auto page = raw_view_argument(request, "page");
  if (!page) return;
  run_browse_command(std::move(request), std::move(*opened),
                     [account_id = *account_id, breaks_only = *breaks_only,
                      page = std::move(*page)](const CommittedReader& r, const app::SessionTicket& t) {
                       return run_accounts_chain_page(r, t, account_id, breaks_only, page);
                     });
}

void accounts_page(app::CommandRequest request) {
  auto opened = open_view_port<CommittedReader>(request);
  if (!opened) return;
  auto filter = raw_view_argument(request, "filter");
  if (!filter) return;
  auto page = raw_view_argument(request, "page");
  if (!page) return;
  run_browse_command(std::move(request), std::move(*opened),
                     [filter = std::move(*filter), page = std::move(*page)](const CommittedReader& r,
                                                                             const app::SessionTicket& t) {
                       return run_accounts_page(r, t, filter, page);
                     });
}

void current_account(app::CommandRequest request) {
  auto opened = open_view_port<CommittedReader>(request);
  if (!opened) return;
  run_browse_command(std::move(request), std::move(*opened),
                     [](const CommittedReader& r, const app::SessionTicket& t) { return run_current_account(r, t); });
}

void history_import_detail(app::CommandRequest request) {
  auto opened = open_view_port<CommittedViews>(request);
  if (!opened) return;
  // importId is typed by the bridge: a text, a fraction or a value beyond
  // the signed 64-bit range is the shell's argument error.
  const std::optional<std::int64_t> import_id = int64_view_argument(request, "importId");
  if (!import_id) return;
  run_view_command(std::move(request), std::move(opened->session),
                   [views = std::move(opened->port), import_id = *import_id](const ViewSession& session) -> ViewReply {
                     return run_import_detail(*views, session.ticket, import_id);
                   });
}
void history_import_findings_page(app::CommandRequest request) {
  run_import_view_command(std::move(request), [](const CommittedViews& views, const app::SessionTicket& ticket,
                                                 std::int64_t import_id, const json::Json& filter,
                                                 const json::Json& page) {
    return run_import_findings_page(views, ticket, import_id, filter, page);
  });
}
void history_import_occurrences_page(app::CommandRequest request) {
  run_import_view_command(std::move(request), [](const CommittedViews& views, const app::SessionTicket& ticket,
                                                 std::int64_t import_id, const json::Json& filter,
                                                 const json::Json& page) {
    return run_import_occurrences_page(views, ticket, import_id, filter, page);
  });
}
void history_imports_page(app::CommandRequest request) {
  auto opened = open_view_port<CommittedViews>(request);
  if (!opened) return;
  auto filter = raw_view_argument(request, "filter");
  if (!filter) return;
  auto page = raw_view_argument(request, "page");
  if (!page) return;
  run_view_command(std::move(request), std::move(opened->session),
                   [views = std::move(opened->port), filter = std::move(*filter),
                    page = std::move(*page)](const ViewSession& session) -> ViewReply {
                     return run_imports_page(*views, session.ticket, filter, page);
                   });
}
void history_reevaluation_detail(app::CommandRequest request) { run_view_request(std::move(request)); }
void history_reevaluations_page(app::CommandRequest request) { run_view_request(std::move(request)); }

}  // namespace tovren::commands
