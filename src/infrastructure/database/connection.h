// Keyed connections to the workspace database and to its encrypted copies,
// the fixed settings of the session's read-write connection, and the check
// that the session connection still shows what the last acknowledged write
// left behind.
//
// Invariants:
// - a keyed open never creates a file (the create flag is never passed), always
//   opens without the library's mutex and without following a final link;
// - the data key reaches the library only inside the key statement, whose
//   buffer the binding wipes on every path; no statement with key material is
//   cached;
// - a failed open never leaves a connection open;
// - every failure answers exactly one R5Error; the library's own error text is
//   dropped after mapping.
//
// Threads: a connection is used by one thread at a time. The session
// connection is used only by the holder of the workspace lease under the
// record's mutex (verify_workspace_connection expects both to be held).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/sqlite_connection.h"
#include "infrastructure/durability/r5_error.h"
#include "platform/file_status.h"

namespace tovren::durability {
struct WorkspaceConnection;
}

namespace tovren::database {

using durability::R5Error;

// The SQLite open flag a caller chooses: readers open read-only; the session
// connection, restore, key rotation and the open path open read-write.
enum class KeyedAccess : std::uint8_t { kReadOnly = 1, kReadWrite = 2 };

using DataKeyView = std::span<const std::uint8_t, 32>;
using CipherSaltView = std::span<const std::uint8_t, 16>;

// The settings batch of every read-write workspace connection.
inline constexpr std::string_view kConnectionPragmas =
    "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA; PRAGMA foreign_keys=ON; "
    "PRAGMA recursive_triggers=ON;";

// The page-cache bound of every keyed connection (64 MiB).
inline constexpr std::string_view kKeyedCacheSize = "PRAGMA cache_size=-65536;";

// The 17-byte identity value: 0x03, then user_version and application_id of
// "main", each as a big-endian 64-bit value.
using IdentityValue = std::array<std::uint8_t, 17>;

// The single row of tovren_txn.
struct TxnRow {
  std::uint64_t seq = 0;
  std::array<std::uint8_t, 16> nonce{};
  friend bool operator==(const TxnRow&, const TxnRow&) = default;
};

// The checks of open_keyed_database_file before the open: answers the
// file's identity, or the first of its failure codes below.
std::expected<platform::FileIdentity, R5Error> check_keyed_database_file(const std::filesystem::path& path);

// Checks that `path` is an existing, ordinary, non-empty, encrypted database
// file of at least one page, then open_keyed_connection without a salt.
// KEY_DB_NOT_FILE (not absolute, a link, a folder or another non-file),
// KEY_DB_MISSING, KEY_DB_READ_FAILED, KEY_DB_EMPTY, KEY_DB_PLAINTEXT (the file
// starts with the plaintext SQLite header), KEY_DB_TRUNCATED (shorter than 16
// bytes, or than 4096 without the plaintext header), then the codes of
// open_keyed_connection.
std::expected<sqlite::Connection, R5Error> open_keyed_database_file(const std::filesystem::path& path,
                                                                    DataKeyView key,
                                                                    KeyedAccess access);

// Opens `path` (never creating it), keys it with the raw key and, when given,
// the cipher salt, proves that the encrypting library is in use ("PRAGMA
// cipher_version") and that the key opens the file (reads sqlite_master).
// KEY_DB_OPEN_FAILED, KEY_APPLY_FAILED, KEY_CIPHER_UNAVAILABLE, KEY_REJECTED
// (wrong key or not a database), KEY_DB_READ_FAILED.
std::expected<sqlite::Connection, R5Error> open_keyed_connection(
    const std::filesystem::path& path, DataKeyView key, KeyedAccess access,
    std::optional<CipherSaltView> salt = std::nullopt);

// Runs kConnectionPragmas. R5_WRITE_FAILED.
std::expected<void, R5Error> apply_connection_pragmas(sqlite::Connection& connection);

// No internal table other than the statistics tables, no AUTOINCREMENT table,
// and no trigger on tovren_compat or tovren_txn in "main".
// DIGEST_UNSUPPORTED_SCHEMA, DIGEST_READ_FAILED.
std::expected<void, R5Error> check_no_foreign_sqlite_objects(sqlite::Connection& connection);

// DIGEST_READ_FAILED.
std::expected<IdentityValue, R5Error> read_user_version_and_application_id(
    sqlite::Connection& connection);

// "PRAGMA main.schema_version"; the library's failure is for the caller to map.
sqlite::SqliteResult<std::int64_t> read_schema_version(sqlite::Connection& connection);

// The single row of main.tovren_txn: id 1, seq >= 0, a 16-byte nonce.
// R5_WRITE_FAILED when the statement fails (a missing table among others),
// WORKSPACE_TAMPERED for no row, a second row, another id, a negative seq or a
// nonce of another length.
std::expected<TxnRow, R5Error> read_r5_txn_row(sqlite::Connection& connection);

sqlite::SqliteResult<std::string> read_journal_mode(sqlite::Connection& connection);
sqlite::SqliteResult<std::int64_t> read_synchronous(sqlite::Connection& connection);
sqlite::SqliteResult<std::int64_t> read_foreign_keys(sqlite::Connection& connection);

// `name` between double quotes, every inner double quote doubled.
std::string quote_sql_identifier(std::string_view name);
// `text` as an SQL string literal: between single quotes, every inner single
// quote doubled.
std::string quote_sql_text(std::string_view text);

// Checks the session connection before a use, in this order, answering the
// first failure: fenced (R5_SESSION_FENCED, before any file or database
// access); the workspace folder (check_workspace_sidecars); foreign SQLite
// objects; the recorded identity and schema version (WORKSPACE_TAMPERED when
// they differ); no open transaction; a settled anchor state (no pending write,
// no intent, no predecessor, no recovery record, no announced key-metadata
// image); the tovren_txn row equal to the committed mark; the anchor file
// equal to the recorded state; empty change logs; journal mode DELETE,
// synchronous EXTRA and foreign keys on. The foreign-object check is
// answered by the pass of the last verification when the committed mark and
// the schema cookie are still those it passed on (record.schema_checked,
// set by every verification that passes). Changes nothing on the
// connection, its statement cache or its authorizer; call it with the
// authorizer in mode Open, under the lease and the record's mutex.
std::expected<void, R5Error> verify_workspace_connection(durability::WorkspaceConnection& record);

// After a failed check of the session connection (verify_workspace_connection
// and the file checks of a new read) that answered `code`: whether the check
// could not look rather than found the workspace changed, as the user may no
// longer use a folder or file it reads (the workspace folder or the
// workspace's anchor folder made read-only or unreadable while the session
// ran, its database, key metadata or anchor unreadable). Such a failure says
// nothing of the connection: the session is not fenced for it, and the next
// check looks again. WORKSPACE_TAMPERED (a check that looked and found the
// workspace changed) never is; a name that is gone, or that cannot be asked
// about, does not count.
bool check_denied_access(const durability::WorkspaceConnection& record, R5Error code);

}  // namespace tovren::database
