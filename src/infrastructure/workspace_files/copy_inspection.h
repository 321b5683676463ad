// Read-only inspections of a "workspace.db" that is not (yet) the session's
// workspace: the extracted copy of a backup package, a restored or rotated
// copy, or the live file before a session exists. Also the last step of every
// open, which turns a checked keyed connection into the session's record.
//
// Invariants:
// - nothing here writes a database file: copies are opened read-only (the
//   backup copy additionally with query_only) and the integrity check runs
//   inside a transaction that is rolled back;
// - every connection opened here is closed on every path; key material is
//   only borrowed, and the derived trailer key lives in a wiped buffer;
// - every failure of a backup-copy inspection is BackupError::Invalid, the
//   copy is left as it was.
//
// Threads: no shared state; one caller per connection at a time.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "base/sqlite_connection.h"
#include "infrastructure/durability/anchor_record.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/keys/backup_package.h"

namespace tovren::r5 {

using durability::R5Error;

// The backup vocabulary (failure kinds, core counts, the trailer MAC) is the
// key layer's, shared with the package writer and reader.
using keys::BackupCheck;
using keys::BackupError;
using keys::backup_trailer_mac;

using CipherSalt = std::array<std::uint8_t, 16>;

// What a backup package promises about the database copy it carries.
struct ExpectedCopyFacts {
  std::filesystem::path directory;  // holds the copy's "workspace.db"
  CipherSalt cipher_salt{};
  std::uint32_t dek_generation = 0;
  std::int32_t schema_version = 0;  // the number of applied migrations
  BackupCheck counts;
  std::array<std::uint8_t, 32> content_digest{};
  std::array<std::uint8_t, 32> trailer_mac{};
};

// The first 16 bytes of the encrypted database `path` inside `root`. Checks in
// this order: the must-exist path check (its code); open failure
// WORKSPACE_PATH_NOT_CONTAINED; size unreadable KEY_DB_READ_FAILED; size 0
// KEY_DB_EMPTY; fewer than 16 bytes readable KEY_DB_TRUNCATED; the plaintext
// SQLite header KEY_DB_PLAINTEXT; a size below 4096 or not a multiple of 4096
// KEY_DB_TRUNCATED. Changes nothing.
std::expected<CipherSalt, R5Error> read_cipher_salt(const std::filesystem::path& root,
                                                    const std::filesystem::path& path);

// A keyed read-only connection on `path` with temporary storage in memory and
// query_only on. Any failure is Invalid (nothing stays open).
std::expected<sqlite::Connection, BackupError> open_database_copy_readonly(const std::filesystem::path& path,
                                                                           std::span<const std::uint8_t> data_key);

// "SELECT count(*) FROM <table>". `table` must be a fixed internal name (it is
// inserted verbatim). A failed query, no row or a negative count: Invalid.
std::expected<std::uint64_t, BackupError> count_table_rows(sqlite::Connection& connection, std::string_view table);

// The counts of business_transaction, contact and committed_import, in this
// order; the first failure is answered.
std::expected<BackupCheck, BackupError> count_core_rows(sqlite::Connection& connection);

// The full inspection of a backup copy: trailer MAC (before any file is
// opened), cipher salt, keyed read-only open, integrity check with the
// expected data-key generation, schema version, core counts. Answers the
// counts; every failure is Invalid.
std::expected<BackupCheck, BackupError> inspect_database_copy(const ExpectedCopyFacts& facts,
                                                              std::span<const std::uint8_t> data_key);

// Checks the "workspace.db" of `directory` against an anchor: the strict file
// set with no journal (a present journal is WORKSPACE_UNSUPPORTED_SIDECAR), a
// keyed read-only open, the integrity check, and the reported mark equal to
// the anchor's committed mark (WORKSPACE_TAMPERED otherwise). Other failures
// answer their own code.
std::expected<void, R5Error> verify_workspace_copy(const std::filesystem::path& directory, std::uint32_t dek_generation,
                                                   std::span<const std::uint8_t> data_key,
                                                   const durability::AnchorState& anchor);

// What the open hands to read_database_identity besides the connection.
struct DatabaseIdentityInput {
  std::span<const std::uint8_t> data_key;  // 32 bytes, copied into the record
  std::array<std::uint8_t, 16> workspace_id{};
  CipherSalt cipher_salt{};
  std::filesystem::path workspace_dir;
  std::filesystem::path anchors_dir;
  const durability::AnchorState* anchor = nullptr;  // copied into the record
};

// The last step of unlock, restore and creation: builds the session record
// around `connection` (a keyed read-write connection with the connection
// settings applied), verifies it, records its identity, installs the change
// log, records the schema cookie and leaves the authorizer in its resting
// (locked) mode. The notices are copied into the record's pending notices.
// On failure the connection is closed and the record's key wiped with it:
// the codes of verify_workspace_connection, of the identity read and of the
// change log, R5_WRITE_FAILED for the schema cookie or the authorizer,
// ANCHOR_INVALID when no anchor or no 32-byte key was given.
std::expected<std::unique_ptr<durability::WorkspaceConnectionCell>, R5Error> read_database_identity(
    sqlite::Connection connection, const DatabaseIdentityInput& input, const durability::NoticeList& notices);

}  // namespace tovren::r5
