// What every preview query of a sealed statement attempt shares once its host
// job's base preamble has passed: the staged-data checks and the seal checks
// under the attempt record's lock (held by a StagedPreview until released),
// the seal verification against what the attempt recorded when it was sealed,
// the query-plan guard with its bind values, the guarded statement
// preparation, the reply caps and the text cut used by the replies.
//
// Invariants:
// - preview statements only read; every guarded statement is checked on the
//   exact text and values it then runs with, and a plan that sorts into a
//   temporary B-tree or materialises a subquery is refused (fail closed);
// - a text shown in a reply is cut on a UTF-8 character boundary, never
//   inside a character.
//
// Threads: the attempt's import host thread only, inside one job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "application/import/host/host_context.h"
#include "base/poison_mutex.h"
#include "base/sqlite_connection.h"
#include "domain/outcome_codes.h"
#include "infrastructure/staging/seal.h"

namespace tovren::import_preview {

using import_host::HostContext;
template <typename T>
using PreviewResult = std::expected<T, domain::ImportError>;

// Reply caps: pages, and the confirmation view with the two summaries.
inline constexpr std::size_t kMaxResponseBytes = 65'536;
inline constexpr std::size_t kMaxDetailResponseBytes = 262'144;
// A page's running size starts here; each row adds its JSON length plus 1.
inline constexpr std::size_t kPageStartBytes = 128;
inline constexpr std::size_t kPageBudgetBytes = 65'280;
inline constexpr std::size_t kMaxCursorHandleBytes = 48;

// An error of `code` with its user message.
domain::ImportError preview_error(std::string_view code);

// RESPONSE_TOO_LARGE when `json_size` exceeds `cap` (exactly the cap passes).
PreviewResult<void> check_reply_size(std::size_t json_size, std::size_t cap);

// The attempt's sealed preview while a job reads it. open() runs the
// staged-data checks (no staging session NOT_SEALED; a poisoned record
// INTERNAL_ERROR; staging state 0-4 NOT_SEALED, 7 COMMIT_IN_PROGRESS, 8
// COMMIT_OUTCOME_UNKNOWN, 9, 11, 12 ALREADY_TERMINAL; 5, 6, 10 go on) and
// the first two seal checks (no seal record NOT_SEALED; the staging session
// released INTERNAL_ERROR), and keeps the record's lock until release() or
// the end of the object.
class StagedPreview {
 public:
  explicit StagedPreview(HostContext& context) : context_(context) {}
  StagedPreview(const StagedPreview&) = delete;
  StagedPreview& operator=(const StagedPreview&) = delete;

  PreviewResult<void> open();
  // The scratch connection when it is usable (the third seal check); null
  // otherwise. Only after a successful open().
  sqlite::Connection* scratch();
  // PREVIEW_UNAVAILABLE when scratch() is null.
  PreviewResult<sqlite::Connection*> require_scratch();
  const staging::SealRecord& seal() const;
  staging::ImportAttemptRecord& record();
  HostContext& context() { return context_; }
  void release() { lock_.reset(); }
  bool held() const { return lock_.has_value(); }

 private:
  HostContext& context_;
  std::optional<PoisonGuard> lock_;
};

// A value bound by position from 1.
using BindValue = std::variant<std::monostate, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

// Binds `values` from position 1; false on the first failure.
bool bind_values(sqlite::Statement& statement, std::span<const BindValue> values);

// The plan guard: "EXPLAIN QUERY PLAN " and the text, prepared with the
// values bound by position; a count of values other than the statement's
// parameter count, any engine failure, and a plan detail holding "TEMP
// B-TREE" or "MATERIALIZE" (compared upper-cased) give PREVIEW_UNAVAILABLE.
// The statement itself is not run.
PreviewResult<void> check_preview_plan(sqlite::Connection& connection, std::string_view sql,
                                       std::span<const BindValue> values);

// The guard (its error unchanged), then the statement prepared (a failure
// PREVIEW_UNAVAILABLE); the caller binds and steps it.
PreviewResult<sqlite::Statement> prepare_preview_statement(sqlite::Connection& connection, std::string_view sql,
                                                           std::span<const BindValue> plan_values);

// Re-reads the seal and header rows and compares them with `seal`: the
// attempt id text of the staging session, one seal row at least, its
// confirmation token and core digest (32 bytes each, equal to the record's),
// the header's sealed revision and its three reader counts (each within
// unsigned 32 bits). False on any difference or failure.
bool verify_sealed_preview(staging::ImportAttemptRecord& record, sqlite::Connection& connection,
                           const staging::SealRecord& seal);

// Small readers on the scratch connection (every statement passes the
// staging store's plan check and takes no parameters).
std::optional<std::int64_t> count_seal_rows(sqlite::Connection& connection);
std::optional<std::string> read_single_text(sqlite::Connection& connection, std::string_view sql);
std::optional<Sha256Digest> digest_from_blob(std::span<const std::uint8_t> blob);
// An integer value within 0 .. 4,294,967,295.
std::optional<std::uint32_t> header_u32(const sqlite::Statement& statement, int column);

// At least one character that is not Unicode white space.
bool has_visible_text(std::string_view text);

struct CutText {
  std::string text;
  bool truncated = false;
};
// The text whole when it has at most `limit` bytes; otherwise its longest
// beginning of at most `limit` bytes that ends on a character boundary (the
// byte after the cut is not a UTF-8 continuation byte), marked truncated.
CutText cut_text(std::string_view text, std::size_t limit);

// A signed decimal integer of any length: an optional "+" or "-" and one or
// more digits. Rendered canonically (no leading zeros, "0" for any zero, "-"
// only before a non-zero value); none when the text is not such an integer.
std::optional<std::string> canonical_decimal(std::string_view text);

}  // namespace tovren::import_preview
