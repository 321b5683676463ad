// The seal of an import attempt: it writes the single header row, lets the
// stage summary recount and summarise what was staged, rebuilds the codes
// that need the user's acknowledgement, computes the core and final snapshot
// digests under a fresh random confirmation token, and writes the single seal
// row. From then on the schema's triggers freeze every staged table; the
// commit recomputes both digests from the sealed file and compares them with
// the seal row and with the SealRecord.
//
// Contract: runs on the attempt's import host thread, the only user of the
// scratch connection. seal_scratch_db expects its caller to hold the attempt
// record's lock for the whole call, to record a returned stage failure after
// giving the lock back (that closes the attempt's staging), and to set the
// attempt's state to sealed on success; seal_attempt (attempt_record.h) is
// that caller. Only the cancellation check and the progress report are
// called from here into other threads' data.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sha256.h"
#include "domain/staging/snapshot_progress.h"
#include "domain/staging/staging_error.h"
#include "infrastructure/staging/scratch_database.h"
#include "platform/clock.h"

namespace tovren::staging {

struct SealTimes {
  std::string started_at;    // the attempt's start time
  std::string previewed_at;  // the seal's clock reading
  std::string sealed_at;     // the same reading, formatted again
};
SealTimes make_seal_times(std::string_view started_at, std::string_view previewed_at, std::string_view sealed_at);

// The rule block the analysis recorded when its rechecks passed.
struct SealRuleBlock {
  std::string running_rule_version;
  std::string workspace_active_rule_version;
  Sha256Digest running_fingerprint{};
  Sha256Digest workspace_fingerprint{};
  Sha256Digest classified_fingerprint{};
};

struct SealRecord {
  std::string attempt_id_text;  // 32 lower-case hexadecimal characters
  SealRuleBlock rules;          // as read back from the sealed header
  std::uint64_t sealed_revision = 0;
  SealTimes times;
  Sha256Digest core_digest{};
  Sha256Digest final_digest{};
  Sha256Digest confirmation_token{};
};

// What the workbook reader supplied about the workbook.
struct WorkbookMetadata {
  std::string title;
  std::vector<std::string> header_cells;
  std::optional<std::string> application;
  std::optional<std::string> created_raw;
  std::optional<std::string> modified_raw;
  std::uint32_t hidden_data_rows = 0;
  std::uint32_t hidden_columns = 0;
  std::uint8_t rows_hidden_by_default = 0;
  std::uint32_t trailing_empty_header_cells = 0;
};

struct ContactReaderCounts {
  std::uint32_t folded_lines = 0;
  std::uint32_t qp_soft_breaks = 0;
  std::uint32_t backslash_continuations = 0;
};

// (earliest import id, prior import count) of a source imported before.
using SeenSource = std::pair<std::int64_t, std::int64_t>;

struct ScratchHeaderInputs {
  bool contact_file = false;
  std::string file_name;
  std::uint64_t byte_size = 0;
  Sha256Digest sha256{};
  std::optional<SeenSource> seen;  // absent: a new source
  SealRuleBlock rules;
  std::uint64_t sealed_revision = 0;
  bool duplicate_continued = false;
  ContactReaderCounts contact_counts;
  std::optional<WorkbookMetadata> workbook;
};

// Writes the header row (and, for a continued duplicate, the single
// DUPLICATE_SOURCE_FILE finding). False on any failure (the seal reports it
// as INTERNAL_ERROR).
bool insert_scratch_header(ScratchDb& db, const ScratchHeaderInputs& inputs);

// Steps 1-23 of the seal's store stage; see the .cpp. `random` fills the
// confirmation token (the system generator when empty).
domain::staging::StagingResult<SealRecord> store_seal(
    ScratchDb& db, const SealTimes& times, domain::staging::SnapshotProgress& progress,
    const std::function<bool(std::span<std::uint8_t>)>& random = {});

domain::staging::StagingResult<void> check_scratch_user_version(ScratchDb& db);
domain::staging::StagingResult<bool> seal_exists(sqlite::Connection& connection);
domain::staging::StagingResult<void> check_freeze_triggers(sqlite::Connection& connection);

// ---- The seal step of an attempt's pipeline --------------------------------

enum class SealOutcome : std::uint8_t { InvalidState, InternalError, ImportCancelled };
std::string_view seal_outcome_code(SealOutcome outcome);  // "INVALID_STATE", ...

inline constexpr std::uint8_t kAttemptStateSealing = 4;
inline constexpr std::uint8_t kAttemptStateSealed = 5;

struct SealFailure {
  SealOutcome outcome = SealOutcome::InternalError;
  // "insert_scratch_header", "seal_clock", "seal_store", "seal_acknowledge";
  // empty when no stage failure is to be recorded (the first checks).
  std::string_view stage;
  std::optional<domain::staging::StagingError> staging_error;
  std::uint8_t state = 0;  // INVALID_STATE: the current state (the target is 5)
};

enum class SealSourceKind : std::uint8_t { StatementWorkbook, ContactFile, NotIdentified };

struct SealPipelineInputs {
  std::uint8_t attempt_state = 0;
  bool staged = false;
  bool verified = false;
  bool analysed = false;
  SealSourceKind source_kind = SealSourceKind::NotIdentified;
  bool source_file_held = false;
  std::string file_name;
  std::uint64_t byte_size = 0;
  std::optional<Sha256Digest> sha256;
  // Outer absent: the identity was never established; inner absent: new.
  std::optional<std::optional<SeenSource>> source_identity;
  std::optional<SealRuleBlock> rules;
  std::optional<std::uint64_t> sealed_revision;
  ContactReaderCounts contact_counts;
  std::optional<WorkbookMetadata> workbook;
  bool duplicate_continued = false;
  std::string started_at;
  std::function<std::expected<platform::ClockReading, platform::ClockUnavailable>()> clock;
  std::function<bool()> cancelled;
  std::function<void(std::uint8_t, std::uint64_t, std::uint8_t, std::uint64_t)> report;
  std::function<bool(std::span<std::uint8_t>)> random;  // the system generator when empty
};

// `db` is the attempt's scratch database (null when the attempt holds none).
std::expected<SealRecord, SealFailure> seal_scratch_db(ScratchDb* db, const SealPipelineInputs& inputs);

}  // namespace tovren::staging
