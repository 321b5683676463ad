// The independent schema fingerprint: SHA-256 over the complete logical
// content of a database (every schema object, every row of every main table
// in a defined order, and the header integers user_version and
// application_id). It does not depend on any key, so the fingerprints of a
// database and of its re-encrypted copy are equal exactly when both hold the
// same content.
//
// Contract: the caller holds the connection exclusively for the duration and
// has no statement of its own running on it; the computation runs outside any
// explicit transaction of its own. Every item and row buffer that held
// workspace content is wiped before it is freed.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "base/sqlite_connection.h"

namespace tovren::keys {

// The 33-byte ASCII domain label that opens every fingerprint input
// (hashed unframed). Fixed for as long as fingerprints are compared.
inline constexpr std::string_view kSchemaFingerprintLabel = "tovren.schema.fingerprint.v2/full";
static_assert(kSchemaFingerprintLabel.size() == 33);

// Appends one value: tag byte (0 NULL, 1 INTEGER, 2 REAL, 3 TEXT, 4 BLOB),
// payload length as u64 big-endian, payload (big-endian integer, big-endian
// IEEE-754 bits, text bytes as stored, blob bytes).
void encode_value(std::vector<std::uint8_t>& item, const sqlite::Statement& row, int column);

// The fingerprint of the database behind `connection`. With `substitute` set,
// every row of the table whose name equals "tovren_compat" (ASCII case
// ignored) reads its column "dek_generation" (ASCII case ignored) as the
// INTEGER `dek_generation`; with it clear the generation is ignored. The first
// SQLite failure ends the computation and is returned unchanged.
sqlite::SqliteResult<Sha256Digest> schema_fingerprint(sqlite::Connection& connection,
                                                      bool substitute,
                                                      std::uint32_t dek_generation);

}  // namespace tovren::keys
