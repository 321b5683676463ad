// The export of committed data as a background job: the session's export
// service with its destination tokens, limits and start lock; the scope of
// an export and what a destination check recorded for it; the job record a
// start hands to the operation host; and the job itself, which reads its
// rows twice from one read snapshot, writes and verifies the workbook in a
// temporary file beside the destination, journals it, publishes it and keeps
// its receipt for the recording in the workspace.
//
// Files of one job and their order (the journal is the export folder's,
// see infrastructure/workspace_files/export_publication.h):
//   empty temporary workbook -> journal Generating -> workbook written,
//   verified and hashed through its one descriptor -> journal Finalized
//   naming the temporary workbook -> rename onto the destination within the
//   destination's open folder, the names checked to denote that workbook ->
//   journal Finalized -> receipt in the recorder.
// A failure removes the temporary workbook (never a file someone else put
// under its name) and then the journal.
//
// Threads: the service is shared by the command threads; its token map has
// its own mutex and its start lock is only ever tried. A job runs on the
// operation host's "operation-job" thread and is single-threaded; it shares
// only its OperationRecord (atomics) and the receipt recorder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/admission_gate.h"
#include "base/json.h"
#include "app/session_controller.h"
#include "app/session_events.h"
#include "application/committed/committed_reader.h"
#include "domain/committed_filter.h"
#include "infrastructure/committed/browse.h"
#include "infrastructure/workspace_files/export_receipt_recorder.h"
#include "infrastructure/xlsx_export/writer/export_name_facts.h"
#include "platform/clock.h"

namespace tovren::operations {
class OperationHost;
}

namespace tovren::committed_services {

inline constexpr std::uint64_t kExportMaxDataRows = 1'048'574;
inline constexpr std::uint64_t kExportMaxCellUnits = 32'767;
inline constexpr std::size_t kMaxDestinationTokens = 16;

// The filtered results of one account, with the preview revision the user
// interface expects (checked by the job) when it sent one.
struct FilteredResultsScope {
  domain::CommittedFilter filter;
  std::optional<std::int64_t> revision;
  friend bool operator==(const FilteredResultsScope&, const FilteredResultsScope&) = default;
};
struct ImportOccurrencesScope {
  std::int64_t import_id = 0;
  friend bool operator==(const ImportOccurrencesScope&, const ImportOccurrencesScope&) = default;
};
using ExportScope = std::variant<FilteredResultsScope, ImportOccurrencesScope>;

// Same variant, and equal import ids, or equal revisions (both absent or
// equal) and filters equal in every member.
bool same_export_scope(const ExportScope& a, const ExportScope& b);

// What the destination check recorded in its read snapshot.
struct ExportExpectations {
  ExportScope scope;
  committed::SnapshotIdentity snapshot;
  xlsx_export::FinishedNameFacts name_facts;
  std::uint64_t epoch = 0;
  std::int64_t preview_revision = 0;
};

// The value of a destination token.
struct ExportDestination {
  ExportExpectations expectations;
  std::filesystem::path path;
};

// Where the export journal and the worksheet scratch files live: the user's
// product folder and the journal key of the workspace. `usable` is false
// when that folder could not be made private to the user; every job then
// fails before it writes a file.
struct ExportContext {
  std::filesystem::path folder;
  std::optional<std::string> journal_key;
  bool usable = false;
};

// Where the time of a job went, in microseconds (filled when a job carries
// one; benchmarks read it).
struct ExportStepTimes {
  std::int64_t measure = 0;  // pass 1: count, check and digest the rows
  std::int64_t write = 0;    // pass 2: the rows into the worksheets
  std::int64_t save = 0;     // the remaining sheets and the package
  std::int64_t verify = 0;   // the verifier reading the file back
  std::int64_t publish = 0;  // hash, receipt, journal and the move
};

// The reading of the export time, replaceable in tests.
using ExportClock = std::function<std::expected<platform::ClockReading, platform::ClockUnavailable>()>;

// The job record: built by a start, moved into the operation host, consumed
// by run_export_job. `filter` is the results filter (empty for an import
// export); `import_id` is set exactly for an import export.
struct ExportJob {
  domain::CommittedFilter filter;
  std::optional<std::int64_t> import_id;
  ExportScope scope;
  std::optional<ExportExpectations> expectations;
  ExportContext export_context;
  std::string started_at;
  std::filesystem::path destination;
  std::optional<std::string> filter_json;
  app::SessionTicket session;
  std::shared_ptr<const CommittedReader> reader;
  std::uint64_t max_data_rows = kExportMaxDataRows;
  std::uint64_t max_cell_units = kExportMaxCellUnits;
  // Journals the job's files; with write services it also keeps the
  // receipt for the recording. Without one the job fails before any file.
  std::shared_ptr<r5::ExportReceiptRecorder> recorder;
  bool overwrite = false;
  ExportClock clock = &platform::now_with_local_offset;
  // Called once right before the move onto the destination (tests hold
  // the job there); empty does nothing.
  std::function<void()> before_publication;
  ExportStepTimes* step_times = nullptr;
};

// The steps of a job's work, as its OperationRecord's progress_step holds
// them: none until the work is counted, then pass 1 (reading), pass 2 with
// the save of the package (writing), the read-back (verifying), and the
// hash, receipt and move onto the destination (publishing).
inline constexpr std::uint8_t kNoExportStep = 0;
inline constexpr std::uint8_t kReadingStep = 1;
inline constexpr std::uint8_t kWritingStep = 2;
inline constexpr std::uint8_t kVerifyingStep = 3;
inline constexpr std::uint8_t kPublishingStep = 4;

// "reading", "writing", "verifying", "publishing"; none for no step (or a
// value above 4).
std::optional<std::string_view> export_step_name(std::uint8_t step);

enum class ExportOutcomeKind : std::uint8_t { Completed, Cancelled, Failed };

struct ExportOutcome {
  ExportOutcomeKind kind = ExportOutcomeKind::Failed;
  std::string code;
  friend bool operator==(const ExportOutcome&, const ExportOutcome&) = default;
};

// The error body of the export commands: {code, message?, file_name?,
// detail?}; the message only for ACCOUNT_SCOPE_REQUIRED.
struct ExportError {
  std::string code;
  std::optional<std::string> message;
  std::optional<std::string> file_name;
  std::optional<std::string> detail;
  // The compact JSON text, members in the order above.
  std::string json() const;
};
ExportError export_error(std::string_view code);

// The session service of the export commands.
class ExportService {
 public:
  ExportService(ExportContext context, std::shared_ptr<const CommittedReader> reader,
                std::shared_ptr<operations::OperationHost> host, std::shared_ptr<r5::ExportReceiptRecorder> recorder,
                ExportClock clock = &platform::now_with_local_offset);

  const ExportContext& export_context() const { return export_context_; }
  const std::shared_ptr<const CommittedReader>& reader() const { return reader_; }
  const std::shared_ptr<operations::OperationHost>& operation_host() const { return operation_host_; }
  const std::shared_ptr<r5::ExportReceiptRecorder>& recorder() const { return recorder_; }
  const ExportClock& clock() const { return clock_; }
  std::uint64_t max_data_rows() const { return kExportMaxDataRows; }
  std::uint64_t max_cell_units() const { return kExportMaxCellUnits; }

  // Keeps `destination` under `token`; with 16 or more tokens held, all of
  // them are dropped first.
  void keep_destination(std::string token, ExportDestination destination);
  // A copy of the token's destination (byte-for-byte lookup); none when the
  // token is not held.
  std::optional<ExportDestination> find_destination(std::string_view token) const;
  // Spends the token.
  void remove_destination(std::string_view token);
  std::size_t destination_count() const;

  // The start lock, only ever tried.
  std::unique_lock<std::mutex> try_start_lock() { return std::unique_lock(start_lock_, std::try_to_lock); }

 private:
  const ExportContext export_context_;
  const std::shared_ptr<const CommittedReader> reader_;
  const std::shared_ptr<operations::OperationHost> operation_host_;
  const std::shared_ptr<r5::ExportReceiptRecorder> recorder_;
  const ExportClock clock_;
  mutable std::mutex destinations_mutex_;
  std::map<std::string, ExportDestination, std::less<>> destinations_;
  std::mutex start_lock_;
};

// The start time of a job as the information sheet shows it:
// "YYYY-MM-DD HH:MM UTC".
std::string export_started_at(std::int64_t unix_ms);

// The job's body over the read snapshot's queries (see the file comment).
ExportOutcome run_export_job(ExportJob& job, app::OperationRecord& record, committed::CommittedQueries& queries);

// The W10 write side of a session's receipt recorder: admissions at the
// session's gate under its epoch, the session's write lease, and the
// export_event row of a receipt.
std::shared_ptr<r5::ReceiptWriteServices> session_receipt_write_services(const app::SessionTicket& ticket,
                                                                         const std::shared_ptr<app::AdmissionGate>& gate);

// The operation host's entry: one read snapshot of the job's reader for the
// whole job, its outcome mapped to the job result (a snapshot that could not
// be opened fails with its code; a closure that never ran with
// PERSISTENCE_UNAVAILABLE).
app::OperationJobResult run_export(ExportJob job, app::OperationRecord& record);

// ------------------------------------------------------------ the commands

// The JSON integer literal of an identifier, 1 to 2^53 - 1.
std::optional<std::int64_t> export_identifier(const json::Json& value);

// A filter request: an optional "revision" that is a canonical decimal text,
// then the account-scoped filter (INVALID_FILTER, ACCOUNT_SCOPE_REQUIRED).
std::expected<FilteredResultsScope, ExportError> parse_filter_scope(const json::Json& filter);
// {"kind":"import","importId":n} or a filter request.
std::expected<ExportScope, ExportError> parse_export_request(const json::Json& request);

// The last component of a path as text, bytes that are not UTF-8 replaced
// by U+FFFD; empty when the path has none.
std::string export_file_name_text(const std::filesystem::path& path);

// A destination no export can be written to, refused before any work: a
// path that is not UTF-8 (its journal records could not name it) or holds a
// NUL (no system call names a file past it), a folder at the chosen name,
// or a name whose folder does not exist (or is no folder). The choice
// refuses it before a token exists, the start before the token is spent.
inline constexpr std::string_view kDestinationUnsupportedCode = "EXPORT_DESTINATION_UNSUPPORTED";

// The proposed Arabic file name of an export (nullptr filter: an import):
// "كشف تورن - " [account part " - "] label part " - " date part ".xlsx",
// at most xlsx_export::kMaxSuggestedNameBytes (199) bytes so that the
// temporary workbook's name beside it fits too. The label part is cut to
// 80 bytes, then the account part to what room is left (at least 62
// bytes), each between whole characters.
std::string suggest_export_file_name(const domain::CommittedFilter* filter, const xlsx_export::FinishedNameFacts& facts);

struct DestinationCheck {
  std::string suggested_name;
  ExportExpectations expectations;
};
// The read-only check of an export's rows in one snapshot, and what it saw.
std::expected<DestinationCheck, ExportError> check_export_destination(const ExportService& service,
                                                                      const app::SessionTicket& ticket,
                                                                      const ExportScope& scope);

// The reply of a destination choice.
struct IssuedDestination {
  std::string token;
  std::string file_name;
  bool exists = false;
};
// After the save dialog: refuses a path that is not UTF-8, a folder or a
// name in a missing folder (kDestinationUnsupportedCode) or a path without
// a last component (PERSISTENCE_UNAVAILABLE), then keeps a new token for
// the check's expectations and the path. `exists` reads the path without
// following a final link.
std::expected<IssuedDestination, ExportError> issue_export_destination(ExportService& service,
                                                                       ExportExpectations expectations,
                                                                       const std::filesystem::path& path);

// The summary of one statement import for its export, read in one snapshot;
// the raw `importId` must be an identifier (INVALID_FILTER). The reply text
// is capped at 4,194,304 bytes (RESPONSE_TOO_LARGE).
std::expected<json::Json, ExportError> read_export_import_scope(const ExportService& service,
                                                                const app::SessionTicket& ticket,
                                                                const json::Json& import_id);

// The starts: the new job's handle.
std::expected<std::string, ExportError> start_filtered_export(ExportService& service, const app::SessionTicket& ticket,
                                                              const json::Json& filter, std::string_view token,
                                                              bool overwrite);
std::expected<std::string, ExportError> start_import_export(ExportService& service, const app::SessionTicket& ticket,
                                                            const json::Json& import_id, std::string_view token,
                                                            bool overwrite);

// The status object, the cancel answer text and the outcome (null while
// the job runs) of the job `handle`. The status object's members, in this
// order: `handle`; `phase` (the state byte's name); `done` and `total`, the
// units of work done and in all (`total` null until the job has counted its
// work; `done` never goes back, and reaches `total` only with the phase
// "completed"); `step`, the name of the step under way (export_step_name;
// null before the first); `outcome`, null until the job has ended.
std::expected<json::Json, ExportError> export_status(ExportService& service, std::string_view handle);
std::expected<std::string, ExportError> export_cancel(ExportService& service, std::string_view handle);
std::expected<json::Json, ExportError> export_outcome(ExportService& service, std::string_view handle);

}  // namespace tovren::committed_services
