// The seal. Nothing is written after a failure of store_seal; a failure after
// the seal row (freeze check, header read-back, the duplicate's
// acknowledgement) leaves a sealed file behind a failed attempt, whose
// staging the caller closes.
#include "infrastructure/staging/seal.h"

#include <limits>

#include "base/hex.h"
#include "base/secret.h"
#include "base/timestamp.h"
#include "domain/staging/offset_timestamp.h"
#include "domain/staging/snapshot_encoder.h"
#include "infrastructure/staging/plan_guard.h"
#include "infrastructure/staging/scratch_database_schema.h"
#include "infrastructure/staging/seal_snapshot.h"
#include "infrastructure/staging/seal_snapshot_reader.h"
#include "infrastructure/staging/stage_summary.h"
#include "infrastructure/staging/staged_acks.h"
#include "platform/random.h"

namespace tovren::staging {

using domain::staging::SnapshotProgress;
using domain::staging::StagingError;
using domain::staging::StagingResult;
using namespace detail;

// All three parameters have the same type, so a swapped pair compiles unnoticed; keep the order
// started, previewed, sealed.
SealTimes make_seal_times(std::string_view started_at, std::string_view previewed_at, std::string_view sealed_at) {
  return SealTimes{std::string(started_at), std::string(previewed_at), std::string(sealed_at)};
}

std::string_view seal_outcome_code(SealOutcome outcome) {
  switch (outcome) {
    case SealOutcome::InvalidState: return "INVALID_STATE";
    case SealOutcome::InternalError: return "INTERNAL_ERROR";
    case SealOutcome::ImportCancelled: return "IMPORT_CANCELLED";
  }
  // Reached only by a value outside the enumerators, which is reported as an internal error.
  return "INTERNAL_ERROR";
}

namespace {

// True only when the statement runs to its end. A step that fails and a step that yields a row
// both count as failure, so this suits the INSERT statements here and not a SELECT.
bool run_done(sqlite::Statement& s) {
  auto step = s.step();
  return step && *step == sqlite::StepResult::Done;
}

// Binds ?1 to ?12 in the order of kCommonColumns after its first two columns, which both callers
// write as literals. A source not seen before stores identity 0, a NULL earliest import and a
// prior count of 0. The chain stops at the first failed bind.
bool bind_common(sqlite::Statement& s, const ScratchHeaderInputs& in) {
  return s.bind_text(1, in.file_name) && s.bind_int64(2, static_cast<std::int64_t>(in.byte_size)) &&
         s.bind_blob(3, in.sha256) && s.bind_int64(4, in.seen ? 1 : 0) &&
         (in.seen ? s.bind_int64(5, in.seen->first) : s.bind_null(5)) &&
         s.bind_int64(6, in.seen ? in.seen->second : 0) && s.bind_text(7, in.rules.running_rule_version) &&
         s.bind_text(8, in.rules.workspace_active_rule_version) && s.bind_blob(9, in.rules.running_fingerprint) &&
         s.bind_blob(10, in.rules.workspace_fingerprint) && s.bind_blob(11, in.rules.classified_fingerprint) &&
         s.bind_int64(12, static_cast<std::int64_t>(in.sealed_revision));
}

// Fourteen columns: singleton and source_kind, then the twelve that bind_common fills. A column
// added or moved here must be matched in bind_common and in the VALUES lists of both header
// inserts.
constexpr std::string_view kCommonColumns =
    "singleton, source_kind, file_name, byte_size, sha256, source_identity, earliest_import_id, prior_import_count, "
    "running_rule_version, workspace_active_rule_version, running_fingerprint, workspace_fingerprint, "
    "classified_fingerprint, sealed_revision";

bool insert_workbook_header(sqlite::Connection& c, const ScratchHeaderInputs& in, std::int64_t eligible) {
  std::string sql = "INSERT INTO header (" + std::string(kCommonColumns) + ", title";
  for (const auto letter : column_letters()) sql += ", raw_header_" + std::string(letter);
  sql += ", xlsx_application, xlsx_created_raw, xlsx_modified_raw, hidden_data_rows, hidden_columns, "
         "rows_hidden_by_default, trailing_empty_header_cells, commit_eligible) VALUES (1, 0";
  // The placeholders follow the column order, not the numeric order: ?13 is the title, ?21 to ?57
  // are the 37 raw header cells, ?14 to ?20 the workbook metadata and ?58 the eligibility. The
  // numbers decide which bind lands in which column, so the three loops must keep this sequence.
  for (int i = 1; i <= 13; ++i) sql += ", ?" + std::to_string(i);
  for (int i = 21; i <= 57; ++i) sql += ", ?" + std::to_string(i);
  for (int i = 14; i <= 20; ++i) sql += ", ?" + std::to_string(i);
  sql += ", ?58);";
  auto s = c.prepare(sql);
  if (!s || !bind_common(*s, in)) return false;
  const WorkbookMetadata empty;
  const WorkbookMetadata& w = in.workbook ? *in.workbook : empty;
  // Absent metadata is stored as NULL, which keeps it distinct from a value that is present but
  // empty.
  const auto bind_optional = [&](int index, const std::optional<std::string>& text) {
    return text ? s->bind_text(index, *text).has_value() : s->bind_null(index).has_value();
  };
  // An empty title, which is also what a missing workbook record gives, is stored as
  // "Transactions".
  bool ok = s->bind_text(13, w.title.empty() ? std::string_view("Transactions") : std::string_view(w.title)) &&
            bind_optional(14, w.application) && bind_optional(15, w.created_raw) &&
            bind_optional(16, w.modified_raw) && s->bind_int64(17, w.hidden_data_rows) &&
            s->bind_int64(18, w.hidden_columns) && s->bind_int64(19, w.rows_hidden_by_default) &&
            s->bind_int64(20, w.trailing_empty_header_cells) && s->bind_int64(58, eligible);
  // Cell i goes to ?21 + i, so cell 0 fills raw_header_a through ?21 and cell 36 fills
  // raw_header_ak through ?57. A shorter header row is padded with empty text, and cells past the
  // 37th are not stored here.
  for (int i = 0; ok && i < 37; ++i) {
    const std::string_view cell =
        static_cast<std::size_t>(i) < w.header_cells.size() ? std::string_view(w.header_cells[static_cast<std::size_t>(i)])
                                                            : std::string_view();
    ok = s->bind_text(21 + i, cell).has_value();
  }
  return ok && run_done(*s);
}

bool insert_contact_header(sqlite::Connection& c, const ScratchHeaderInputs& in, std::int64_t eligible) {
  auto s = c.prepare("INSERT INTO header (" + std::string(kCommonColumns) +
                     ", folded_lines, qp_soft_breaks, backslash_continuations, commit_eligible) VALUES (1, 1, ?1, ?2, "
                     "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16);");
  return s && bind_common(*s, in) && s->bind_int64(13, in.contact_counts.folded_lines) &&
         s->bind_int64(14, in.contact_counts.qp_soft_breaks) &&
         s->bind_int64(15, in.contact_counts.backslash_continuations) && s->bind_int64(16, eligible) && run_done(*s);
}

StagingResult<std::uint64_t> guarded_count_of(sqlite::Connection& c, std::string_view sql) {
  TOVREN_TRY(count, prepare_guarded(c, sql));
  return static_cast<std::uint64_t>(count);
}

}  // namespace

// Must run before store_seal, which demands exactly one header row, and before the seal freezes
// the tables it writes. Returns false at the first failure without undoing a finding it has
// already inserted.
bool insert_scratch_header(ScratchDb& db, const ScratchHeaderInputs& in) {
  if (!db.available()) return false;
  sqlite::Connection& c = *db.connection();
  // 2. Eligibility.
  auto blocked = sqlite_count(
      c, "SELECT EXISTS(SELECT 1 FROM transactions WHERE outcome IN (3, 4)) OR EXISTS(SELECT 1 FROM contact_cards "
         "WHERE classification = 2);");
  if (!blocked) return false;
  const std::int64_t eligible = *blocked == 1 ? 0 : 1;
  // 3. One DUPLICATE_SOURCE_FILE finding for a continued duplicate.
  if (in.duplicate_continued) {
    auto present = sqlite_count(c, "SELECT COUNT(*) FROM findings WHERE code = 'DUPLICATE_SOURCE_FILE';");
    if (!present) return false;
    // A finding that is already there is kept, so the code appears once. The new id is the highest
    // one plus 1: 8 after a highest id of 7, and 1 in an empty table, where ifnull replaces the
    // NULL that max returns.
    if (*present == 0 &&
        !c.exec("INSERT INTO findings (finding_id, code, severity, location_kind, row, item_count) VALUES ((SELECT "
                "ifnull(max(finding_id), 0) + 1 FROM findings), 'DUPLICATE_SOURCE_FILE', 0, 0, 0, 1);"))
      return false;
  }
  // 4, 5.
  return in.contact_file ? insert_contact_header(c, in, eligible) : insert_workbook_header(c, in, eligible);
}

// Tells three failures apart: an aborted database, one without a connection, and a user_version
// that can't be read or differs from kScratchUserVersion.
StagingResult<void> check_scratch_user_version(ScratchDb& db) {
  if (db.aborted()) return fail(StagingError::Aborted);
  sqlite::Connection* c = db.connection();
  if (c == nullptr) return invalid();
  auto version = sqlite_count(*c, "PRAGMA user_version;");
  if (!version || *version != kScratchUserVersion) return fail(StagingError::SchemaMismatch);
  return {};
}

StagingResult<bool> seal_exists(sqlite::Connection& c) {
  TOVREN_TRY(count, prepare_guarded(c, "SELECT COUNT(*) FROM seal;"));
  return count != 0;
}

// Run after the seal row is in, since the seal protects the staged rows only through these
// triggers. It counts them by name in sqlite_master and doesn't test what they do. Both staged_ack
// guards must be present as well.
StagingResult<void> check_freeze_triggers(sqlite::Connection& c) {
  TOVREN_TRY(freeze,
             sqlite_count(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'freeze_%';"));
  if (freeze < 80) return fail(StagingError::SchemaMismatch);
  TOVREN_TRY(guards, sqlite_count(c,
                                  "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                                  "('staged_ack_insert_guard', 'staged_ack_no_update');"));
  if (guards != 2) return fail(StagingError::SchemaMismatch);
  return {};
}

// The order carries the guarantees: checks first, then the writes and passes over the staged rows,
// then the digests, and the seal row last. Whatever must be covered by the digests has to be
// stored before they are computed, because the seal row ends all writes to the staged tables.
StagingResult<SealRecord> store_seal(ScratchDb& db, const SealTimes& times, SnapshotProgress& progress,
                                     const std::function<bool(std::span<std::uint8_t>)>& random) {
  // 1, 2, 3.
  if (!db.available()) return fail(StagingError::Unavailable);
  if (!check_scratch_user_version(db)) return invalid();
  // The started and previewed times enter the final digest as text, so their form is checked
  // before any work is done.
  for (const auto& text : {times.started_at, times.previewed_at, times.sealed_at})
    if (!domain::staging::is_offset_timestamp(text)) return fail(StagingError::BadTimestamp);
  // 4, 5. The attempt id text.
  if (db.attempt() == nullptr) return db_failure();
  const std::string attempt_id_text = hex_lower(db.attempt()->attempt_id);
  // 6.
  if (!db.available()) return fail(StagingError::Unavailable);
  sqlite::Connection& c = *db.connection();
  // 7, 8.
  TOVREN_TRY(sealed, seal_exists(c));
  if (sealed) return fail(StagingError::AlreadySealed);
  TOVREN_TRY(headers, guarded_count_of(c, "SELECT COUNT(*) FROM header;"));
  if (headers != 1) return fail(StagingError::MissingRow);
  // 9, 10. The progress total: every row is visited twice.
  TOVREN_TRY(transactions, guarded_count_of(c, "SELECT COUNT(*) FROM transactions;"));
  TOVREN_TRY(cards, guarded_count_of(c, "SELECT COUNT(*) FROM contact_cards;"));
  constexpr std::uint64_t kMax63 = std::numeric_limits<std::uint64_t>::max() >> 1;
  // The comparison subtracts instead of adding, so the check itself can't wrap. With 100
  // transactions and 20 cards the total is 240; a sum above 2^63 - 1, whose double wouldn't fit,
  // gives the largest 64-bit value instead.
  progress.total = (transactions > kMax63 || cards > kMax63 - transactions) ? std::numeric_limits<std::uint64_t>::max()
                                                                             : 2 * (transactions + cards);
  // The passes over every staged row read it in pieces side by side on this
  // machine's cores (nothing writes the database meanwhile).
  const PieceReaders readers = piece_readers_for(db, transactions);
  // 11-14.
  if (progress.should_stop()) return fail(StagingError::Cancelled);
  TOVREN_CHECK(summarize_stage(c, progress, readers));
  if (progress.should_stop()) return fail(StagingError::Cancelled);
  // Has to come before the seal row: afterwards this table can't be written, and staged_ack
  // accepts only codes that are listed in it.
  TOVREN_CHECK(rebuild_required_acks(c));
  // 15. The confirmation token.
  SecretBuffer<kSha256Size> token_buffer;
  (void)token_buffer.resize(kSha256Size);
  // A caller-supplied source replaces the platform's random generator. If either fails to fill the
  // buffer, no seal is written.
  const bool filled = random ? random(token_buffer.span()) : platform::fill_random(token_buffer.span()).has_value();
  if (!filled) return db_failure();
  Sha256Digest token{};
  std::copy(token_buffer.data(), token_buffer.data() + kSha256Size, token.begin());
  // 16-19. The digests.
  TOVREN_TRY(core, encode_snapshot_core(c, progress, nullptr, readers));
  // The last point at which a cancellation is honoured here. Once the seal row is being written,
  // the function no longer asks.
  if (progress.should_stop()) return fail(StagingError::Cancelled);
  progress.send_report();
  // Binds the content digest to this one attempt: the token, the attempt id and the started and
  // previewed times all enter it. The sealing time isn't passed in and is stored only beside the
  // digest.
  const Sha256Digest final_digest =
      domain::staging::final_snapshot_digest(core, token, attempt_id_text, times.started_at, times.previewed_at);
  // 20. The seal row; from here on the staged tables are frozen.
  {
    auto s = c.prepare(
        "INSERT INTO seal (singleton, sealed_at, confirmation_token, core_digest, final_digest) VALUES (1, ?1, ?2, ?3, "
        "?4);");
    if (!s || !s->bind_text(1, times.sealed_at) || !s->bind_blob(2, token) || !s->bind_blob(3, core) ||
        !s->bind_blob(4, final_digest) || !run_done(*s))
      return fail(StagingError::AlreadySealed);
  }
  // 21, 22.
  TOVREN_CHECK(check_freeze_triggers(c));
  // The rule block and the revision of the record are taken from the stored header row rather than
  // from the caller's inputs, so the record reports what the sealed file holds.
  TOVREN_TRY(header, read_scratch_header(c));
  // 23.
  SealRecord record;
  record.attempt_id_text = attempt_id_text;
  record.rules = SealRuleBlock{header.running_rule_version, header.workspace_active_rule_version,
                               header.running_fingerprint, header.workspace_fingerprint, header.classified_fingerprint};
  record.sealed_revision = header.sealed_revision;
  record.times = times;
  record.core_digest = core;
  record.final_digest = final_digest;
  record.confirmation_token = token;
  return record;
}

// Runs the whole sealing in order: state and completeness checks, header, clock, store_seal, then
// the acknowledgement. Each failure after the completeness and null checks names its stage, and
// those from store_seal and the acknowledgement also carry the StagingError.
std::expected<SealRecord, SealFailure> seal_scratch_db(ScratchDb* db, const SealPipelineInputs& in) {
  const auto failure = [](SealOutcome outcome, std::string_view stage = {},
                          std::optional<StagingError> error = std::nullopt) {
    return std::unexpected(SealFailure{outcome, stage, error, 0});
  };
  // 1. State.
  if (in.attempt_state != kAttemptStateSealing || !in.staged || !in.verified || !in.analysed)
    return std::unexpected(SealFailure{SealOutcome::InvalidState, {}, std::nullopt, in.attempt_state});
  // 2. Completeness.
  if (!in.sha256 || in.source_kind == SealSourceKind::NotIdentified || !in.source_file_held || !in.source_identity ||
      !in.rules || !in.sealed_revision)
    return failure(SealOutcome::InternalError);
  // 3. The attempt's scratch database (the caller holds the attempt lock).
  if (db == nullptr) return failure(SealOutcome::InternalError);
  // 4. The header.
  ScratchHeaderInputs header;
  header.contact_file = in.source_kind == SealSourceKind::ContactFile;
  header.file_name = in.file_name;
  header.byte_size = in.byte_size;
  header.sha256 = *in.sha256;
  header.seen = *in.source_identity;
  header.rules = *in.rules;
  header.sealed_revision = *in.sealed_revision;
  header.duplicate_continued = in.duplicate_continued;
  header.contact_counts = in.contact_counts;
  header.workbook = in.workbook;
  if (!insert_scratch_header(*db, header)) return failure(SealOutcome::InternalError, "insert_scratch_header");
  // 5, 6. One clock reading, formatted twice.
  auto reading = in.clock ? in.clock() : platform::now_with_local_offset();
  if (!reading) return failure(SealOutcome::InternalError, "seal_clock");
  const std::string previewed_at = format_timestamp_with_offset(reading->unix_ms, reading->offset_minutes);
  const std::string sealed_at = format_timestamp_with_offset(reading->unix_ms, reading->offset_minutes);
  // Both texts come from the same reading, so the previewed and sealed times of an attempt are
  // identical.
  const SealTimes times = make_seal_times(in.started_at, previewed_at, sealed_at);
  // 7. Store.
  SnapshotProgress progress;
  progress.cancelled = in.cancelled;
  progress.report = in.report;
  auto record = store_seal(*db, times, progress, in.random);
  if (!record) {
    // Only Cancelled is reported as a cancelled import. Every other error of store_seal becomes an
    // internal error, with the original kept in the failure.
    const auto outcome =
        record.error() == StagingError::Cancelled ? SealOutcome::ImportCancelled : SealOutcome::InternalError;
    return failure(outcome, "seal_store", record.error());
  }
  // 8. The seal acknowledges a continued duplicate itself.
  if (in.duplicate_continued) {
    // Can't be moved ahead of store_seal, since staged_ack takes rows only once the seal exists.
    // If it fails, the function returns a failure although the file is already sealed.
    auto acked = insert_staged_ack(*db, domain::FindingCode::DuplicateSourceFile, times.sealed_at);
    if (!acked) return failure(SealOutcome::InternalError, "seal_acknowledge", acked.error());
  }
  // 9. The caller keeps the record and moves the attempt to sealed.
  return std::move(*record);
}

}  // namespace tovren::staging
