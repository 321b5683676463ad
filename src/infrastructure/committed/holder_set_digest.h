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
// at a time and keeps only that holder's entries, read in one statement and
// counted, until they are written; writes nothing. Runs on the caller's
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "infrastructure/committed/database_failure.h"

namespace tovren::committed {

// The Valid references of contact ?1 to key ?2 as contact_effective_phone
// gives them, and their count. The view keeps a phone when its contact is in
// the whole set of effective contacts, which SQLite builds afresh on every run
// of a statement (a whole pass over the contacts per holder: quadratic over an
// import of many cards); with the contact fixed to ?1 that is the same as ?1
// being an effective contact, which is one lookup. Same rows, same order.
inline constexpr std::string_view kValidHolderRefsSql =
    "SELECT entry_kind,entry_id FROM contact_retained_phone WHERE contact_id=?1 AND normalized_key=?2 AND "
    "state='Valid' AND EXISTS(SELECT 1 FROM contact_effective e WHERE e.contact_id=?1) ORDER BY CASE entry_kind "
    "WHEN 'Imported' THEN 0 ELSE 2 END,entry_id;";
inline constexpr std::string_view kValidHolderRefCountSql =
    "SELECT count(*) FROM contact_retained_phone WHERE contact_id=?1 AND normalized_key=?2 AND state='Valid' AND "
    "EXISTS(SELECT 1 FROM contact_effective e WHERE e.contact_id=?1);";

// `holder_count` is written as H and must equal the number of holders found.
// A key that is not normalized, a holder or entry out of order, an entry kind
// other than "Imported" and "App", or a count that differs is a Conversion
// failure; a failing statement an Sqlite failure.
std::expected<Sha256Digest, DatabaseFailure> holder_set_digest(sqlite::Connection& connection, std::string_view key,
                                                               std::uint64_t holder_count);

// The same over `holders` as the caller has just read them from
// phone_key_holder of the key (ascending contact id), which spares reading
// them again.
std::expected<Sha256Digest, DatabaseFailure> holder_set_digest_of(sqlite::Connection& connection,
                                                                  std::string_view key, std::uint64_t holder_count,
                                                                  std::span<const std::int64_t> holders);

}  // namespace tovren::committed
