// Start, status, cancel, duplicate continuation and close of an import
// attempt.
#include "commands/import_attempt.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "app/admission_gate.h"
#include "app/application.h"
#include "app/file_dialog_adapters.h"
#include "app/session_services.h"
#include "app/workspace_access_gate.h"
#include "app/workspace_lease.h"
#include "application/import/host/attempt_operations.h"
#include "application/import/host/host_job.h"
#include "application/import/host/import_host.h"
#include "application/import/host/import_pipeline.h"
#include "application/import/host/import_worker.h"
#include "commands/import_error_body.h"
#include "commands/import_frame.h"
#include "infrastructure/committed/account_overview.h"
#include "infrastructure/database/schema_currency.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/source/source_content.h"
#include "platform/clock.h"

namespace tovren::commands {
namespace {

namespace as = import_host::attempt_state;

// These names are both the accepted `kind` argument of import_start and the `kind` value in the
// status reply, so changing one changes both sides of the interface.
constexpr std::string_view kTransactions = "transactions";
constexpr std::string_view kContacts = "contacts";

bool accepted_kind(std::string_view kind) { return kind == kTransactions || kind == kContacts; }

// The code a refused precheck lease is answered with.
std::string_view precheck_lease_code(domain::LeaseRefusal refusal) {
  // There is no default label: SessionStorageFailed breaks out to the same fallback that a value
  // outside the listed ones would reach, so the function returns a code in every case.
  switch (refusal) {
    case domain::LeaseRefusal::WorkspaceLocked:
    case domain::LeaseRefusal::SessionStaleEpoch: return "WORKSPACE_LOCKED";
    case domain::LeaseRefusal::SessionBusy: return "WORKSPACE_BUSY";
    case domain::LeaseRefusal::SessionClosing: return "APP_CLOSING";
    case domain::LeaseRefusal::WriteUnacknowledged: return "COMMIT_OUTCOME_UNKNOWN";
    case domain::LeaseRefusal::SessionStorageFailed: break;
  }
  return "PERSISTENCE_UNAVAILABLE";
}

// The decision of the precheck on the snapshot: an activation, or no
// committed account, lets a statement in; no activation among two or more
// accounts needs the account choice; exactly one account without an
// activation is a workspace that contradicts itself.
std::expected<void, domain::ImportError> decide_account_choice(database::ReadSnapshot& snapshot) {
  sqlite::Connection& connection = snapshot.connection();
  if (!database::check_schema_current(connection)) return std::unexpected(import_code("PERSISTENCE_UNAVAILABLE"));
  // The result has two layers. `!head` means that the read failed, while a successful read holding
  // an empty optional means that the workspace has no activation; the has_value test below looks
  // at the inner layer.
  auto head = committed::read_activation_head(connection);
  if (!head) return std::unexpected(import_code("PERSISTENCE_UNAVAILABLE"));
  auto accounts = committed::count_committed_accounts(connection);
  if (!accounts) return std::unexpected(import_code("PERSISTENCE_UNAVAILABLE"));
  // The activation is tested before the count, so a workspace with an activation passes even with
  // three accounts. Once zero and two or more are dealt with, a count of 1 falls to the last line.
  if (head->has_value() || *accounts == 0) return {};
  if (*accounts >= 2) return std::unexpected(import_code("ACCOUNT_CHOICE_REQUIRED"));
  return std::unexpected(import_code("PERSISTENCE_UNAVAILABLE"));
}

// The account-choice precheck of a statement start: a shared hold of the
// access gate without waiting, the read lease, one snapshot, the decision,
// and the lease checked again before the decision counts.
std::expected<void, domain::ImportError> account_choice_precheck(app::SessionServices& services,
                                                                 const import_host::ImportHostDependencies& deps) {
  const std::shared_ptr<app::WorkspaceAccessGate> access = services.service<app::WorkspaceAccessGate>();
  // An absent gate and a refused hold get the same answer. A hold that was not acquired must not
  // be released, which is why the releasing object is declared only after this line.
  if (!access || !access->try_acquire_shared()) return std::unexpected(import_code("WORKSPACE_BUSY"));
  // Releases the shared hold on each return that follows, including the refused lease. It is
  // declared before the lease and the snapshot, so it is destroyed after them, while `access`
  // above it keeps the gate alive until then.
  struct SharedHold {
    app::WorkspaceAccessGate& gate;
    ~SharedHold() { gate.release_shared(); }
  } hold{*access};

  auto lease = app::take_workspace_lease(deps.ticket, app::kLeaseModeRead);
  if (!lease) return std::unexpected(import_code(precheck_lease_code(lease.error().refusal)));

  // Starts as a failure, so a lease without a workspace, a missing connection, a lock that is not
  // obtained or a snapshot that does not open all end in PERSISTENCE_UNAVAILABLE without branches
  // of their own.
  std::expected<void, domain::ImportError> decision = std::unexpected(import_code("PERSISTENCE_UNAVAILABLE"));
  if (const auto& cell = lease->workspace() ? lease->workspace()->connection : nullptr) {
    if (auto record = cell->lock()) {
      // A shared_ptr with an empty owner: it points at the rule set held by `deps` without keeping
      // it alive or deleting it. The rule set must therefore outlive the snapshot opened with it.
      const std::shared_ptr<const domain::RuleSet> rule_set(std::shared_ptr<const domain::RuleSet>(), &deps.rule_set());
      auto snapshot = database::open_read_snapshot(**record, database::never_stopped(), rule_set);
      if (snapshot) decision = decide_account_choice(*snapshot);
      // The snapshot closes here, before the connection is unlocked.
    }
  }
  // The session may have been locked or closed while the snapshot was being read. A lease that no
  // longer holds replaces the decision whatever it was, so neither a pass nor
  // ACCOUNT_CHOICE_REQUIRED from an outdated session gets out.
  if (auto still = app::check_workspace_lease(lease->controller(), lease->epoch()); !still) {
    decision = std::unexpected(
        import_code(still.error() == domain::LeaseRefusal::SessionClosing ? "APP_CLOSING" : "WORKSPACE_LOCKED"));
  }
  // Comes after the recheck, which still reads the controller and epoch from the lease. The shared
  // hold on the gate is released later, when the function returns.
  app::release_workspace_lease(std::move(*lease));
  return decision;
}

// Gives a Reserved slot back; INTERNAL_ERROR when the slot mutex is poisoned.
std::expected<void, domain::ImportError> empty_reserved_slot(import_host::ImportHost& host) {
  PoisonGuard lock(host.slot_mutex());
  if (lock.poisoned()) return std::unexpected(import_host::import_internal_error(lock));
  // Only a Reserved slot is cleared. If the slot has moved on to another kind it belongs to
  // someone else by now and is left untouched, which still counts as success.
  if (host.slot().kind == import_host::HostSlot::Kind::Reserved) host.slot() = import_host::HostSlot{};
  return {};
}

// The key is present in both cases. A null handle tells the caller that the start ended without an
// error but that no attempt exists.
json::Json started_attempt(const std::optional<std::string>& handle) {
  json::Json reply = json::Json::object();
  reply["attempt_handle"] = handle ? json::Json(*handle) : json::Json(nullptr);
  return reply;
}

// Order matters here: admission and the account check come first, then the slot is reserved, then
// the user picks a file, then the worker starts. Each exit after the reservation, except a
// successful spawn, has to give the slot back through empty_reserved_slot.
ImportReply start_routine(const ImportSession& session, const std::string& kind) {
  // 1.
  if (!accepted_kind(kind)) return std::unexpected(import_code("UNSUPPORTED_KIND"));
  import_host::ImportHost& host = *session.host;
  const import_host::ImportHostDependencies& deps = *host.dependencies();
  const std::shared_ptr<app::SessionServices> services = session.app->session_services();
  if (!services) return std::unexpected(import_code("WORKSPACE_LOCKED"));
  // 2, 3. A closing or closed gate refuses the start (APP_CLOSING); a gate of
  // another session WORKSPACE_LOCKED.
  if (!deps.gate) return std::unexpected(import_code("WORKSPACE_LOCKED"));
  // The permit is held from here through the precheck and the file dialog, then moves into the
  // worker's start record. On the early returns in between it goes with this frame.
  auto permit = deps.gate->admit(deps.admission_token, kImportOperationAdmission);
  if (!permit) return std::unexpected(import_code(domain::admission_error_code(permit.error())));
  // 4.
  if (kind == kTransactions) {
    // Only a statement start needs the account decision; a contact import skips it. It runs before
    // the slot is reserved, so a refusal here leaves nothing to undo.
    if (auto passed = account_choice_precheck(*services, deps); !passed) return std::unexpected(passed.error());
  }
  // 5.
  {
    // The test and the reservation happen under one lock, so two starts cannot both find the slot
    // empty. The lock ends with this block and is not held while the dialog is open, when a second
    // start gets IMPORT_IN_PROGRESS at once.
    PoisonGuard lock(host.slot_mutex());
    if (lock.poisoned()) return std::unexpected(import_host::import_internal_error(lock));
    if (host.slot().kind != import_host::HostSlot::Kind::Empty) return std::unexpected(import_code("IMPORT_IN_PROGRESS"));
    host.slot().kind = import_host::HostSlot::Kind::Reserved;
  }
  // 6.
  const std::shared_ptr<app::FileDialogs> dialogs = services->service<app::FileDialogs>();
  // Preset to a failure so that a session without a file dialog service takes the same path as a
  // failed dialog and also gives its reservation back.
  std::expected<app::DialogChoice, domain::ImportError> chosen = std::unexpected(import_code("HOST_UNAVAILABLE"));
  if (dialogs) chosen = kind == kTransactions ? dialogs->choose_statement_file() : dialogs->choose_contact_file();
  // 7.
  if (!chosen) {
    // The permit is dropped explicitly, before the slot is emptied, so it is already gone when
    // another start can take the slot.
    permit->reset();
    // If the slot cannot be emptied, that error is answered in place of the dialog's, because the
    // reservation is still standing and would block later starts.
    if (auto emptied = empty_reserved_slot(host); !emptied) return std::unexpected(emptied.error());
    return std::unexpected(std::move(chosen.error()));
  }
  // 8.
  auto spawned = import_host::spawn_import_worker(import_host::ImportStartRecord{
      host, kind == kTransactions ? source::SourceKind::Workbook : source::SourceKind::ContactFile,
      std::move(*permit), std::move(*chosen)});
  // There are three results: a handle, success without a handle, and an error. Only the first
  // returns here and leaves the slot alone; the other two fall through to release the reservation,
  // then answer a null handle or the error.
  if (spawned && spawned->has_value()) return started_attempt(*spawned);
  // 9.
  if (auto emptied = empty_reserved_slot(host); !emptied) return std::unexpected(emptied.error());
  if (!spawned) return std::unexpected(std::move(spawned.error()));
  return started_attempt(std::nullopt);
}

// Whole milliseconds since `start`, rounded down. A span of 2,345,678,901 ns splits into 2 seconds
// and 345 ms and gives 2345.
std::uint64_t elapsed_ms_since(platform::MonotonicClock::time_point start) {
  const auto now = platform::monotonic_now();
  // A start that is not in the past gives 0, so the casts to unsigned below never see a negative
  // span.
  if (now <= start) return 0;
  const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start);
  const auto seconds = static_cast<std::uint64_t>(span.count() / 1'000'000'000);
  const auto sub_ms = static_cast<std::uint64_t>(span.count() % 1'000'000'000) / 1'000'000;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The limit is tested by division before the multiplication, because the product itself could
  // wrap. A span too long to express is reported as the largest value.
  if (seconds > (kMax - sub_ms) / 1000) return kMax;
  return seconds * 1000 + sub_ms;
}

// Runs one of the attempt commands that take the one argument attemptHandle.
template <typename Work>
void with_attempt_handle(app::CommandRequest request, bool blocking, Work work) {
  auto session = open_import_session(request);
  if (!session) return;
  auto handle = required_text(request, "attemptHandle");
  if (!handle) return;
  // The handle is moved into the closure as its own string, since the request it came from is
  // moved away in the call that runs the work.
  ImportWork body = [handle = std::move(*handle), work = std::move(work)](const ImportSession& s) mutable {
    return work(*s.host, handle);
  };
  // The blocking form takes ownership of the session, while the inline form only borrows it from
  // this frame. Cancel and duplicate continuation run inline; close runs blocking.
  if (blocking) run_import_blocking(std::move(request), std::move(*session), std::move(body));
  else run_import_inline(std::move(request), *session, std::move(body));
}

ImportReply null_reply(std::expected<void, domain::ImportError> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return json::Json(nullptr);
}

}  // namespace

// Each number without a case of its own reads as "closed", so a newly added state would be
// reported as closed until it gets a case here.
std::string_view attempt_state_name(std::uint8_t state) {
  switch (state) {
    case as::kProcessing: return "processing";
    case as::kDuplicateSource: return "duplicate_source";
    case as::kPreview: return "preview";
    case as::kAcknowledged: return "acknowledged";
    case as::kCommitting: return "committing";
    case as::kCommitted: return "committed";
    case as::kRolledBack: return "rolled_back";
    case as::kStale: return "stale";
    case as::kUnknown: return "unknown";
    case as::kCancelling: return "cancelling";
    case as::kCancelled: return "cancelled";
    case as::kFailed: return "failed";
    default: return "closed";
  }
}

// Phase 0 and numbers above 4 both read as "identifying", so an unknown phase looks like the first
// step and not like an error.
std::string_view attempt_phase_name(std::uint8_t phase) {
  switch (phase) {
    case 1: return "staging";
    case 2: return "classifying";
    case 3: return "sealing";
    case 4: return "committing";
    default: return "identifying";
  }
}

// Builds the reply from separate atomic loads, so the fields are not one consistent snapshot:
// progress may move on between two reads. The state is loaded once and reused, which keeps its
// name, the restoration flag and the preview handle in agreement.
std::expected<json::Json, domain::ImportError> attempt_status_json(const import_host::AttemptEntry& entry) {
  import_host::AttemptShared& shared = *entry.shared;
  // 2.
  const std::uint8_t state = shared.state.load(std::memory_order_seq_cst);
  const std::uint8_t phase = shared.phase.load(std::memory_order_acquire);
  // The pending flag counts only while the attempt is processing, so a flag still set in a later
  // state is not reported. The key is written only when true, and readers must take its absence as
  // no.
  const bool restoration = state == as::kProcessing && shared.restoration_choice_pending.load() != 0;
  const std::uint64_t done = shared.progress_done.load();
  const std::uint64_t total = shared.progress_total.load();
  json::Json status = json::Json::object();
  if (restoration) status["restoration_required"] = true;
  status["attempt_handle"] = entry.attempt_handle;
  // The kind import_start was given, so that a page that finds the attempt
  // open (after a reload) knows which review follows it.
  status["kind"] = std::string(shared.source_kind == source::SourceKind::ContactFile ? kContacts : kTransactions);
  status["state"] = std::string(attempt_state_name(state));
  status["phase"] = std::string(attempt_phase_name(phase));
  status["done"] = done;
  // An unknown total is held as a reserved number and turned into null here, so that a page does
  // not take it for a real total.
  status["total"] = total == import_host::kProgressTotalUnknown ? json::Json(nullptr) : json::Json(total);
  // The records the staging read: the count reached once its read ended,
  // through the later phases (whose own counts are no records).
  status["records_read"] = shared.records_read.load();
  // 3, 4.
  status["elapsed_ms"] = elapsed_ms_since(shared.created_at);
  status["cancel_requested"] = shared.cancelled();
  // 5.
  if (state >= as::kPreview && state <= as::kUnknown) {
    PoisonGuard lock(shared.preview_mutex);
    if (lock.poisoned()) return std::unexpected(import_code("HOST_UNAVAILABLE"));
    status["preview_handle"] = shared.preview_handle;
  }
  // 6.
  std::optional<domain::ImportError> error;
  {
    // Copies the outcome and lets go of the lock before any JSON is built. A poisoned mutex only
    // leaves the error key out, unlike the preview handle above, so the rest of the status is
    // still answered.
    PoisonGuard lock(shared.outcome_mutex);
    if (!lock.poisoned()) error = shared.outcome;
  }
  if (error) status["error"] = import_error_json(*error, ImportErrorLayout::StatusReply);
  // 7.
  if (shared.cleanup_pending.load() != 0) status["cleanup_pending"] = true;
  return status;
}

void import_start(app::CommandRequest request) {
  auto session = open_import_session(request);
  if (!session) return;
  auto kind = required_text(request, "kind");
  if (!kind) return;
  // Answered here so that an unsupported kind never reaches the blocking run. start_routine
  // repeats the test for its own callers.
  if (!accepted_kind(*kind)) {
    answer_import(request, *session, std::unexpected(import_code("UNSUPPORTED_KIND")));
    return;
  }
  run_import_blocking(std::move(request), std::move(*session),
                      [kind = std::move(*kind)](const ImportSession& s) { return start_routine(s, kind); });
}

void import_status(app::CommandRequest request) {
  auto session = open_import_session(request);
  if (!session) return;
  // attemptHandle null asks for the attempt the host holds, whatever its
  // handle: null when it holds none.
  const json::Json& args = request.args();
  const auto given = args.is_object() ? args.find("attemptHandle") : args.end();
  // The key must be present and null to ask for the open attempt. A missing key goes on to
  // required_text as an ordinary argument, and the iterator is compared only when the arguments
  // are an object.
  if (args.is_object() && given != args.end() && given->is_null()) {
    run_import_inline(std::move(request), *session, [](const ImportSession& s) -> ImportReply {
      auto open = import_host::find_open_import_attempt(*s.host);
      if (!open) return std::unexpected(std::move(open.error()));
      // Holding no attempt is a successful answer of null, whereas a failed lookup was already
      // returned as an error one line earlier.
      if (!*open) return json::Json(nullptr);
      return attempt_status_json(**open);
    });
    return;
  }
  auto handle = required_text(request, "attemptHandle");
  if (!handle) return;
  run_import_inline(std::move(request), *session, [handle = std::move(*handle)](const ImportSession& s) -> ImportReply {
    auto found = import_host::find_import_attempt(*s.host, handle);
    if (!found) return std::unexpected(std::move(found.error()));
    return attempt_status_json(**found);
  });
}

void import_cancel(app::CommandRequest request) {
  with_attempt_handle(std::move(request), false, [](import_host::ImportHost& host, const std::string& handle) {
    return null_reply(import_host::cancel_import_attempt(host, handle));
  });
}

// Sends an attempt that stopped at a duplicate source back into the pipeline. It returns as soon
// as the job is sent, so success means that the work was handed over, not that it finished.
std::expected<void, domain::ImportError> continue_duplicate_attempt(import_host::ImportHost& host,
                                                                    std::string_view handle) {
  auto found = import_host::find_import_attempt(host, handle);
  if (!found) return std::unexpected(std::move(found.error()));
  const import_host::AttemptEntry& entry = **found;
  import_host::AttemptShared& shared = *entry.shared;
  std::uint8_t expected = as::kDuplicateSource;
  // The swap comes before the send and acts as the claim: of two calls for the same attempt one
  // gets through, and the other finds processing and answers INVALID_STATE, so the pipeline is not
  // queued twice.
  if (!shared.state.compare_exchange_strong(expected, as::kProcessing, std::memory_order_seq_cst))
    return std::unexpected(import_code("INVALID_STATE"));
  auto sent = import_host::send_host_job(entry, std::make_unique<import_host::PlainJob>([](import_host::HostContext& context) {
    import_host::run_import_pipeline(context, true);
  }));
  if (!sent) {
    // Only the swap above is undone; a state the host set meanwhile stays.
    expected = as::kProcessing;
    (void)shared.state.compare_exchange_strong(expected, as::kDuplicateSource, std::memory_order_seq_cst);
    // Each send failure is answered as HOST_BUSY, whatever error the send returned. With the state
    // swapped back, the user can try the continuation again.
    return std::unexpected(import_code("HOST_BUSY"));
  }
  return {};
}

void import_continue_duplicate(app::CommandRequest request) {
  with_attempt_handle(std::move(request), false, [](import_host::ImportHost& host, const std::string& handle) {
    return null_reply(continue_duplicate_attempt(host, handle));
  });
}

void import_close_attempt(app::CommandRequest request) {
  with_attempt_handle(std::move(request), true, [](import_host::ImportHost& host, const std::string& handle) {
    return null_reply(import_host::close_import_attempt(host, handle));
  });
}

}  // namespace tovren::commands
