// Building, installing and clearing the session services registry.
#include "app/session_services.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "app/application.h"
#include "app/file_dialog_adapters.h"
#include "app/notice_store.h"
#include "app/workspace_access_gate.h"
#include "app/workspace_latch.h"
#include "app/workspace_lease.h"
#include "app/recovery_report.h"
#include "app/session_events.h"
#include "infrastructure/durability/export_journal.h"
#include "infrastructure/workspace_files/export_receipt_recorder.h"
#include "infrastructure/workspace_files/startup_cleanup.h"
#include "platform/app_data.h"
#include "platform/file_system.h"
#include "platform/owner_only.h"

namespace tovren::app {
namespace {

constexpr std::string_view kExportFolderUnavailableNotice =
    "Tovren: the export folder is not available; exports are refused.\n";

// The export folder: the user's own product folder (LOCALAPPDATA, else the
// XDG data folder, else ~/.local/share, each with "Tovren"), created 0700
// with its missing parents. It holds the export journal and the export
// scratch copies of exported rows, so it is used only when it is a real
// folder (not a link) owned by the user with no group or other bits (bits a
// copy left where nobody else could write are taken away first); a folder
// that cannot be resolved, created or trusted leaves the location unusable
// and writes the notice.
ExportScratchLocation export_scratch_location(const SessionBuildEnvironment& build_environment,
                                              platform::FileSystem& fs) {
  ExportScratchLocation location;
  std::optional<std::filesystem::path> folder;
  if (build_environment.environment) folder = platform::resolve_product_folder(build_environment.environment);
  if (folder && folder->is_absolute()) {
    location.folder = *folder;
    if (durability::create_folders(fs, *folder)) {
      auto verdict = platform::keep_folder_owner_only(*folder);
      location.usable = verdict && platform::is_usable(*verdict);
    }
  }
  if (!location.usable)
    std::fwrite(kExportFolderUnavailableNotice.data(), 1, kExportFolderUnavailableNotice.size(), stderr);
  return location;
}

// Settles, under an admission of kind 2, the export journal that an earlier
// session or run left for this workspace: a Generating journal has its
// temporary workbook removed, a malformed one is deleted, a Finalized one
// becomes the recorder's pending receipt. The recorder has no write services
// yet (the export record writer is part of the export work), so a pending
// receipt stays in its journal, which is kept on disk, until that writer
// exists.
void reconcile_pending_export_receipt(r5::ExportReceiptRecorder& recorder, const SessionTicket& ticket,
                                      const std::shared_ptr<AdmissionGate>& gate) {
  if (!gate) return;
  auto permit = gate->admit(ticket.epoch, admission_kind::kReceiptRecovery);
  if (!permit) {
    const std::string line = "Tovren: the export receipt recovery write was not admitted (" +
                             std::string(domain::admission_error_code(permit.error())) + ").\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  r5::reconcile_export_receipt(recorder, true);
  permit->reset();
}

// What the start-up clean-up found when the session of `epoch` was opened:
// its opening event carries the clean-up's notices, and an unfinished
// import it discarded is told by the notices command until it is dismissed.
void note_recovery_findings(Application& app, const SessionController& controller, std::uint64_t epoch) {
  const std::shared_ptr<RecoveryReport>& report = app.recovery_report();
  if (!report) return;
  for (const SessionEvent& event : controller.session_events()) {
    if (event.epoch != epoch) continue;
    for (const std::string& code : event.codes)
      if (code == r5::kUnfinishedImportDiscardedNotice) report->unfinished_import_discarded.store(true);
  }
}

}  // namespace

bool SessionServices::installed() const {
  if (lock_.poisoned()) return false;
  std::shared_lock guard(lock_.raw());
  return !lock_.poisoned() && map_.has_value();
}

void SessionServices::install(ServiceMap map) {
  std::optional<ServiceMap> old;
  {
    std::unique_lock guard(lock_.raw());
    old = std::move(map_);
    map_ = std::move(map);
  }
}

void SessionServices::clear() {
  std::optional<ServiceMap> old;
  {
    std::unique_lock guard(lock_.raw());
    old = std::move(map_);
    map_.reset();
  }
}

SessionBuildEnvironment process_session_build_environment() {
  SessionBuildEnvironment build_environment;
  build_environment.environment = platform::process_environment();
  return build_environment;
}

ServiceMap build_session_services(const SessionWorkspaceDescriptor& descriptor, const SessionTicket& ticket,
                                  std::shared_ptr<AdmissionGate> gate,
                                  const SessionBuildEnvironment& build_environment) {
  // 1. The access gate every port shares. The committed read and write
  //    ports, the import host, the operation host and the re-evaluation
  //    services are built over this gate, the ticket and
  //    domain::built_in_rule_set() by the further services.
  auto access_gate = std::make_shared<WorkspaceAccessGate>();

  // 2. The file dialogs (one object; the import open dialogs and the export
  //    save dialog are views of it).
  auto dialogs = std::make_shared<FileDialogs>();

  // 3. The export folder and the workspace's journal key.
  platform::FileSystem& fs =
      build_environment.file_system != nullptr ? *build_environment.file_system : platform::real_file_system();
  ExportScratchLocation location = export_scratch_location(build_environment, fs);
  location.workspace_key = durability::workspace_path_key(descriptor.workspace_path);

  // 4. The session's export receipt recorder, and the receipt an earlier
  //    run left pending (only from a folder the user alone controls).
  auto recorder = r5::ExportReceiptRecorder::create(fs, location.folder, location.workspace_key,
                                                    build_environment.receipt_write_services
                                                        ? build_environment.receipt_write_services(ticket, gate)
                                                        : nullptr);
  if (location.usable) reconcile_pending_export_receipt(*recorder, ticket, gate);

  // 5. The latch (free) and the notice store (empty).
  auto latch = std::make_shared<WorkspaceLatch>();
  auto notices = std::make_shared<NoticeStore>();

  // 6. The entries, in their fixed order.
  ServiceMap map;
  map.insert(std::make_shared<SessionTicket>(ticket));
  map.insert(std::make_shared<SessionWorkspaceInfo>(SessionWorkspaceInfo{descriptor.workspace_path, descriptor.epoch, true}));
  map.insert(gate);
  map.insert(std::move(access_gate));
  map.insert(std::make_shared<ExportScratchLocation>(std::move(location)));
  map.insert(std::move(recorder));
  map.insert(std::move(notices));
  map.insert(std::move(latch));
  map.insert(std::move(dialogs));
  // 7. The services of the layers above.
  if (build_environment.further_services)
    build_environment.further_services(map, SessionServiceScope{descriptor, ticket, gate, build_environment});
  return map;
}

std::expected<void, LeaseRefusal> install_session_services(const std::shared_ptr<Application>& app,
                                                           SessionController& controller,
                                                           bool start_automatic_reevaluation,
                                                           const SessionBuildEnvironment& build_environment) {
  auto ticket = controller.capture();
  if (!ticket) return std::unexpected(ticket.error());
  note_recovery_findings(*app, controller, ticket->epoch);

  SessionServices& services = *app->session_services();
  if (auto serving = services.service<SessionTicket>(); serving && serving->epoch == ticket->epoch) return {};

  auto gate = controller.snapshot();
  if (!gate) return std::unexpected(gate.error());

  auto strong = ticket->controller.lock();
  if (!strong) return std::unexpected(LeaseRefusal::WorkspaceLocked);
  if (auto checked = check_workspace_lease(*strong, ticket->epoch); !checked) {
    return std::unexpected(checked.error());
  }

  const SessionWorkspaceDescriptor descriptor{ticket->session_path ? *ticket->session_path : std::filesystem::path{},
                                              ticket->epoch};
  ServiceMap map = build_session_services(descriptor, *ticket, std::move(*gate), build_environment);

  auto dialogs = map.find<FileDialogs>();
  if (!dialogs || !map.contains<SessionTicket>()) return std::unexpected(LeaseRefusal::SessionStorageFailed);
  dialogs->set_shell(app->shell());

  services.install(std::move(map));

  if (start_automatic_reevaluation && build_environment.automatic_reevaluation) {
    build_environment.automatic_reevaluation(app);
  }
  return {};
}

}  // namespace tovren::app
