// The authenticated start-up clean-up of the staging root: once a session has
// been opened (unlock, creation, restore), the attempt folders that earlier
// runs left behind are sorted, under the root's "cleanup.lock", into in use
// (skipped), another workspace's (preserved), undetermined (preserved and
// counted) and discardable (removed: renamed to "quarantine-<id>", then
// deleted as a tree). Also the readers of the staging marker and the retry
// marker, and the lookup of a committed import by its confirmation token.
//
// Invariants:
// - an entry is touched only while its attempt lock "attempt-<id>.lock" is
//   held here; a lock held by a running attempt makes the entry untouchable;
// - an attempt folder is discarded only when its seal's confirmation token
//   was looked up in this workspace, or when its scratch database, opened
//   and read as a scratch database, was never sealed (so it never
//   committed); everything else is preserved;
// - a link is never followed or removed through;
// - entries handled before a failure stay handled; nothing is rolled back,
//   and the next start-up classifies what is left.
//
// Threads: one blocking task of the opening session. The admission permit
// keeps the session from closing while the walk runs; the connection record's
// lock is taken only around the token lookup.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "base/sqlite_connection.h"
#include "base/sqlite_error.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/staging/staging_marker.h"
#include "infrastructure/staging/staging_release.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace tovren::r5 {

using durability::R5Error;

inline constexpr std::string_view kStartupCleanupFailedNotice = "AUTHENTICATED_STARTUP_CLEANUP_FAILED";
inline constexpr std::string_view kStagingUnknownPreservedNotice = "STARTUP_STAGING_UNKNOWN_PRESERVED";
inline constexpr std::string_view kUnfinishedImportDiscardedNotice = "STARTUP_UNFINISHED_IMPORT_DISCARDED";
inline constexpr std::string_view kStartupCleanupCompletedNotice = "AUTHENTICATED_STARTUP_CLEANUP_COMPLETED";

// The session's admission gate as the clean-up uses it (the session layer
// adapts its own gate).
class StartupCleanupGate {
 public:
  virtual ~StartupCleanupGate() = default;
  // Admits the clean-up as work of kind 3 under the gate's current token
  // (read under the gate's lock). False when the gate refuses.
  virtual bool admit_startup_cleanup() = 0;
  // Releases what admit_startup_cleanup admitted; called exactly once after
  // each successful admission.
  virtual void release_startup_cleanup() = 0;
  // Under the gate's lock: adds `count` to both preserved-leftover counters.
  virtual void add_preserved_leftovers(std::uint64_t count) = 0;
};

// What "staging.marker" of an attempt folder says.
enum class StagingMarkerClass : std::uint8_t {
  Valid,         // 72 bytes, "TSTG_MK2", version 2
  Old,           // 32 bytes, "TSTG_MK1"
  WrongVersion,  // 72 bytes, "TSTG_MK2", another version
  Invalid,       // anything else, or a read or open failure
  Missing,       // no such file
};

struct StagingMarkerReading {
  StagingMarkerClass kind = StagingMarkerClass::Missing;
  staging::WorkspaceBinding path_digest{};  // Valid only
  staging::AttemptId attempt_id{};          // Valid only
};

// Reads at most 73 bytes of `attempt_folder`/"staging.marker" (not following
// a link) and classifies them.
StagingMarkerReading read_staging_marker(const std::filesystem::path& attempt_folder);

// The 26-byte retry marker "retry-<id>.retry": "TSTG_RT1", 00 01, the id.
inline constexpr std::size_t kRetryMarkerSize = 26;
std::array<std::uint8_t, kRetryMarkerSize> encode_retry_marker(const staging::AttemptId& id);

// One row of committed_import, in column order.
struct CommittedImport {
  std::int64_t import_id = 0;
  std::array<std::uint8_t, 32> confirmation_token{};
  std::int64_t source_id = 0;
  std::string source_kind;
  std::string filename;
  std::string started_at;
  std::string previewed_at;
  std::string committed_at;
  std::string rule_version;
  std::int64_t sealed_revision = 0;
  std::int64_t records_read = 0;
  std::int64_t new_transactions = 0;
  std::int64_t new_contacts = 0;
  std::int64_t duplicate_records = 0;
  std::int64_t in_file_duplicates = 0;
  std::int64_t empty_rows = 0;
  std::int64_t empty_cards = 0;
};

// A failure of the lookup: the library's error, or a stored value that does
// not convert (reason "invalid token length", or a column of another type).
struct DatabaseFailure {
  enum class Kind : std::uint8_t { Sqlite, Conversion };
  Kind kind = Kind::Sqlite;
  sqlite::SqliteError sqlite;  // Kind::Sqlite
  std::string_view reason;     // Kind::Conversion, static text
};

// The committed import whose confirmation_token is `token` (the first row
// only), or nullopt. The caller holds the connection; the import commit calls
// it inside its write transaction.
std::expected<std::optional<CommittedImport>, DatabaseFailure> find_committed_import_by_token(
    sqlite::Connection& connection, std::span<const std::uint8_t, 32> token);

// The raw key of an attempt's scratch database, when the caller knows it;
// nullopt when not. A session derives the keys of its workspace's attempts
// from its staging key (infrastructure/staging/scratch_key.h), so it knows
// the key of a folder an attempt of an earlier run left behind, as long as
// the workspace's data key has not changed since. A folder whose scratch
// database cannot be read is preserved and counted.
using ScratchKeySource = std::function<std::optional<SecretBuffer<32>>(const staging::AttemptId&)>;

struct StartupCleanupOptions {
  platform::FileSystem* file_system = nullptr;  // null: the real one
  platform::EnvironmentReader environment;      // empty: the process environment
  staging::CleanupLockTiming lock_timing;
  ScratchKeySource scratch_key;  // empty: no key is known
};

// The clean-up itself. `workspace_path` is the "workspace.db" the session
// was opened with; its canonical path digest is compared with the markers.
// Codes: R5_SESSION_FENCED (the gate refused); RECOVERY_PUBLISH_PENDING (the
// staging root cannot be opened, is a link, its clean-up lock is not taken,
// the listing or an entry check fails, an attempt lock fails other than busy,
// a rename or removal fails); RECOVERY_VERIFY_FAILED (the connection was
// poisoned or retired, its authorizer could not be removed, or a lookup
// failed). Every failure pushes AUTHENTICATED_STARTUP_CLEANUP_FAILED (2) and
// nothing else; success pushes STARTUP_STAGING_UNKNOWN_PRESERVED (2) when
// something was preserved and counted, STARTUP_UNFINISHED_IMPORT_DISCARDED
// (0) when an unfinished attempt was discarded, then
// AUTHENTICATED_STARTUP_CLEANUP_COMPLETED (0). The preserved count reaches
// the gate in both the success and the RECOVERY_VERIFY_FAILED case.
std::expected<void, R5Error> authenticated_startup_cleanup(durability::WorkspaceConnectionCell& connection,
                                                           const std::filesystem::path& workspace_path,
                                                           StartupCleanupGate& gate,
                                                           durability::NoticeList& notices,
                                                           const StartupCleanupOptions& options = {});

}  // namespace tovren::r5
