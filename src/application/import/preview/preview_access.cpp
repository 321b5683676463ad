// The staged-data and seal checks of a preview job, the plan guard with bind
// values, the seal verification and the small readers and texts of the
// preview replies.
#include "application/import/preview/preview_access.h"

#include "application/import/host/attempt_shared.h"
#include "base/hex.h"
#include "domain/interpretation/blank_text.h"
#include "infrastructure/staging/attempt_record.h"
#include "infrastructure/staging/plan_guard.h"

namespace tovren::import_preview {

// Gives preview queries read access to a sealed attempt's scratch data and refuses when that data
// cannot be read as sealed. StagedPreview::open has to succeed first; it holds the record's lock,
// and the connection, seal and record are then reached through the same object. Statements with
// bind values go through prepare_preview_statement, which checks the query plan before the real
// prepare. verify_sealed_preview and the small readers use guarded_statement instead, which relies
// on the staging store's own plan check. Failures come back as error codes, false or empty
// optionals.
domain::ImportError preview_error(std::string_view code) { return import_host::import_error(code); }

PreviewResult<void> check_reply_size(std::size_t json_size, std::size_t cap) {
  if (json_size > cap) return std::unexpected(preview_error("RESPONSE_TOO_LARGE"));
  return {};
}

// The lock is taken before the state is read and kept on success, so these checks and the caller's
// later reads fall under one hold of it. The refusals after that point reset it, so the caller has
// nothing to release when they are returned.
PreviewResult<void> StagedPreview::open() {
  namespace ss = staging::staging_state;
  if (!context_.staging) return std::unexpected(preview_error("NOT_SEALED"));
  staging::ImportAttemptRecord& rec = context_.staging->record();
  lock_.emplace(rec.mutex());
  if (lock_->poisoned()) {
    lock_.reset();
    return std::unexpected(preview_error("INTERNAL_ERROR"));
  }
  const char* refusal = nullptr;
  switch (rec.state()) {
    case ss::kSealed:
    case ss::kReady:
    case ss::kStale: break;
    case ss::kCommitting: refusal = "COMMIT_IN_PROGRESS"; break;
    case ss::kCommitOutcomeUnknown: refusal = "COMMIT_OUTCOME_UNKNOWN"; break;
    case ss::kCommitted:
    case ss::kReleased:
    case ss::kFailed: refusal = "ALREADY_TERMINAL"; break;
    // States without a case of their own are split around kFailed, so an unknown value never goes
    // on to be read: 3 gives NOT_SEALED and 13 gives ALREADY_TERMINAL.
    default: refusal = rec.state() > ss::kFailed ? "ALREADY_TERMINAL" : "NOT_SEALED"; break;
  }
  // A refusal from the state wins over the seal checks: an attempt that is committing reports
  // COMMIT_IN_PROGRESS even without a seal record.
  if (refusal == nullptr && !context_.staging->pipeline.seal_record) refusal = "NOT_SEALED";
  if (refusal == nullptr && (rec.staging() == nullptr || rec.staging()->released())) refusal = "INTERNAL_ERROR";
  if (refusal != nullptr) {
    lock_.reset();
    return std::unexpected(preview_error(refusal));
  }
  return {};
}

// Being without the lock counts as unavailable, so this gives null again after release(). The
// database is looked up on each call, not remembered from open().
sqlite::Connection* StagedPreview::scratch() {
  if (!lock_ || !context_.staging) return nullptr;
  std::optional<staging::ScratchDb>& db = context_.staging->record().scratch();
  if (!db || !db->available()) return nullptr;
  return db->connection();
}

PreviewResult<sqlite::Connection*> StagedPreview::require_scratch() {
  sqlite::Connection* connection = scratch();
  if (connection == nullptr) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
  return connection;
}

// Dereferences without a test, relying on open() having found both the staging session and the
// seal record. The result refers into the pipeline and is no copy.
const staging::SealRecord& StagedPreview::seal() const { return *context_.staging->pipeline.seal_record; }

staging::ImportAttemptRecord& StagedPreview::record() { return context_.staging->record(); }

bool bind_values(sqlite::Statement& statement, std::span<const BindValue> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1, so values[0] goes to position 1.
    const int index = static_cast<int>(i + 1);
    const BindValue& value = values[i];
    sqlite::SqliteResult<void> bound;
    if (std::holds_alternative<std::monostate>(value)) {
      bound = statement.bind_null(index);
    } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
      bound = statement.bind_int64(index, *n);
    } else if (const auto* d = std::get_if<double>(&value)) {
      bound = statement.bind_double(index, *d);
    } else if (const auto* t = std::get_if<std::string>(&value)) {
      bound = statement.bind_text(index, *t);
    } else {
      // Only the byte vector is left here, so std::get cannot throw. A new alternative in
      // BindValue needs its own branch above this one.
      bound = statement.bind_blob(index, std::get<std::vector<std::uint8_t>>(value));
    }
    if (!bound) return false;
  }
  return true;
}

PreviewResult<void> check_preview_plan(sqlite::Connection& connection, std::string_view sql,
                                       std::span<const BindValue> values) {
  const auto unavailable = [] { return std::unexpected(preview_error("PREVIEW_UNAVAILABLE")); };
  std::string plan_sql = "EXPLAIN QUERY PLAN ";
  plan_sql += sql;
  auto plan = connection.prepare(plan_sql);
  if (!plan) return unavailable();
  // The count is compared first because SQLite reads an unbound parameter as NULL without an
  // error, so a missing value would otherwise go unnoticed.
  if (plan->parameter_count() != static_cast<int>(values.size()) || !bind_values(*plan, values))
    return unavailable();
  std::vector<std::string> details;
  for (;;) {
    auto step = plan->step();
    if (!step) return unavailable();
    if (*step == sqlite::StepResult::Done) break;
    const int columns = plan->column_count();
    if (columns == 0) return unavailable();
    // SQLite puts the readable detail in the last column of a plan row; with four columns that is
    // index 3.
    if (plan->column_type(columns - 1) != sqlite::ColumnType::Text) return unavailable();
    details.emplace_back(plan->column_text(columns - 1));
  }
  for (std::string& detail : details) {
    for (char& ch : detail)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (detail.find("TEMP B-TREE") != std::string::npos || detail.find("MATERIALIZE") != std::string::npos)
      return unavailable();
  }
  return {};
}

// The values serve the plan check alone. The returned statement has nothing bound, and the check
// speaks for it only if the caller binds the same values.
PreviewResult<sqlite::Statement> prepare_preview_statement(sqlite::Connection& connection, std::string_view sql,
                                                           std::span<const BindValue> plan_values) {
  if (auto guarded = check_preview_plan(connection, sql, plan_values); !guarded)
    return std::unexpected(std::move(guarded.error()));
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
  return std::move(*statement);
}

namespace {

// A refused plan and a failed prepare both give none, so callers cannot tell them apart.
std::optional<sqlite::Statement> guarded_statement(sqlite::Connection& connection, std::string_view sql) {
  if (!staging::check_query_plan(connection, sql)) return std::nullopt;
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::nullopt;
  return std::move(*statement);
}

}  // namespace

std::optional<std::int64_t> count_seal_rows(sqlite::Connection& connection) {
  auto statement = guarded_statement(connection, "SELECT COUNT(*) FROM seal;");
  if (!statement) return std::nullopt;
  auto step = statement->step();
  // COUNT(*) yields a row even for an empty table, so no seal comes back as 0 and not as none.
  if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Integer)
    return std::nullopt;
  return statement->column_int64(0);
}

std::optional<std::string> read_single_text(sqlite::Connection& connection, std::string_view sql) {
  auto statement = guarded_statement(connection, sql);
  // No values are bound here, so a text with parameters is refused; SQLite would run it with
  // NULLs.
  if (!statement || statement->parameter_count() != 0) return std::nullopt;
  auto step = statement->step();
  if (!step || *step != sqlite::StepResult::Row || statement->column_type(0) != sqlite::ColumnType::Text)
    return std::nullopt;
  // Copied because SQLite's column memory does not outlive the statement, which ends with this
  // function.
  return std::string(statement->column_text(0));
}

std::optional<Sha256Digest> digest_from_blob(std::span<const std::uint8_t> blob) {
  // Keeps the copy inside the fixed array: a blob of 31 or 33 bytes is refused, not padded or cut.
  if (blob.size() != kSha256Size) return std::nullopt;
  Sha256Digest digest{};
  std::copy(blob.begin(), blob.end(), digest.begin());
  return digest;
}

std::optional<std::uint32_t> header_u32(const sqlite::Statement& statement, int column) {
  if (statement.column_type(column) != sqlite::ColumnType::Integer) return std::nullopt;
  const std::int64_t value = statement.column_int64(column);
  // Tested while still 64 bits wide: 4,294,967,296 is refused here, where the cast alone would
  // turn it into 0.
  if (value < 0 || value > 4'294'967'295LL) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool verify_sealed_preview(staging::ImportAttemptRecord& record, sqlite::Connection& connection,
                           const staging::SealRecord& seal) {
  // 1. The staging session's attempt identifier.
  const std::optional<staging::ScratchDb>& db = record.scratch();
  if (!db || db->attempt() == nullptr) return false;
  if (hex_lower(db->attempt()->attempt_id) != seal.attempt_id_text) return false;
  // 2.
  const std::optional<std::int64_t> seals = count_seal_rows(connection);
  if (!seals || *seals < 1) return false;
  // 3.
  {
    auto statement = guarded_statement(
        connection, "SELECT confirmation_token, core_digest, final_digest, sealed_at FROM seal WHERE singleton = 1;");
    if (!statement) return false;
    auto step = statement->step();
    if (!step || *step != sqlite::StepResult::Row) return false;
    // Types are tested before reading because SQLite converts a value of another type instead of
    // failing. For final_digest and sealed_at the type is the whole test.
    if (statement->column_type(0) != sqlite::ColumnType::Blob || statement->column_type(1) != sqlite::ColumnType::Blob ||
        statement->column_type(2) != sqlite::ColumnType::Blob || statement->column_type(3) != sqlite::ColumnType::Text)
      return false;
    const auto token = digest_from_blob(statement->column_blob(0));
    const auto core = digest_from_blob(statement->column_blob(1));
    if (!token || !core || *token != seal.confirmation_token || *core != seal.core_digest) return false;
  }
  // 4.
  auto header = guarded_statement(connection, "SELECT * FROM header WHERE singleton = 1;");
  if (!header) return false;
  auto step = header->step();
  if (!step || *step != sqlite::StepResult::Row) return false;
  // The header is read with SELECT *, so columns are found by name and their order does not
  // matter. A missing column leaves its index empty and fails the check below.
  std::optional<int> revision, folded, soft, backslash;
  for (int c = 0; c < header->column_count(); ++c) {
    const std::string_view name = header->column_name(c);
    if (name == "sealed_revision") revision = c;
    else if (name == "folded_lines") folded = c;
    else if (name == "qp_soft_breaks") soft = c;
    else if (name == "backslash_continuations") backslash = c;
  }
  if (!revision || !folded || !soft || !backslash) return false;
  if (header->column_type(*revision) != sqlite::ColumnType::Integer) return false;
  const std::int64_t sealed_revision = header->column_int64(*revision);
  // The sign is tested before the cast, which would turn -1 into 18,446,744,073,709,551,615.
  if (sealed_revision < 0 || static_cast<std::uint64_t>(sealed_revision) != seal.sealed_revision) return false;
  // Tests that each count could be read, not its value: a count of 0 passes.
  return header_u32(*header, *folded) && header_u32(*header, *soft) && header_u32(*header, *backslash);
}

bool has_visible_text(std::string_view text) { return !domain::interpretation::is_blank_text(text); }

CutText cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return CutText{std::string(text), false};
  // text[cut] is in range because the text is longer than the limit. For the bytes 61 C3 A9 and
  // limit 2, text[2] is a continuation byte, so the cut moves back to 1 and only the first letter
  // is kept.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return CutText{std::string(text.substr(0, cut)), true};
}

// Works on the digits as text, so no length can overflow. "-007" loses its sign, finds its first
// non-zero digit at index 2 and gives "-7".
std::optional<std::string> canonical_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches the empty text and a lone sign.
  if (text.empty()) return std::nullopt;
  for (const char ch : text)
    if (ch < '0' || ch > '9') return std::nullopt;
  const std::size_t first = text.find_first_not_of('0');
  // Only zeros were found, so the sign is dropped: "-000" gives "0".
  if (first == std::string_view::npos) return std::string("0");
  std::string out;
  out.reserve(text.size() - first + 1);
  if (negative) out += '-';
  out.append(text.substr(first));
  return out;
}

}  // namespace tovren::import_preview
