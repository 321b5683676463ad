// Notice listing and dismissal.
#include "commands/import_notices.h"

#include <nlohmann/json.hpp>

#include "app/application.h"
#include "app/gateway_errors.h"
#include "app/notice_store.h"
#include "commands/import_frame.h"

namespace tovren::commands {
namespace {

// The session's store of dismissed ids; answers the gateway's body and gives
// nothing when it is missing.
std::shared_ptr<app::NoticeStore> notice_store(app::CommandRequest& request, const ImportSession& session) {
  // A session without a services object and one whose services hold no notice store both end in a
  // null store, so the single check below covers the two cases.
  std::shared_ptr<app::NoticeStore> store =
      session.app->session_services() ? session.app->session_services()->service<app::NoticeStore>() : nullptr;
  if (!store) request.responder.reject(app::gate_error_json(app::SessionGateError::workspace_locked()));
  return store;
}

json::Json notice(std::string_view id) {
  json::Json out = json::Json::object();
  out["id"] = std::string(id);
  return out;
}

}  // namespace

void notices_read(app::CommandRequest request) {
  auto session = open_import_session(request, false);
  if (!session) return;
  std::shared_ptr<app::NoticeStore> store = notice_store(request, *session);
  if (!store) return;
  const std::shared_ptr<app::RecoveryReport> report = session->app->recovery_report();
  // The work holds its own shared pointers to the store and the report, so both stay alive until
  // it has run, whatever becomes of the request.
  run_import_inline(std::move(request), *session, [store, report](const ImportSession&) -> ImportReply {
    json::Json list = json::Json::array();
    if (!store->contains(std::string(kUnencryptedWorkspaceNotice))) list.push_back(notice(kUnencryptedWorkspaceNotice));
    // A missing report counts as nothing discarded. With no dismissals and the flag set, the list
    // is unencrypted_workspace followed by unfinished_import_discarded; dismissing the first
    // leaves just the second.
    if (report && report->unfinished_import_discarded.load() &&
        !store->contains(std::string(kUnfinishedImportDiscardedNotice)))
      list.push_back(notice(kUnfinishedImportDiscardedNotice));
    return list;
  });
}

void notices_dismiss(app::CommandRequest request) {
  auto session = open_import_session(request, false);
  if (!session) return;
  std::shared_ptr<app::NoticeStore> store = notice_store(request, *session);
  if (!store) return;
  // Read after the store, so a missing store is answered before a bad id.
  auto id = required_text(request, "id");
  if (!id) return;
  run_import_inline(std::move(request), *session, [store, id = std::move(*id)](const ImportSession&) -> ImportReply {
    // The id is not compared with the known notices. An unknown one is stored but changes nothing
    // in the list, because notices_read asks for its two constants alone.
    store->insert(id);
    return json::Json(nullptr);
  });
}

}  // namespace tovren::commands
