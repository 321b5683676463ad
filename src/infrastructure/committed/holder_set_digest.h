// The holder-set fingerprint of a phone key's live holders: the contacts of
// phone_key_holder in ascending id, each with its Valid phones of the key from
// contact_effective_phone (imported phones before phones added in the
// application, each kind by entry id), in the byte format of
// domain/holder_set_fingerprint.h. The import commit compares it with the
// fingerprint of the sealed evidence; the self-check and the resolution
// writer compute it over the rows they see.
//
// Contract: runs cached statements on the given connection (a read snapshot,
// or the commit's write connection inside its transaction); reads one holder
// and one entry at a time; writes nothing. Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "infrastructure/committed/database_failure.h"

namespace tovren::committed {

// `holder_count` is written as H and must equal the number of holders found.
// A key that is not normalized, a holder or entry out of order, an entry kind
// other than "Imported" and "App", or a count that differs is a Conversion
// failure; a failing statement an Sqlite failure.
std::expected<Sha256Digest, DatabaseFailure> holder_set_digest(sqlite::Connection& connection, std::string_view key,
                                                               std::uint64_t holder_count);

}  // namespace tovren::committed
