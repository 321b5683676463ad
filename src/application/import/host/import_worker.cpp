// The spawn of an attempt, its preparation on its host thread and the job
// loop.
#include "application/import/host/import_worker.h"

#include <array>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "application/import/host/attempt_teardown.h"
#include "application/import/host/import_pipeline.h"
#include "base/crypto_thread.h"
#include "base/hex.h"
#include "base/timestamp.h"
#include "domain/utf8.h"
#include "infrastructure/source/source_file.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/scratch_database.h"
#include "platform/file_status.h"
#include "platform/owner_only.h"
#include "platform/random.h"
#include "platform/thread.h"

namespace tovren::import_host {
namespace {

namespace fk = staging::failure_kind;

// The start data moved into the new thread.
struct HostThreadStart {
  RequestReceiver<HostJobBox> receiver;
  std::filesystem::path source_path;
  std::string preview_handle;
  std::shared_ptr<const ImportHostDependencies> deps;
  std::shared_ptr<AttemptShared> shared;
  source::SourceKind kind = source::SourceKind::Workbook;
};

// Why the preparation failed: the kind of its first failure and, when that
// was the staging folder (changed since the unlock: a link, a file, another
// user's, writable by others), the folder it could not use.
struct PrepareFailure {
  // Implicit: a kind alone is a failure with no folder to blame.
  PrepareFailure(std::uint8_t failure_kind) : kind(failure_kind) {}  // NOLINT(google-explicit-constructor)
  std::uint8_t kind;
  std::optional<platform::OwnerOnlyRefusal> folder;
};

// A failure of the staging root or of the attempt folder's creation, with
// the folder to blame when one is to blame.
PrepareFailure staging_root_failure(staging::StagingDirError error, const ImportHostDependencies& deps) {
  if (error == staging::StagingDirError::CleanupLockBusy || error == staging::StagingDirError::AttemptLockFailed) {
    return fk::kImportInProgress;
  }
  PrepareFailure failure(fk::kAttemptUnusable);
  failure.folder = staging::staging_root_refusal(deps.environment);
  return failure;
}

// Steps 2 to 14 of the preparation; the staging session on success, else the
// kind of the first failure (what was opened so far is closed again by the
// attempt's own staging session, which quarantines what it was handed).
std::expected<HostStagingSession, PrepareFailure> prepare_attempt(const HostThreadStart& start) {
  const ImportHostDependencies& deps = *start.deps;
  platform::FileSystem& fs = deps.files();
  // 2.
  auto root = staging::open_staging_root(fs, deps.environment);
  if (!root) return std::unexpected(staging_root_failure(root.error(), deps));
  auto session = std::make_shared<staging::StagingSession>(fs, *root, deps.cleanup_timing);
  // 3.
  auto canonical = platform::canonical_path(deps.workspace_path);
  if (!canonical) return std::unexpected(fk::kAttemptUnusable);
  // 4.
  const std::optional<std::array<std::uint8_t, 32>> path_digest = staging::canonical_path_digest(*canonical);
  if (!path_digest) return std::unexpected(fk::kAttemptUnusable);
  const std::filesystem::path lock_path = *root / (hex_lower(*path_digest) + ".lock");
  // 5.
  if (!platform::status_no_follow(*canonical)) return std::unexpected(fk::kStepFailed);
  // 6.
  auto opened_lock = staging::open_lock_file_once(fs, lock_path);
  if (!opened_lock) {
    return std::unexpected(opened_lock.error() == staging::StagingDirError::AttemptLockFailed ? fk::kImportInProgress
                                                                                               : fk::kStepFailed);
  }
  // Until the attempt record takes it over, a failure removes the lock file
  // again (its name is removed only while it still denotes the locked file).
  struct HeldLock {
    platform::FileLock lock;
    ~HeldLock() {
      if (lock.held()) (void)lock.remove_and_release();
    }
  } workspace_lock{std::move(*opened_lock)};
  // 7.
  const std::optional<std::array<std::uint8_t, 32>> binding = staging::canonical_path_digest(deps.workspace_path);
  if (!binding) return std::unexpected(fk::kAttemptUnusable);
  // 8.
  auto id = platform::random_bytes<16>();
  if (!id) return std::unexpected(fk::kAttemptUnusable);
  // 9.
  auto dir = staging::create_attempt_dir(fs, *root, *id, *binding, deps.cleanup_timing, deps.staging_key.get());
  if (!dir) return std::unexpected(staging_root_failure(dir.error(), deps));
  const std::filesystem::path marker_path = dir->attempt_folder / "staging.marker";
  // 10.
  auto scratch = staging::create_scratch_db(std::move(*dir), *root);
  if (!scratch) {
    if (scratch.error().attempt) session->set_current_closed(staging::closed_attempt_of(std::move(*scratch.error().attempt)));
    return std::unexpected(fk::kAttemptUnusable);
  }
  // 11.
  std::unique_ptr<source::SourceFile> source_file;
  const std::string path_text = start.source_path.string();
  if (domain::is_valid_utf8(path_text)) {
    if (auto opened = source::open_source_file(start.source_path)) source_file = std::move(*opened);
  }
  if (!source_file) {
    session->set_current_attempt(std::move(*scratch));
    return std::unexpected(fk::kSourceUnreadable);
  }
  // 12.
  auto reading = deps.clock ? deps.clock() : platform::now_with_local_offset();
  if (!reading) {
    session->set_current_attempt(std::move(*scratch));
    return std::unexpected(fk::kAttemptUnusable);
  }
  // 13.
  HostStagingSession out;
  auto record = std::make_shared<staging::ImportAttemptRecord>(session);
  record->staging_root = *root;
  record->canonical_workspace_path = *canonical;
  record->workspace_lock = std::move(workspace_lock.lock);
  record->cancel = start.shared->cancel_requested;
  // The reports of the analysis (stage 1) and of the seal (stage 2) show as
  // the phases classifying and sealing; a report without a unit flag has no
  // total.
  record->progress = [shared = start.shared](std::uint8_t stage, std::uint64_t done, std::uint8_t unit,
                                             std::uint64_t total) {
    if (stage < attempt_phase::kCommitting) shared->phase.store(static_cast<std::uint8_t>(stage + 1));
    shared->progress_done.store(done);
    shared->progress_total.store(unit == 1 ? total : kProgressTotalUnknown);
  };
  record->scratch() = std::move(*scratch);
  if (sqlite::Connection* connection = record->scratch()->connection())
    record->card_writer() = std::make_unique<staging::ContactCardWriter>(*connection);
  out.pipeline.attempt = record;
  out.pipeline.source_file = std::move(source_file);
  out.pipeline.requested_kind = start.kind;
  out.pipeline.seal_inputs.file_name = start.source_path.filename().string();
  out.pipeline.seal_inputs.started_at = format_timestamp_with_offset(reading->unix_ms, reading->offset_minutes);
  out.pipeline.seal_inputs.clock = deps.clock;
  if (auto marker = platform::ReadOnlyFile::open(marker_path)) {
    out.marker = std::move(*marker);
    out.marker_path = marker_path;
  }
  // 14.
  if (staging::read_attempt_state(*record) != staging::staging_state::kCreated) return std::unexpected(fk::kInternal);
  return out;
}

// The preparation and the pipeline (steps 1 to 16).
void run_import_job(HostContext& context, const HostThreadStart& start) {
  auto prepared = prepare_attempt(start);
  if (!prepared) {
    // 16. A folder of the program's own to blame is named, never the file.
    domain::ImportError error = import_error(prepared.error().folder ? std::string_view("ANCHOR_ROOT_UNPROTECTED")
                                                                     : staging::import_failure_code(prepared.error().kind));
    error.refused_folder = prepared.error().folder;
    set_attempt_status(*context.shared, attempt_state::kFailed, std::move(error));
    return;
  }
  context.staging = std::move(*prepared);
  // 15.
  run_import_pipeline(context, false);
}

// Steps 1 to 3 of the job loop, after the preparation.
void serve_jobs(RequestReceiver<HostJobBox>& receiver, HostContext& context) {
  const auto settle_if_cancelling = [&] {
    if (context.shared->state.load(std::memory_order_seq_cst) == attempt_state::kCancelling) settle_attempt(context);
  };
  settle_if_cancelling();
  while (std::optional<HostJobBox> job = receiver.receive()) {
    (*job)->run(context);
    job->reset();
    settle_if_cancelling();
  }
}

void host_thread_body(HostThreadStart start) {
  const std::shared_ptr<AttemptShared> shared = start.shared;
  const std::shared_ptr<HostThreadTracker> tracker = start.deps->threads;
  RequestReceiver<HostJobBox> receiver = std::move(start.receiver);
  try {
    HostContext context;
    context.deps = start.deps;
    context.shared = start.shared;
    context.preview_handle = start.preview_handle;
    run_import_job(context, start);
    serve_jobs(receiver, context);
  } catch (...) {
    // The thread's panic: nothing will run this attempt's jobs any more.
    receiver.close();
  }
  shared->host_finished.store(1, std::memory_order_release);
  receiver.close();
  if (tracker) tracker->ended();
}

}  // namespace

std::expected<std::string, domain::ImportError> new_random_handle() {
  auto bytes = platform::random_bytes<24>();
  if (!bytes) return std::unexpected(import_error("INTERNAL_ERROR"));
  return hex_lower(*bytes);
}

std::expected<std::optional<std::string>, domain::ImportError> spawn_import_worker(ImportStartRecord start) {
  // 1.
  if (!start.source_path) {
    start.permit.reset();
    return std::optional<std::string>();
  }
  // 2.
  auto attempt_handle = new_random_handle();
  if (!attempt_handle) return std::unexpected(std::move(attempt_handle.error()));
  auto preview_handle = new_random_handle();
  if (!preview_handle) return std::unexpected(std::move(preview_handle.error()));
  const std::shared_ptr<const ImportHostDependencies>& deps = start.host.dependencies();
  // 3.
  auto shared = std::make_shared<AttemptShared>(*preview_handle, deps->admission_token, std::move(start.permit),
                                                deps->service, start.kind);
  // 4, 5.
  RequestChannel<HostJobBox> channel = make_request_channel<HostJobBox>(kRequestChannelRoom);
  auto entry = std::make_shared<AttemptEntry>(std::move(channel.sender), *attempt_handle, deps->ticket, shared);
  // 6.
  if (deps->threads) deps->threads->started();
  process_host_threads().started();
  HostThreadStart data{std::move(channel.receiver), *start.source_path, *preview_handle, deps, shared, start.kind};
  auto thread = platform::Thread::start(kHostThreadName, kHostThreadStackBytes,
                                        [data = std::make_shared<HostThreadStart>(std::move(data))]() mutable {
                                          host_thread_body(std::move(*data));
                                          // Counted out only once nothing of the attempt is left to
                                          // release on this thread, the cryptographic library's own
                                          // state of the thread included: the process may end as
                                          // soon as the count is down.
                                          data.reset();
                                          release_thread_crypto_state();
                                          process_host_threads().ended();
                                        });
  if (!thread) {
    if (deps->threads) deps->threads->ended();
    process_host_threads().ended();
    return std::unexpected(import_error("INTERNAL_ERROR"));
  }
  thread->detach();
  // 7.
  PoisonGuard lock(start.host.slot_mutex());
  if (lock.poisoned()) return std::unexpected(import_error("INTERNAL_ERROR"));
  start.host.slot() = HostSlot{HostSlot::Kind::Active, entry};
  return std::optional<std::string>(*attempt_handle);
}

}  // namespace tovren::import_host
