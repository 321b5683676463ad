// The holder-set fingerprint of a key's sealed holders: the committed-contact
// holders that the matching evidence of an import attempt recorded for the
// key, with their sealed phone entries, in the byte format of
// domain/holder_set_fingerprint.h. The commit compares it with the live
// fingerprint (infrastructure/committed/holder_set_digest.h); the self-check
// compares it with what the commit wrote.
//
// Contract: runs on the attempt's scratch connection on its host thread; the
// holder statement stays open while the per-holder statements run; one entry
// is read at a time. Writes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "base/sha256.h"
#include "base/sqlite_connection.h"

namespace tovren::import_commit {

enum class FingerprintFailure : std::uint8_t { QueryFailure, BadStoredValue };

// `holder_count` is written as H and must equal the number of holders read.
// With `leave_out_restoration_candidates` the holders that are restoration
// candidates of the attempt are skipped. Staged cards (holder kind 1) and
// card-property entries (entry kind 1) never take part.
std::expected<Sha256Digest, FingerprintFailure> staged_holder_set_fingerprint(
    sqlite::Connection& scratch, std::string_view key, std::uint64_t holder_count,
    bool leave_out_restoration_candidates);

}  // namespace tovren::import_commit
