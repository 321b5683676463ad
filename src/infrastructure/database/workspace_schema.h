// Creating the schema of a new workspace on a connection the caller has just
// opened (and keyed): UTF-8, foreign keys and recursive triggers on, journal
// DELETE with synchronous EXTRA, the two bootstrap tables, schema_version,
// then migrations 1 to 12 with apply_migration; finally the v1 matching
// fingerprint seeded by migration 2 is proven equal to the embedded manifest's.
//
// The bootstrap rows (write sequence, nonce, data-key generation) are the
// creation path's to write. On failure the database may hold a partial schema:
// the caller discards the new file.
#pragma once

#include <optional>
#include <vector>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "infrastructure/database/database_error.h"

namespace tovren::database {

DatabaseResult<void> create_workspace_schema(sqlite::Connection& connection);

// The pre-flight of the embedded schema: all twelve migrations replayed on a
// private database, and both seeded fingerprints equal to the v1 manifest's.
// MatchingFingerprintSeedMismatch when they are not.
DatabaseResult<void> check_embedded_schema();

// "SELECT matching_fingerprint FROM rule_set WHERE rule_version = ?1" with
// 'v1-reviewed', and "SELECT classified_fingerprint FROM workspace_state
// WHERE singleton = 1"; nullopt when there is no row or the value is NULL.
sqlite::SqliteResult<std::optional<std::vector<std::uint8_t>>> read_rule_set_fingerprint(sqlite::Connection& connection);
sqlite::SqliteResult<std::optional<std::vector<std::uint8_t>>> read_classified_fingerprint(sqlite::Connection& connection);

// The fingerprint of the v1 matching manifest, the value migration 2 seeds.
Sha256Digest v1_matching_fingerprint();

}  // namespace tovren::database
