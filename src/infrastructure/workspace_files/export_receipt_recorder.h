// The export receipt recorder of a session: it turns the receipt of a
// published export into one export_event row (the W10 write) and then
// deletes the export journal; it reconciles the journal when a session opens
// and before each new export; and it removes the temporary workbook that a
// Generating journal names, when that name still denotes the same file.
//
// Invariants:
// - a receipt leaves the pending slot only after its W10 write committed and
//   the journal and its companion were proven gone; a failed or unknown
//   write, or a journal that would not go, keeps it pending (the record
//   writer treats a repeated receipt as already recorded);
// - the inner lock guards only the recorder's fields and is never held
//   across a file operation or the write;
// - the outer lock is only ever tried: one recording at a time, and a second
//   caller answers false at once instead of waiting;
// - at most one background recorder thread ("activity-recorder") runs per
//   recorder (recorder_running is switched by compare-and-exchange);
// - a temporary workbook is deleted only when its device and inode equal the
//   identity recorded in the journal.
//
// Shared by std::shared_ptr between the session services, the export job and
// the background recorder thread; every function is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "domain/outcome_codes.h"
#include "infrastructure/durability/export_journal.h"
#include "infrastructure/workspace_files/write_transaction.h"
#include "platform/file_system.h"
#include "platform/platform_error.h"

namespace tovren::r5 {

// Labels of the recorded_by column of export_event.
inline constexpr std::string_view kRecordedByStartup = "StartupRecovery";
inline constexpr std::string_view kRecordedByExport = "Export";

// Standard-error lines of the leftover recovery.
inline constexpr std::string_view kLeftoverCheckFailedLine = "Tovren: export recovery could not check a leftover.\n";
inline constexpr std::string_view kLeftoverRemoveFailedLine = "Tovren: export recovery could not remove a leftover.\n";

// The error text of a journal deletion that could not be proven.
inline constexpr std::string_view kMarkerDeletionUnconfirmed = "export marker deletion unconfirmed";

// Admission kinds the recording asks for at the session's gate.
inline constexpr std::uint8_t kReceiptAdmissionStartup = 2;
inline constexpr std::uint8_t kReceiptAdmissionWrite = 5;

enum class LeftoverOutcome : std::uint8_t { NoMarker = 0, Removed = 1, NoLeftover = 2, Failed = 3 };

// Work admitted at the session's admission gate; destroying it releases the
// admission.
class ReceiptAdmission {
 public:
  ReceiptAdmission() = default;
  virtual ~ReceiptAdmission() = default;
  ReceiptAdmission(const ReceiptAdmission&) = delete;
  ReceiptAdmission& operator=(const ReceiptAdmission&) = delete;
};

// Why the export record writer failed the write (an SQL failure, or a stored
// row with the same token and other fields).
struct ExportEventWriteFailure {
  std::string code;
};

// What the W10 write needs from the session: its admission gate, its write
// lease (with the connection) and the export record writer. The session's
// services builder supplies it; it must outlive the recorder.
class ReceiptWriteServices {
 public:
  ReceiptWriteServices() = default;
  virtual ~ReceiptWriteServices() = default;
  ReceiptWriteServices(const ReceiptWriteServices&) = delete;
  ReceiptWriteServices& operator=(const ReceiptWriteServices&) = delete;

  // One unit of work of `kind` at the session's gate (with the session's
  // token), or the gate's refusal. Never waits.
  virtual std::expected<std::unique_ptr<ReceiptAdmission>, domain::AdmissionError> admit(std::uint8_t kind) = 0;
  virtual WriteAdmission& write_admission() = 0;
  virtual WriteOptions write_options() { return {}; }
  // The body of the W10 write: true when the export's row is in the
  // workspace afterwards (inserted now or already there with equal fields);
  // false when the account or import the receipt is bound to is gone or has
  // another binding (nothing written). An error fails the write.
  virtual std::expected<bool, ExportEventWriteFailure> insert_export_event(sqlite::Connection& connection,
                                                                           const durability::ExportReceipt& receipt,
                                                                           std::string_view recorded_by) = 0;
};

// The fields the inner lock guards.
struct ReceiptRecorderState {
  std::optional<durability::ExportReceipt> pending_receipt;
  // The operation host's handle of the export the recorder tracks (the
  // handle is what the status and outcome commands see; the export token
  // is made later, inside the job, and lives only in the receipt).
  std::optional<std::string> export_handle;
  bool armed = false;  // the completion was seen (or a Finalized journal found)
  bool recorded = false;
  bool blocked = false;
};

class ExportReceiptRecorder {
 public:
  // `services` may be null (the start-up sweep's recorders, which only read
  // and clean the journal): a recording then counts as a failed write.
  // `fs` must outlive the recorder. `notice` receives the standard-error
  // lines; empty writes them to standard error.
  static std::shared_ptr<ExportReceiptRecorder> create(platform::FileSystem& fs, std::filesystem::path marker_folder,
                                                       std::optional<std::string> workspace_key,
                                                       std::shared_ptr<ReceiptWriteServices> services,
                                                       std::function<void(std::string_view)> notice = {});

  ExportReceiptRecorder(const ExportReceiptRecorder&) = delete;
  ExportReceiptRecorder& operator=(const ExportReceiptRecorder&) = delete;

  const std::filesystem::path& marker_folder() const { return marker_folder_; }
  const std::optional<std::string>& workspace_key() const { return workspace_key_; }
  platform::FileSystem& file_system() const { return fs_; }
  ReceiptWriteServices* services() const { return services_.get(); }

  // The journal path (keyed name, or "export-recovery.json" without a key).
  std::filesystem::path marker_path() const;
  durability::ExportMarkerRead read_marker() const;

  // Runs `f(ReceiptRecorderState&)` under the inner lock and answers its
  // result. `f` must not call back into the recorder or touch files.
  template <typename F>
  auto with_state(F&& f) {
    std::lock_guard lock(inner_);
    return f(state_);
  }
  ReceiptRecorderState state_copy() const;

  // The export subsystem's steps on the fields, each under the inner lock.
  // A new export started: its job handle becomes the tracked one; armed and
  // recorded cleared.
  void begin_export(std::string export_handle);
  // A published export's receipt becomes the pending one (replacing any
  // earlier one); recorded cleared.
  void set_pending_receipt(durability::ExportReceipt receipt);

  // Writes a line to the notice sink.
  void notice(std::string_view line) const;

 private:
  friend bool record_export_receipt(ExportReceiptRecorder& recorder, bool startup);
  friend bool start_background_recorder(const std::shared_ptr<ExportReceiptRecorder>& recorder);
  friend void record_export_receipt_in_background(std::shared_ptr<ExportReceiptRecorder> recorder);

  ExportReceiptRecorder(platform::FileSystem& fs, std::filesystem::path marker_folder,
                        std::optional<std::string> workspace_key, std::shared_ptr<ReceiptWriteServices> services,
                        std::function<void(std::string_view)> notice);

  platform::FileSystem& fs_;
  const std::filesystem::path marker_folder_;
  const std::optional<std::string> workspace_key_;
  const std::shared_ptr<ReceiptWriteServices> services_;
  const std::function<void(std::string_view)> notice_;
  mutable std::mutex inner_;
  ReceiptRecorderState state_;
  std::mutex outer_;  // only ever tried
  std::atomic<bool> recorder_running_{false};
};

// Records the pending receipt when there is one and it is armed. True when
// it was recorded and the journal deleted, or when there was nothing to
// record and the recorder is not blocked; false when another recording is
// running, the admission was refused, the write failed or its outcome is
// unknown, or the journal could not be deleted (the receipt stays pending).
bool record_export_receipt(ExportReceiptRecorder& recorder, bool startup);

// Body of the "activity-recorder" thread: record_export_receipt(recorder,
// false), then clears recorder_running and drops the reference.
void record_export_receipt_in_background(std::shared_ptr<ExportReceiptRecorder> recorder);

// Switches recorder_running from false to true and starts the
// "activity-recorder" thread (detached). False when a thread is already
// running or none could be started (the flag is then cleared again).
bool start_background_recorder(const std::shared_ptr<ExportReceiptRecorder>& recorder);

// Reads the journal and brings it to a clean state: a malformed journal is
// deleted (blocked when that fails); an unreadable one blocks; none clears
// the block; a Generating one runs the leftover recovery (its journal is then
// deleted unless the recovery failed); a Finalized one becomes the pending,
// armed receipt and is recorded at once (label "StartupRecovery" with
// `startup`). A Finalized journal written before the move onto the
// destination (it still names the temporary workbook) first has that
// workbook removed (blocked when that fails) and counts only when the
// destination holds a file of the receipt's size and SHA-256; otherwise the
// journal is deleted and nothing is recorded.
void reconcile_export_receipt(ExportReceiptRecorder& recorder, bool startup);

struct MarkerDeletionError {
  // The deletion's own error, or none when the deletion could not be proven
  // (the text kMarkerDeletionUnconfirmed).
  std::optional<platform::PlatformError> fs_error;
  std::string_view text() const { return fs_error ? platform::kind_name(fs_error->kind) : kMarkerDeletionUnconfirmed; }
};

// Removes the journal, then its companion; a missing file counts as removed.
// After each removal the name must be proven absent (lstat answering "not
// found"), else the error is "export marker deletion unconfirmed".
std::expected<void, MarkerDeletionError> delete_export_marker(ExportReceiptRecorder& recorder);

// With a Generating journal: deletes the temporary workbook it names when
// that name has the builder's form and still denotes the recorded file
// (Removed), leaves another file
// alone or finds none (NoLeftover), and then deletes the journal (a failure
// of that deletion is not reported). A workbook whose identity cannot be read
// or that cannot be deleted writes its standard-error line and answers
// Failed; the journal stays. Any other journal: NoMarker, nothing changed.
LeftoverOutcome recover_export_leftover(ExportReceiptRecorder& recorder);

// Deletes the temporary workbook a journal names when the name has the
// builder's form and still denotes the recorded file (Removed); another
// file, another form or no file is NoLeftover; a name whose identity cannot
// be read or that cannot be deleted writes its line and answers Failed.
// The journal is not touched.
// A workbook staged to replace a destination lies in a staging folder of
// its own (durability::export_staging_folder), which goes too once it is
// empty. With `replaced`, the publication is known to have happened (the
// destination holds the receipt's bytes): whatever the staged name holds
// then is the file the publication replaced, and it is removed as well.
LeftoverOutcome remove_recorded_leftover(ExportReceiptRecorder& recorder, const durability::GeneratingMarker& generating,
                                         bool replaced = false);

// The identity (device, inode) of an existing name, not following a final
// link. kNotFound when it does not exist.
platform::Result<durability::FileIdentity> read_file_identity(const std::filesystem::path& path);

}  // namespace tovren::r5
