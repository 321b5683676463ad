// The export receipt recorder. The inner lock is taken only around reads and
// changes of the recorder's fields; the outer lock is only ever tried.
#include "infrastructure/workspace_files/export_receipt_recorder.h"

#include <cstdio>
#include <thread>
#include <utility>

#include "infrastructure/workspace_files/export_publication.h"
#include "infrastructure/workspace_files/write_site.h"
#include "platform/file_status.h"
#include "platform/thread.h"

namespace tovren::r5 {

using durability::DurableMarker;
using durability::ExportMarkerReadKind;
using durability::ExportReceipt;
using durability::FinalizedMarker;
using durability::GeneratingMarker;

ExportReceiptRecorder::ExportReceiptRecorder(platform::FileSystem& fs, std::filesystem::path marker_folder,
                                             std::optional<std::string> workspace_key,
                                             std::shared_ptr<ReceiptWriteServices> services,
                                             std::function<void(std::string_view)> notice)
    : fs_(fs), marker_folder_(std::move(marker_folder)), workspace_key_(std::move(workspace_key)),
      services_(std::move(services)), notice_(std::move(notice)) {}

std::shared_ptr<ExportReceiptRecorder> ExportReceiptRecorder::create(
    platform::FileSystem& fs, std::filesystem::path marker_folder, std::optional<std::string> workspace_key,
    std::shared_ptr<ReceiptWriteServices> services, std::function<void(std::string_view)> notice) {
  return std::shared_ptr<ExportReceiptRecorder>(new ExportReceiptRecorder(
      fs, std::move(marker_folder), std::move(workspace_key), std::move(services), std::move(notice)));
}

std::filesystem::path ExportReceiptRecorder::marker_path() const {
  return durability::export_marker_path(marker_folder_, workspace_key_);
}

durability::ExportMarkerRead ExportReceiptRecorder::read_marker() const {
  return durability::read_export_marker(fs_, marker_path());
}

ReceiptRecorderState ExportReceiptRecorder::state_copy() const {
  std::lock_guard lock(inner_);
  return state_;
}

void ExportReceiptRecorder::begin_export(std::string export_handle) {
  std::lock_guard lock(inner_);
  state_.export_handle = std::move(export_handle);
  state_.armed = false;
  state_.recorded = false;
}

void ExportReceiptRecorder::set_pending_receipt(ExportReceipt receipt) {
  std::lock_guard lock(inner_);
  state_.pending_receipt = std::move(receipt);
  state_.recorded = false;
}

void ExportReceiptRecorder::notice(std::string_view line) const {
  if (notice_) {
    notice_(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace {

// The W10 write of `receipt`: the recorder's answer when committed, nothing
// when the admission was refused or the write failed or is in doubt.
std::optional<bool> write_receipt(ReceiptWriteServices* services, const ExportReceipt& receipt, bool startup) {
  if (services == nullptr) return std::nullopt;
  auto admission = services->admit(startup ? kReceiptAdmissionStartup : kReceiptAdmissionWrite);
  if (!admission) return std::nullopt;
  const std::string_view label = startup ? kRecordedByStartup : kRecordedByExport;
  auto outcome = r5_write_transaction(
      services->write_admission(), WriteSite::W10,
      [&](sqlite::Connection& connection) { return services->insert_export_event(connection, receipt, label); },
      services->write_options());
  admission->reset();
  if (!outcome.committed() || !outcome.value) return std::nullopt;
  return *outcome.value;
}

// Deletes `path` (absent counts as deleted) and proves it is gone.
std::expected<void, MarkerDeletionError> delete_and_confirm(platform::FileSystem& fs,
                                                            const std::filesystem::path& path) {
  if (auto removed = fs.remove_file(path); !removed && removed.error().kind != platform::PlatformErrorKind::kNotFound)
    return std::unexpected(MarkerDeletionError{removed.error()});
  auto status = platform::status_no_follow(path);
  if (status || status.error().kind != platform::PlatformErrorKind::kNotFound)
    return std::unexpected(MarkerDeletionError{std::nullopt});
  return {};
}

}  // namespace

bool record_export_receipt(ExportReceiptRecorder& recorder, bool startup) {
  // 1. One recording at a time; a second caller does not wait.
  std::unique_lock outer(recorder.outer_, std::try_to_lock);
  if (!outer.owns_lock()) return false;
  // 2-4.
  ExportReceipt copy;
  {
    std::lock_guard inner(recorder.inner_);
    if (!recorder.state_.armed || !recorder.state_.pending_receipt)
      return !recorder.state_.pending_receipt && !recorder.state_.blocked;
    copy = *recorder.state_.pending_receipt;
  }
  // 5, 6. A refused admission, a failed write and a write in doubt all keep
  // the receipt pending.
  const std::optional<bool> recorded = write_receipt(recorder.services(), copy, startup);
  if (!recorded) return false;
  // 7. The row is in; the journal must go before the receipt may.
  if (!delete_export_marker(recorder)) return false;
  // 8.
  std::lock_guard inner(recorder.inner_);
  recorder.state_.pending_receipt.reset();
  recorder.state_.recorded = *recorded;
  recorder.state_.blocked = false;
  return true;
}

void record_export_receipt_in_background(std::shared_ptr<ExportReceiptRecorder> recorder) {
  (void)record_export_receipt(*recorder, false);
  recorder->recorder_running_.store(false, std::memory_order_release);
  recorder.reset();
}

bool start_background_recorder(const std::shared_ptr<ExportReceiptRecorder>& recorder) {
  bool expected = false;
  if (!recorder->recorder_running_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  // A detached thread: it holds its own reference and may outlive every
  // other holder of the recorder.
  try {
    std::thread([keep = recorder]() mutable {
      platform::set_current_thread_name("activity-recorder");
      record_export_receipt_in_background(std::move(keep));
    }).detach();
  } catch (const std::system_error&) {
    recorder->recorder_running_.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

void reconcile_export_receipt(ExportReceiptRecorder& recorder, bool startup) {
  auto read = recorder.read_marker();
  const auto set_blocked = [&](bool blocked) { recorder.with_state([&](auto& s) { s.blocked = blocked; }); };
  switch (read.kind) {
    case ExportMarkerReadKind::Malformed:
      set_blocked(!delete_export_marker(recorder).has_value());
      return;
    case ExportMarkerReadKind::Unreadable:
      set_blocked(true);
      return;
    case ExportMarkerReadKind::Absent:
      set_blocked(false);
      return;
    case ExportMarkerReadKind::Found:
      break;
  }
  if (std::holds_alternative<GeneratingMarker>(*read.marker)) {
    // The export job refuses to start (EXPORT_CLEANUP_PENDING) while the
    // leftover stays, so a failed recovery does not block registration.
    if (recover_export_leftover(recorder) == LeftoverOutcome::Failed) {
      set_blocked(false);
      return;
    }
    set_blocked(!delete_export_marker(recorder).has_value());
    return;
  }
  FinalizedMarker& finalized = std::get<FinalizedMarker>(*read.marker);
  if (finalized.unpublished) {
    // Written just before the move onto the destination: the export counts
    // only when the destination holds the receipt's bytes; the temporary
    // name goes either way (after a move by link it is a second name of the
    // destination's file).
    const bool published =
        destination_matches_receipt(std::filesystem::path(finalized.receipt.destination), finalized.receipt);
    if (remove_recorded_leftover(recorder, *finalized.unpublished, published) == LeftoverOutcome::Failed) {
      set_blocked(true);
      return;
    }
    if (!published) {
      set_blocked(!delete_export_marker(recorder).has_value());
      return;
    }
  }
  recorder.with_state([&](ReceiptRecorderState& s) {
    s.pending_receipt = std::move(finalized.receipt);
    s.armed = true;
    s.recorded = false;
  });
  (void)record_export_receipt(recorder, startup);
}

std::expected<void, MarkerDeletionError> delete_export_marker(ExportReceiptRecorder& recorder) {
  const std::filesystem::path marker = recorder.marker_path();
  if (auto gone = delete_and_confirm(recorder.file_system(), marker); !gone) return gone;
  return delete_and_confirm(recorder.file_system(), durability::marker_companion_path(marker));
}

LeftoverOutcome remove_recorded_leftover(ExportReceiptRecorder& recorder, const GeneratingMarker& generating,
                                         bool replaced) {
  // A name of another form is not ours to delete, whatever the journal says.
  if (!durability::is_export_temp_path(generating.temp_path)) return LeftoverOutcome::NoLeftover;
  const std::optional<std::filesystem::path> staging = durability::export_staging_folder(generating.temp_path);
  // The staging folder goes once nothing else is in it; what another put
  // there stays with it.
  const auto settled = [&](LeftoverOutcome outcome) {
    if (staging) (void)recorder.file_system().remove_directory(*staging);
    return outcome;
  };
  auto status = platform::status_no_follow(generating.temp_path);
  if (!status) {
    if (status.error().kind == platform::PlatformErrorKind::kNotFound) return settled(LeftoverOutcome::NoLeftover);
    recorder.notice(kLeftoverCheckFailedLine);
    return LeftoverOutcome::Failed;
  }
  if (replaced && staging && status->type == platform::FileType::kRegular) {
    // The staged name of a publication that happened holds the file it
    // replaced (or the workbook, had the exchange not run to its end).
  } else if (generating.identity == durability::kIdentityBeforeCreation) {
    // Journalled before its creation: nothing is written into the workbook
    // before its own identity is journalled, so ours is an empty file.
    if (status->type != platform::FileType::kRegular || status->size != 0) return settled(LeftoverOutcome::NoLeftover);
  } else if (durability::file_identity_of(status->identity) != generating.identity) {
    return settled(LeftoverOutcome::NoLeftover);
  }
  auto removed = recorder.file_system().remove_file(generating.temp_path);
  if (!removed && removed.error().kind != platform::PlatformErrorKind::kNotFound) {
    recorder.notice(kLeftoverRemoveFailedLine);
    return LeftoverOutcome::Failed;
  }
  return settled(LeftoverOutcome::Removed);
}

LeftoverOutcome recover_export_leftover(ExportReceiptRecorder& recorder) {
  auto read = recorder.read_marker();
  if (read.kind != ExportMarkerReadKind::Found || !std::holds_alternative<GeneratingMarker>(*read.marker))
    return LeftoverOutcome::NoMarker;
  const LeftoverOutcome outcome = remove_recorded_leftover(recorder, std::get<GeneratingMarker>(*read.marker));
  if (outcome == LeftoverOutcome::Failed) return outcome;
  (void)delete_export_marker(recorder);
  return outcome;
}

platform::Result<durability::FileIdentity> read_file_identity(const std::filesystem::path& path) {
  auto status = platform::status_no_follow(path);
  if (!status) return std::unexpected(status.error());
  return durability::file_identity_of(status->identity);
}

}  // namespace tovren::r5
